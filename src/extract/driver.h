// UNZIPFILE's body: one entry of an archive to one output file, with the busy
// guard, the local-header checks, the decoder run, the CRC check and the time
// stamp. Internal header, not API.
#ifndef TORVASK_EXTRACT_DRIVER_H
#define TORVASK_EXTRACT_DRIVER_H

#include <atomic>
#include <cstdint>

#include "methods/decoders.h"
#include "platform/platform.h"

namespace torvask {

// 0 while no extraction runs, else the token of the call that owns the engine.
// A call whose flag was taken over as stale keeps running on its own state and
// does not clear its successor's flag.
extern std::atomic<uint32_t> ExtractBusy;

// Milliseconds since the last pump after which a set busy flag counts as abandoned.
constexpr int32_t STALE_BUSY_MS = 30000;

[[nodiscard]] int16_t ExtractEntry(const char *archive, const char *output, uint32_t header_pos,
                                   platform::Window window, uint16_t notify) noexcept;

}  // namespace torvask

#endif
