// The table of open directory buffers. A record's DirBuffer field is 32 bits
// wide on every target, so it holds a handle into this table rather than a
// pointer: a handle the table does not hold (never issued, already released)
// counts as nil, and a damaged record cannot make the library read or free
// memory that is not a walk's. Internal header, not API.
#ifndef TORVASK_DIRECTORY_DIR_BUFFERS_H
#define TORVASK_DIRECTORY_DIR_BUFFERS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace torvask {

// What a record's handle stands for: the directory bytes with one spare byte
// behind them and, in capped mode, the archive the refills read from.
struct DirectoryBuffer {
    uint16_t length = 0;               // directory bytes held; the record's DirBufferLen
    std::unique_ptr<uint8_t[]> bytes;  // length + 1 bytes
    platform::File archive;            // open only in capped mode
    // Held for one step of the walk: copies of a record may step on two
    // threads, and a refill moves the bytes and the archive's position.
    std::mutex stepping;

    // Null when memory is short.
    static std::unique_ptr<DirectoryBuffer> Allocate(uint16_t length) noexcept;
};

// A share in a buffer: the buffer, and a capped walk's archive, live until the
// table and every share have let go of them. A step holds one while it reads,
// so a release on another thread never frees what the step is using.
using DirectoryBufferShare = std::shared_ptr<DirectoryBuffer>;

// Enters a buffer into the table; its handle (never 0), or 0 when the table
// cannot take it (the buffer is then destroyed).
[[nodiscard]] uint32_t AdoptDirectoryBuffer(std::unique_ptr<DirectoryBuffer> buffer) noexcept;

// A share in the buffer behind `handle`, or null when the table does not hold it.
[[nodiscard]] DirectoryBufferShare FindDirectoryBuffer(uint32_t handle) noexcept;

// Takes the buffer out of the table; false when it did not hold it. The handle
// is stale from then on; the buffer goes when its last share does.
bool ReleaseDirectoryBuffer(uint32_t handle) noexcept;

// Buffers the table holds now: what the tests check to see that nothing was kept.
[[nodiscard]] size_t HeldDirectoryBuffers() noexcept;

}  // namespace torvask

#endif
