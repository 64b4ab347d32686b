// The state of one extraction: everything that UNZIPFILE's driver, the input
// reader, the output window, the progress notices and the decoders share.
// One object per call, passed by reference; nothing of it outlives the call.
// Internal header, not API.
#ifndef TORVASK_STREAM_CONTEXT_H
#define TORVASK_STREAM_CONTEXT_H

#include <algorithm>
#include <cstdint>

#include "torvask.h"

namespace torvask {

constexpr uint32_t WINDOW_SIZE = 32768;      // output window
constexpr uint32_t INPUT_BUFFER_SIZE = 2048; // compressed input per refill
constexpr uint32_t READ_AHEAD_SIZE = 16384;  // archive bytes fetched per system read for the refills
constexpr uint32_t SIZE_FOLLOWS_DATA = 0x7FFFFFFF;  // InputTotal/OutputTotal of a flag-bit-3 entry

// How far past a run's end the word copies (window.h) may touch the buffer
// they write: the restoring copies read the bytes after the run and write
// them back; the wide copies write over them.
constexpr uint32_t RESTORING_COPY_OVERRUN = 8;        // CopyWithin, CopyFromAhead
constexpr uint32_t WIDE_COPY_OVERRUN = 15;            // CopyWide
constexpr uint32_t RESTORING_WIDE_COPY_OVERRUN = 16;  // CopyMatchFast's sixteen-byte steps

// Spare bytes behind the window, never flushed, so that a word copy whose run
// ends at or before the window's end needs no bounds check.
constexpr uint32_t WINDOW_SLACK = std::max({RESTORING_COPY_OVERRUN, WIDE_COPY_OVERRUN, RESTORING_WIDE_COPY_OVERRUN});

// The archive and the output, owned by the driver (stream/files.h).
struct ExtractionFiles;

struct Extraction {
    // Entry, from its local header
    uint16_t EntryFlags = 0;     // general-purpose flags: bit 0 encrypted, 1-2 implode, 3 sizes follow data
    // Unsigned, as the format stores them, so that entries of 2 GiB up to
    // 4 GiB - 1 extract like small ones.
    uint32_t InputTotal = 0;     // compressed size, or SIZE_FOLLOWS_DATA
    uint32_t OutputTotal = 0;    // uncompressed size, or SIZE_FOLLOWS_DATA
    ExtractionFiles *Files = nullptr;  // read by the reader, written by the window only

    // Output window and CRC
    uint16_t WinPos = 0;         // next write position in Window, 0..WINDOW_SIZE
    uint32_t Crc = 0;            // running CRC-32 register over the bytes flushed
    uint8_t *Gathered = nullptr; // flushed bytes not yet written, while a decoder gathers them (window.h), else null
    uint32_t GatheredCount = 0;  // bytes held there, 0..OUTPUT_GATHER_SIZE
    bool GatherStarted = false;  // the first flush while gathering has been written straight

    // Progress and cancel
    void *NotifyWnd = nullptr;   // receiver of progress notices (a window of the platform's), or null
    uint16_t NotifyId = 0;       // notice identifier with a window, else the cancel key (0: none)
    int16_t LastPercent = 0;     // percentage of the latest notice
    bool Cancelled = false;      // set by a notice answered with PROGRESS_CANCEL or the cancel key

    // Input buffer and bit reader
    int16_t InPos = 0;           // next byte of InputBuffer to deliver
    int16_t InLast = -1;         // last deliverable byte; -1 when empty (refill when InPos > InLast)
    uint32_t InputConsumed = 0;  // bytes taken in for this entry (+2048 per failed or empty read), at most 2^32 - 1
    bool InputEnded = false;     // a refill could not deliver fresh data
    uint32_t BitBuf = 0;         // bit buffer, next stream bit in bit 0; bits >= BitCount are 0
    uint8_t BitCount = 0;        // valid bits in BitBuf, 0..23

    uint8_t InputBuffer[INPUT_BUFFER_SIZE] = {};

    // Read-ahead behind the refills: archive bytes fetched in large reads and
    // handed out 2048 at a time, as if each refill had read them itself.
    uint32_t AheadPos = 0;       // next byte of Ahead to hand out
    uint32_t AheadLast = 0;      // bytes held in Ahead
    bool AheadFailed = false;    // the read that filled Ahead reported an error after its bytes
    uint8_t Ahead[READ_AHEAD_SIZE] = {};
    alignas(64) uint8_t Window[WINDOW_SIZE + WINDOW_SLACK] = {};
};

}  // namespace torvask

#endif
