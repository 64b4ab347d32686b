// The output window and CRC-32: decoders put bytes into the 32768-byte window
// and hand each filled stretch to FlushWindow, which writes it to the output
// file and feeds it to the CRC. Internal header, not API.
#ifndef TORVASK_STREAM_WINDOW_H
#define TORVASK_STREAM_WINDOW_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stream/context.h"
#include "stream/crc32.h"

namespace torvask {

// Writes the first `count` bytes of the window to OutFile and feeds them to
// the CRC (all `count` of them, also when the write fails). True when every
// byte was written without error.
[[nodiscard]] bool FlushWindow(Extraction &x, uint32_t count) noexcept;

// Eight bytes moved at once, any alignment: the steps of the word copies.
inline uint64_t Load64(const uint8_t *p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store64(uint8_t *p, uint64_t v) noexcept { std::memcpy(p, &v, sizeof v); }

// The bytes of a match that neither wraps nor reaches the window's end, in
// eight-byte steps. The steps may write up to seven bytes past the match;
// those bytes are still history for later matches, so they are put back.
// A distance below eight repeats its pattern: after the first few bytes
// every byte equals the one a multiple of the distance (eight or more) back.
// distance >= 1; the eight bytes after the match must lie inside the buffer.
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
// it, so where the two meet the result is a byte-by-byte copy's. The eight
// bytes after the source and after the destination must lie inside the buffer.
inline void CopyFromAhead(uint8_t *to, const uint8_t *from, uint32_t length) noexcept {
    const uint64_t kept = Load64(to + length);
    for (uint32_t i = 0; i < length; i += 8) Store64(to + i, Load64(from + i));
    Store64(to + length, kept);
}

}  // namespace torvask

#endif
