// The archive and the output of one extraction, as the driver opened them.
// Only the driver, the input reader and the output window include this
// header: a decoder reaches the files through the reader and the window
// alone, never through a file or the platform. Internal header, not API.
#ifndef TORVASK_STREAM_FILES_H
#define TORVASK_STREAM_FILES_H

#include "platform/platform.h"
#include "stream/context.h"

namespace torvask {

struct ExtractionFiles {
    platform::File ZipFile;  // the archive, positioned at the entry's data for the decoder
    platform::File OutFile;  // the output file being written
};

}  // namespace torvask

#endif
