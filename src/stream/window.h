// The output window and CRC-32. Decoders write the entry's bytes into the
// 32768-byte window through one set of calls: put a byte, copy a match, copy
// a run of input, flush. A full window is flushed by the call that fills it,
// so that every method writes at the same bytes; FlushWindow writes to the
// output file and feeds the CRC. The fast loops write the window through a
// local pointer between calls (fast writes, below), never up to its end, so
// that every flush stays with the calls. Internal header, not API.
#ifndef TORVASK_STREAM_WINDOW_H
#define TORVASK_STREAM_WINDOW_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stream/context.h"
#include "stream/crc32.h"

namespace torvask {

// Writes Window[from, from + count) to the output file, or gathers it for a later
// write (GatheredWrites), and feeds it to the CRC (all `count` bytes, also
// when the write fails). True when every byte written was written without
// error.
[[nodiscard]] bool FlushWindowPart(Extraction &x, uint32_t from, uint32_t count) noexcept;

// ---------------------------------------------------------------- gathered writes
//
// A decoder whose flushes are small (shrink's 767-byte pieces) gathers them
// into large writes while a GatheredWrites lives: each flush still feeds the
// CRC at once, and its bytes are written when the next would not fit behind
// them, so that a write holds OUTPUT_GATHER_SIZE - 767 bytes or more. The
// first flush is written straight, so that an output that takes no writes
// ends the decoding as early as without gathering. The same bytes reach the
// output in the same order; only the writes are fewer.
// WriteGathered writes what is still held, and must be called before a
// successful end. Without memory for the buffer, flushes write at once.
constexpr uint32_t OUTPUT_GATHER_SIZE = 32768;

class GatheredWrites {
public:
    explicit GatheredWrites(Extraction &x) noexcept;
    GatheredWrites(const GatheredWrites &) = delete;
    GatheredWrites &operator=(const GatheredWrites &) = delete;
    // What was not written is dropped: only after a failure, whose output is not kept.
    ~GatheredWrites();

private:
    Extraction &Target;  // the extraction whose flushes are gathered
};

// Writes the bytes gathered and not yet written. True when every byte was
// written without error (and when there were none).
[[nodiscard]] bool WriteGathered(Extraction &x) noexcept;

// Starts the window over for an entry: nothing written yet. The driver hands
// every decoder a window of zeros, so a match reaching back before the
// entry's first byte reads zeros.
inline void ResetWindow(Extraction &x) noexcept { x.WinPos = 0; }

// ResetWindow, and every byte 0 again: for a decoder that must not rely on
// what the window held before (implode, whose loop is also run on its own),
// or that cuts its work areas from it (shrink).
inline void ClearWindow(Extraction &x) noexcept {
    ResetWindow(x);
    std::memset(x.Window, 0, WINDOW_SIZE);
}

// Writes Window[0, WinPos) and starts the window over at 0.
[[nodiscard]] inline bool FlushWindow(Extraction &x) noexcept {
    const bool written = FlushWindowPart(x, 0, x.WinPos);
    x.WinPos = 0;
    return written;
}

// The bytes that fit before the window's end.
inline uint32_t WindowRoom(const Extraction &x) noexcept { return WINDOW_SIZE - x.WinPos; }

// Puts one byte at WinPos; a full window goes to the output.
[[nodiscard]] inline bool PutByte(Extraction &x, uint8_t b) noexcept {
    x.Window[x.WinPos] = b;
    if (++x.WinPos < WINDOW_SIZE) return true;
    return FlushWindow(x);
}

// Copies `length` bytes from `distance` (1 to WINDOW_SIZE) back, in runs that
// stop at the window's end, each full window flushed. Where the destination
// runs into its own source from behind, the copy goes byte by byte, so a
// short distance repeats its pattern. Before the first flush a distance
// reaching before the output reads the window's initial bytes.
[[nodiscard]] bool CopyMatch(Extraction &x, uint32_t length, uint32_t distance) noexcept;

// Copies the next `count` bytes of input (count <= WINDOW_SIZE - WinPos) to
// WinPos: those the reader holds whole first (HeldBytes), the rest read
// straight from the archive (ReadInputRun); a full window goes to the output.
// UZ_OK, UZ_READ_ERROR (nothing more is written) or UZ_WRITE_ERROR.
[[nodiscard]] int16_t CopyInput(Extraction &x, uint32_t count) noexcept;

// ---------------------------------------------------------------- word copies
//
// Copies for the fast loops, whose runs never wrap and never fill the window
// (no flush falls inside), in word steps that may pass the run's end by the
// bounds named in context.h; the window's slack takes that at its end.

// Eight bytes moved at once, any alignment.
inline uint64_t Load64(const uint8_t *p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store64(uint8_t *p, uint64_t v) noexcept { std::memcpy(p, &v, sizeof v); }

// The bytes of a match whose source lies behind it (distance >= 1), in
// eight-byte steps. The steps may write up to seven bytes past the match;
// those bytes are still history for later matches, so they are put back
// (RESTORING_COPY_OVERRUN). A distance below eight repeats its pattern: after
// the first few bytes every byte equals the one a multiple of the distance
// (eight or more) back.
inline void CopyWithin(uint8_t *to, uint32_t length, uint32_t distance) noexcept {
    const uint64_t kept = Load64(to + length);
    const uint8_t *from = to - distance;
    if (distance < 8) {
        const uint32_t period = distance * ((8 + distance - 1) / distance);
        const uint32_t head = std::min(length, period - distance);
        for (uint32_t i = 0; i < head; ++i) to[i] = from[i];
        from = to + head - period;
        to += head;
        length -= head;
    }
    for (uint32_t i = 0; i < length; i += 8) Store64(to + i, Load64(from + i));
    Store64(to + length, kept);
}

// The bytes of a match whose source lies at or after its destination (a
// match that reaches back across the window's start, into its top), in
// eight-byte steps, with the bytes after it put back as CopyWithin does. A
// step reads its source before it writes, and earlier steps wrote only below
// it, so where the two meet the result is a byte-by-byte copy's. Reads up to
// RESTORING_COPY_OVERRUN bytes past the source's end too.
inline void CopyFromAhead(uint8_t *to, const uint8_t *from, uint32_t length) noexcept {
    const uint64_t kept = Load64(to + length);
    for (uint32_t i = 0; i < length; i += 8) Store64(to + i, Load64(from + i));
    Store64(to + length, kept);
}

// `length` bytes from `from` to `to`, in sixteen-byte steps that load before
// they store: the source must end at or before `to`, or lie 16 bytes or more
// behind each step. Reads and writes up to WIDE_COPY_OVERRUN bytes past the
// run's ends, and leaves what it wrote past the destination's end: only for
// output still to come, which nothing reads before it is written again.
inline void CopyWide(uint8_t *to, const uint8_t *from, uint32_t length) noexcept {
    for (uint32_t i = 0; i < length; i += 16) {
        const uint64_t a = Load64(from + i), b = Load64(from + i + 8);
        Store64(to + i, a);
        Store64(to + i + 8, b);
    }
}

// ---------------------------------------------------------------- fast writes
//
// A fast loop writes the window as it reads its input, through locals:
// StartWindowWrites gives `out` (Window + WinPos) and `out_limit`; a step
// that begins below out_limit and writes at most `max_step` bytes ends
// before the window's end, so the loop runs while out < out_limit, writes at
// `out` and moves it on; GiveBackWindow hands the position back. No step
// fills the window, so no flush falls inside a fast loop: near the end the
// byte-exact calls take over, and flush where they always do.
inline void StartWindowWrites(Extraction &x, uint32_t max_step, uint8_t *&out, const uint8_t *&out_limit) noexcept {
    out = x.Window + x.WinPos;
    out_limit = x.Window + (WINDOW_SIZE - max_step);
}

inline void GiveBackWindow(Extraction &x, const uint8_t *out) noexcept {
    x.WinPos = static_cast<uint16_t>(out - x.Window);
}

// A match of `length` bytes from `distance` (1 to WINDOW_SIZE) back, written
// at `out` by a fast loop; returns its end. The match must end before the
// window's end (StartWindowWrites' limit): then the restoring copies'
// overrun falls in the window's slack, and the bytes after the match, still
// history for a match that reaches back across the window's start, are put
// back. A source before the window's start is the window's top: the bytes
// before the last flush, or zeros before the first.
inline uint8_t *CopyMatchFast(uint8_t *window, uint8_t *out, uint32_t length, uint32_t distance) noexcept {
    static_assert(WINDOW_SLACK >= RESTORING_COPY_OVERRUN && WINDOW_SLACK >= RESTORING_WIDE_COPY_OVERRUN &&
                      WIDE_COPY_OVERRUN < RESTORING_WIDE_COPY_OVERRUN,
                  "a match that ends before the window's end overruns into the slack only, and is put back");
    const uint32_t pos = static_cast<uint32_t>(out - window);
    if (distance >= 16 && distance <= pos) {
        // Sixteen bytes a step; the RESTORING_WIDE_COPY_OVERRUN bytes after
        // the match put back.
        const uint64_t kept_low = Load64(out + length), kept_high = Load64(out + length + 8);
        CopyWide(out, out - distance, length);
        Store64(out + length, kept_low);
        Store64(out + length + 8, kept_high);
    } else if (distance <= pos) {
        CopyWithin(out, length, distance);
    } else {
        // The source begins `top` bytes before the window's end and goes on
        // from the window's start.
        const uint32_t top = distance - pos;
        const uint8_t *from = window + WINDOW_SIZE - top;
        if (length <= top) {
            CopyFromAhead(out, from, length);
        } else {
            CopyFromAhead(out, from, top);
            CopyWithin(window + distance, length - top, distance);
        }
    }
    return out + length;
}

}  // namespace torvask

#endif
