// Method 0, stored: the entry's bytes are copied in chunks of up to 32768,
// each read straight into the window and flushed from there, so that the CRC
// is taken as for every other method. A pump and a progress report follow
// every chunk.
#include <algorithm>

#include "methods/decoders.h"
#include "stream/progress.h"
#include "stream/reader.h"
#include "stream/window.h"

namespace torvask {

int16_t CopyStored(Extraction &x) noexcept {
    ResetInput(x);
    ResetWindow(x);
    // Unsigned, as the sizes are: an entry of 2 GiB or more is copied, not
    // taken for an empty one.
    while (UnreadInput(x) > 0 && !x.Cancelled) {
        const uint32_t n = std::min(UnreadInput(x), WINDOW_SIZE);
        const int16_t copied = CopyInput(x, n);  // a whole window is flushed here
        if (copied != UZ_OK) return copied;
        if (!FlushWindow(x)) return UZ_WRITE_ERROR;  // the last, shorter run
        PumpMessages(x);
        ReportProgress(x);
    }
    return x.Cancelled ? UZ_CANCELLED : UZ_OK;
}

}  // namespace torvask
