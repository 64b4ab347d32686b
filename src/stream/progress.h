// Keeping the caller alive during an extraction: the message pump, and the
// progress notice (or cancel-key poll) sent each time the whole percentage of
// compressed input read changes. Internal header, not API.
#ifndef TORVASK_STREAM_PROGRESS_H
#define TORVASK_STREAM_PROGRESS_H

#include <atomic>
#include <cstdint>

#include "stream/context.h"

namespace torvask {

// Tick of the latest message pump, 0 until the first. Outlives extractions:
// the busy guard tells a live extraction from an abandoned one by its age.
extern std::atomic<uint32_t> LastPumpTick;

// Readies a context for its decoder: no cancel, no input taken and no input
// end yet, the notices for `window` (or the cancel key `notify`), one
// message pump, no percentage sent, the CRC preset.
void PrepareExtraction(Extraction &x, void *window, uint16_t notify) noexcept;

// Stamps LastPumpTick, then empties the calling thread's message queue.
void PumpMessages(Extraction &x) noexcept;

// Sends a notice (or polls the cancel key) when the percentage of
// InputConsumed over InputTotal differs from the last one; sets Cancelled.
void ReportProgress(Extraction &x) noexcept;

}  // namespace torvask

#endif
