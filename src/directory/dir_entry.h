// The central-directory header parser of a walk, and the constants of the
// directory buffer it reads. Internal header, not API.
#ifndef TORVASK_DIRECTORY_DIR_ENTRY_H
#define TORVASK_DIRECTORY_DIR_ENTRY_H

#include <cstdint>

#include "format/zip_format.h"
#include "torvask.h"

namespace torvask {

// A directory of this many bytes or more (with the end signature) is not held
// whole: the buffer keeps this many and is refilled from the open archive as
// the walk goes on. A record whose DirBufferLen is this value is capped.
constexpr uint16_t DIR_BUFFER_CAP = 64000;

// Turns the header at the record's DirPos into the record's entry fields and
// moves DirPos behind it, refilling a capped buffer first when the header does
// not lie within it. DIR_OK, or DIR_END with the entry fields untouched (end
// signature, anything but a central header, a header running past the
// buffer, a failed refill, or a record that names no buffer or does not fit
// it). Releases nothing: the caller closes the walk on DIR_END.
[[nodiscard]] int16_t ParseNextDirEntry(ZIPDIRENTRY &record) noexcept;

}  // namespace torvask

#endif
