// Message pump, progress notices and cancel.
#include "stream/progress.h"

#include <algorithm>

#include "platform/platform.h"

namespace torvask {

std::atomic<uint32_t> LastPumpTick{0};

void PrepareExtraction(Extraction &x, void *window, uint16_t notify) noexcept {
    x.Cancelled = false;
    x.InputConsumed = 0;
    x.InputEnded = false;
    x.NotifyWnd = window;
    x.NotifyId = notify;
    PumpMessages(x);
    x.LastPercent = 0;
    x.Crc = 0xFFFFFFFFu;
}

void PumpMessages(Extraction &x) noexcept {
    LastPumpTick.store(platform::TickCount());
    platform::QuitRequest quit;
    while (platform::DeliverNextMessage(x.NotifyWnd, quit)) {
    }
    // A quit request goes to the window calls like any message, and is then
    // posted again so that the caller's own message loop still sees it and
    // ends. Posted once the queue is empty: within the loop it would be taken
    // straight back.
    if (quit.taken) platform::PostQuit(quit.exit_code);
}

void ReportProgress(Extraction &x) noexcept {
    if (x.InputTotal == 0) return;
    // Both are unsigned 32-bit: the product, formed in 64 bits, is exact for
    // every count and size, so entries of 2 GiB up to 4 GiB - 1 get their
    // percentages like small ones.
    const int16_t pct = static_cast<int16_t>(std::min<uint64_t>(uint64_t{x.InputConsumed} * 100 / x.InputTotal, 100));
    if (pct == x.LastPercent) return;
    x.LastPercent = pct;
    if (x.NotifyWnd != nullptr) {
        uint16_t word = static_cast<uint16_t>(pct);
        platform::SendProgressNotice(x.NotifyWnd, x.NotifyId, &word);
        x.Cancelled = word == TORVASK_PROGRESS_CANCEL;
    } else if (x.NotifyId != 0) {
        x.Cancelled = platform::KeyIsDown(x.NotifyId);
    }
}

}  // namespace torvask
