// The input buffer's refill and the runs read whole: the one place where
// compressed input is read.
#include "stream/reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "stream/files.h"
#include "stream/progress.h"

namespace torvask {
namespace {

// Reads `count` archive bytes through the read-ahead, with the outcome that
// one read of `count` bytes would have had: short only at the file's end, or
// failed after the bytes that could be read.
platform::IoCount ReadArchive(Extraction &x, uint8_t *to, uint32_t count) noexcept {
    uint32_t done = 0;
    while (done < count) {
        if (x.AheadPos == x.AheadLast) {
            if (x.AheadFailed) return {done, false};
            const platform::IoCount got = x.Files->ZipFile.Read(x.Ahead, READ_AHEAD_SIZE);
            x.AheadPos = 0;
            x.AheadLast = got.count;
            x.AheadFailed = !got.ok;
            if (got.count == 0) {
                x.AheadFailed = false;  // the error, if any, is reported now
                return {done, got.ok};
            }
        }
        const uint32_t n = std::min(count - done, x.AheadLast - x.AheadPos);
        std::memcpy(to + done, x.Ahead + x.AheadPos, n);
        x.AheadPos += n;
        done += n;
    }
    return {done, true};
}

}  // namespace

void FillInputBuffer(Extraction &x) noexcept {
    // Past the entry's size (+2): deliver the old bytes again, read nothing.
    // The sum is formed in 64 bits, so that no size leaves a wrapped limit.
    if (uint64_t{x.InputConsumed} > uint64_t{x.InputTotal} + 2) {
        x.InputEnded = true;
        x.InLast = INPUT_BUFFER_SIZE - 1;
    } else {
        PumpMessages(x);
        ReportProgress(x);
        platform::IoCount got = ReadArchive(x, x.InputBuffer, INPUT_BUFFER_SIZE);
        uint32_t n = got.count;
        if (!got.ok || n == 0) {
            // Whatever the buffer holds counts as fresh bytes; the decoders see InputEnded.
            x.InputEnded = true;
            n = INPUT_BUFFER_SIZE;
        }
        // The count stops at 2^32 - 1 instead of wrapping to a small count that
        // would read on and report a lower percentage. It reaches that only
        // past a size of 2^32 - 2051 or more: one of 2^32 - 3 or more then
        // leaves every refill free, as a size that follows the data does;
        // for any smaller size the test above still stops the reads.
        x.InputConsumed = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{x.InputConsumed} + n, UINT32_MAX));
        x.InLast = static_cast<int16_t>(n - 1);
    }
    x.InPos = 0;
}

bool ReadInputRun(Extraction &x, uint8_t *to, uint32_t count) noexcept {
    // Bytes already fetched ahead come first; the rest in one read of its own.
    const uint32_t ahead = std::min(count, x.AheadLast - x.AheadPos);
    std::memcpy(to, x.Ahead + x.AheadPos, ahead);
    x.AheadPos += ahead;
    if (ahead < count) {
        if (x.AheadFailed) return false;
        const platform::IoCount got = x.Files->ZipFile.Read(to + ahead, count - ahead);
        if (got.count != count - ahead || !got.ok) return false;
    }
    x.InputConsumed += count;
    return true;
}

}  // namespace torvask
