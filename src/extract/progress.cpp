// Message pump, progress notices and cancel.
#include "extract/progress.h"

namespace torvask {

std::atomic<uint32_t> LastPumpTick{0};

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
    // 64-bit product: exact for every count. The count only grows; past 2^31
    // (an entry whose size follows its data, in an archive of 2 to 4 GiB) it
    // is taken as unsigned, so the percentage stays at 100 instead of turning
    // negative and sending a 0.
    int64_t pct = static_cast<int64_t>(static_cast<uint32_t>(x.InputConsumed)) * 100 / x.InputTotal;
    if (pct > 100) pct = 100;
    if (pct < 0) pct = 0;  // a header size of 2^31 or more; no refill reports one
    if (pct == x.LastPercent) return;
    x.LastPercent = static_cast<int16_t>(pct);
    if (x.NotifyWnd != nullptr) {
        uint16_t word = static_cast<uint16_t>(pct);
        platform::SendProgressNotice(x.NotifyWnd, x.NotifyId, &word);
        x.Cancelled = word == TORVASK_PROGRESS_CANCEL;
    } else if (x.NotifyId != 0) {
        x.Cancelled = platform::KeyIsDown(x.NotifyId);
    }
}

}  // namespace torvask
