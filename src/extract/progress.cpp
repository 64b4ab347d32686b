// Message pump, progress notices and cancel.
#include "extract/progress.h"

namespace torvask {

std::atomic<uint32_t> LastPumpTick{0};

void PumpMessages(Extraction &x) noexcept {
    LastPumpTick.store(platform::TickCount());
    while (platform::DeliverNextMessage(x.NotifyWnd)) {
    }
}

void ReportProgress(Extraction &x) noexcept {
    if (x.InputTotal == 0) return;
    // 64-bit product: exact for every count up to 2^31 - 1.
    int64_t pct = static_cast<int64_t>(x.InputConsumed) * 100 / x.InputTotal;
    if (pct > 100) pct = 100;
    if (pct < 0) pct = 0;  // only a count that wrapped past 2^31 can get here
    if (pct == x.LastPercent) return;
    x.LastPercent = static_cast<int16_t>(pct);
    if (x.NotifyWnd != nullptr) {
        uint16_t word = static_cast<uint16_t>(pct);
        platform::SendProgressNotice(x.NotifyWnd, x.NotifyId, &word);
        x.Cancelled = word == PROGRESS_CANCEL;
    } else if (x.NotifyId != 0) {
        x.Cancelled = platform::KeyIsDown(x.NotifyId);
    }
}

}  // namespace torvask
