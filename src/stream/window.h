// The output window and CRC-32. Decoders write the entry's bytes into the
// 32768-byte window through one set of calls: put a byte, copy a match, copy
// a run of input, flush. A full window is flushed by the call that fills it,
// so that every method writes at the same bytes; FlushWindow writes to the
// output file and feeds the CRC. The fast loops write the window directly
// between calls, through the word copies below, and flush through the same
// calls. Internal header, not API.
#ifndef TORVASK_STREAM_WINDOW_H
#define TORVASK_STREAM_WINDOW_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stream/context.h"
#include "stream/crc32.h"

namespace torvask {

// Writes Window[from, from + count) to the output file and feeds it to the CRC (all
// `count` bytes, also when the write fails). True when every byte was
// written without error.
[[nodiscard]] bool FlushWindowPart(Extraction &x, uint32_t from, uint32_t count) noexcept;

// Writes Window[0, WinPos) and starts the window over at 0.
[[nodiscard]] inline bool FlushWindow(Extraction &x) noexcept {
    const bool written = FlushWindowPart(x, 0, x.WinPos);
    x.WinPos = 0;
    return written;
}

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
// output still to come, which no match reads before it is written again.
inline void CopyWide(uint8_t *to, const uint8_t *from, uint32_t length) noexcept {
    for (uint32_t i = 0; i < length; i += 16) {
        const uint64_t a = Load64(from + i), b = Load64(from + i + 8);
        Store64(to + i, a);
        Store64(to + i + 8, b);
    }
}

// A match whose source lies wholly behind it in the window (distance <= its
// position), as CopyWide for a distance of 16 or more, else in eight-byte
// steps, a fill, or byte by byte for a pattern shorter than a step. Writes
// up to WIDE_COPY_OVERRUN bytes past the match, as CopyWide.
inline void CopyBehind(uint8_t *to, uint32_t length, uint32_t distance) noexcept {
    const uint8_t *from = to - distance;
    uint8_t *const stop = to + length;
    if (distance >= 16) {
        CopyWide(to, from, length);
    } else if (distance >= 8) {
        do {
            std::memcpy(to, from, 8);
            to += 8;
            from += 8;
        } while (to < stop);
    } else if (distance == 1) {
        const uint64_t fill = from[0] * uint64_t{0x0101010101010101};
        do {
            std::memcpy(to, &fill, 8);
            to += 8;
        } while (to < stop);
    } else {
        while (to < stop) *to++ = *from++;  // a pattern shorter than a step repeats
    }
}

}  // namespace torvask

#endif
