// The input buffer's refill: the one place where compressed input is read.
#include "extract/input.h"

#include "extract/progress.h"

namespace torvask {

void FillInputBuffer(Extraction &x) noexcept {
    // Past the entry's size (+2): deliver the old bytes again, read nothing.
    if (static_cast<int64_t>(x.InputConsumed) > static_cast<int64_t>(x.InputTotal) + 2) {
        x.InputEnded = true;
        x.InLast = INPUT_BUFFER_SIZE - 1;
    } else {
        PumpMessages(x);
        ReportProgress(x);
        platform::IoCount got = x.ZipFile.Read(x.InputBuffer, INPUT_BUFFER_SIZE);
        uint32_t n = got.count;
        if (!got.ok || n == 0) {
            // Whatever the buffer holds counts as fresh bytes; the decoders see InputEnded.
            x.InputEnded = true;
            n = INPUT_BUFFER_SIZE;
        }
        x.InputConsumed = static_cast<int32_t>(static_cast<uint32_t>(x.InputConsumed) + n);
        x.InLast = static_cast<int16_t>(n - 1);
    }
    x.InPos = 0;
}

}  // namespace torvask
