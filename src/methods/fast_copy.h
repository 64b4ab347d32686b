// Word-at-a-time pieces that the fast decoding loops share. Internal header,
// not API.
#ifndef TORVASK_METHODS_FAST_COPY_H
#define TORVASK_METHODS_FAST_COPY_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "extract/input.h"
#include "format/little_endian.h"

namespace torvask {

// Whether the fast loops run (on unless a test turned them off with
// UseFastDecoding, decoders.h).
bool FastDecoding() noexcept;

// Little-endian 64-bit loads and stores at any alignment; on a little-endian
// machine each is a single move.
inline uint64_t Load64(const uint8_t *p) noexcept { return Le64(p); }

inline void Store64(uint8_t *p, uint64_t v) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, sizeof v);
#else
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
#endif
}

// The local bit reader of a fast loop: `bits` holds `count` unread stream
// bits (first bit in bit 0) taken from InputBuffer up to `in`. The loops load
// only while eight unread bytes remain, so they never refill.

// Tops the reader up to at least 56 bits. The bits above `count` already
// repeat what the load brings, so or-ing them in is safe.
inline void LoadWord(const uint8_t *&in, uint64_t &bits, unsigned &count) noexcept {
    bits |= Load64(in) << count;
    in += (63 - count) >> 3;
    count |= 56;
}

// Ends a fast loop: the whole bytes it holds unread go back to the buffer,
// and the bit reader is left as the byte-exact reader would have it (the
// bits above BitCount clear).
inline void GiveBackBits(Extraction &x, const uint8_t *in, uint64_t bits, unsigned count) noexcept {
    x.InPos = static_cast<int16_t>(in - (count >> 3) - x.InputBuffer);
    count &= 7;
    x.BitBuf = static_cast<uint32_t>(bits & BitMask[count]);
    x.BitCount = static_cast<uint8_t>(count);
}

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
