// The output window: its flushes, the one place where output is written, and
// the calls that fill it a run at a time.
#include "stream/window.h"

#include <new>

#include "stream/files.h"
#include "stream/reader.h"

namespace torvask {

namespace {

// True only when the file took all `count` bytes without error; an empty block makes no file call
// at all.
bool WriteOutput(Extraction &x, const uint8_t *from, uint32_t count) noexcept {
    if (count == 0) return true;
    const platform::IoCount put = x.Files->OutFile.Write(from, count);
    return put.count == count && put.ok;
}

}  // namespace

GatheredWrites::GatheredWrites(Extraction &x) noexcept : Target(x) {
    // If the allocation fails, Gathered stays null and FlushWindowPart writes every flush straight
    // to the file.
    Target.Gathered = new (std::nothrow) uint8_t[OUTPUT_GATHER_SIZE];
    Target.GatheredCount = 0;
    Target.GatherStarted = false;
}

GatheredWrites::~GatheredWrites() {
    delete[] Target.Gathered;
    Target.Gathered = nullptr;
    Target.GatheredCount = 0;
}

bool WriteGathered(Extraction &x) noexcept {
    const bool written = WriteOutput(x, x.Gathered, x.GatheredCount);
    x.GatheredCount = 0;
    return written;
}

bool FlushWindowPart(Extraction &x, uint32_t from, uint32_t count) noexcept {
    bool written = true;
    // While gathering, the first flush is written straight. An empty flush leaves GatherStarted
    // false, so the next flush that has bytes becomes the straight one.
    if (x.Gathered == nullptr || !x.GatherStarted) {
        written = WriteOutput(x, x.Window + from, count);
        x.GatherStarted = count > 0;
    } else {
        // A block that does not fit behind the held bytes first sends those bytes to the file,
        // which leaves the whole buffer free.
        if (count > OUTPUT_GATHER_SIZE - x.GatheredCount) written = WriteGathered(x);
        if (count <= OUTPUT_GATHER_SIZE - x.GatheredCount) {
            std::memcpy(x.Gathered + x.GatheredCount, x.Window + from, count);
            x.GatheredCount += count;
        } else {
            // A block larger than the buffer is written straight, after the held bytes, so the
            // output order is kept.
            written = WriteOutput(x, x.Window + from, count) && written;
        }
    }
    // The CRC takes the block asked for, written or not; on failure nobody compares it.
    UpdateCrc(x.Crc, x.Window + from, count);
    return written;
}

bool CopyMatch(Extraction &x, uint32_t length, uint32_t distance) noexcept {
    // Masking wraps a source that lies before the window's start into its top. For example, WinPos
    // 100 and distance 300 give source 32568.
    uint32_t source = (x.WinPos - distance) & (WINDOW_SIZE - 1);
    while (length > 0) {
        // Each run stops where the source or the destination reaches the window's end. For
        // example, source 32568, WinPos 100 and length 500 give a first run of 200.
        const uint32_t run = std::min(WINDOW_SIZE - std::max<uint32_t>(source, x.WinPos), length);
        length -= run;
        uint8_t *to = x.Window + x.WinPos;
        const uint8_t *from = x.Window + source;
        // The 16-bit difference is how far the source lies behind. A run no longer than that never
        // reads bytes it writes; a longer one goes byte by byte, repeating the pattern.
        if (static_cast<uint16_t>(x.WinPos - source) >= run) {
            std::memmove(to, from, run);
        } else {
            for (uint32_t i = 0; i < run; ++i) to[i] = from[i];
        }
        x.WinPos = static_cast<uint16_t>(x.WinPos + run);
        source = (source + run) & (WINDOW_SIZE - 1);
        if (x.WinPos == WINDOW_SIZE && !FlushWindow(x)) return false;
    }
    return true;
}

int16_t CopyInput(Extraction &x, uint32_t count) noexcept {
    uint8_t *const to = x.Window + x.WinPos;
    const uint32_t held = std::min(count, HeldBytes(x));
    std::memcpy(to, TakeHeldBytes(x, held), held);
    // After a failed read WinPos is left unmoved, so the bytes copied so far are never counted as
    // written.
    if (held < count && !ReadInputRun(x, to + held, count - held)) return UZ_READ_ERROR;
    x.WinPos = static_cast<uint16_t>(x.WinPos + count);
    if (x.WinPos == WINDOW_SIZE && !FlushWindow(x)) return UZ_WRITE_ERROR;
    return UZ_OK;
}

}  // namespace torvask
