// The central-directory walk behind GETFIRSTINZIP, GETNEXTINZIP and
// CLOSEZIPFILE. All state of a walk lives in the caller's record and the
// directory buffer that its DirBuffer handle names. Internal header, not API.
#ifndef TORVASK_DIRECTORY_WALK_H
#define TORVASK_DIRECTORY_WALK_H

#include <cstdint>

#include "torvask.h"

namespace torvask {

// Finds the end record, loads the directory and delivers the first entry.
[[nodiscard]] int16_t OpenDirectory(const char *name, ZIPDIRENTRY &record) noexcept;
// Delivers the next entry; DIR_END (walk released) when there is none.
[[nodiscard]] int16_t NextDirectoryEntry(ZIPDIRENTRY &record) noexcept;
// Releases the walk's buffer (and, capped, its archive); harmless when none.
void CloseDirectory(ZIPDIRENTRY &record) noexcept;

}  // namespace torvask

#endif
