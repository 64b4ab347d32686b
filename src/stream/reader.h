// Compressed input: a 2048-byte buffer refilled from the archive, a byte
// reader and an LSB-first bit reader over it. Internal header, not API.
//
// Reader contract:
//   RequireBits(x, n)   n <= 16: afterwards BitCount >= n; loads whole bytes.
//   x.BitBuf & BitMask[n]   the next n stream bits, first bit in bit 0.
//   DropBits(x, n)      n <= BitCount: consumes n bits.
//   ReadInputByte(x)    the next byte, for readers that work in whole bytes.
// A refill (FillInputBuffer) happens only when a byte is wanted and none is
// left; it pumps messages and reports progress first. It reads as long as no
// more than InputTotal + 2 bytes have been taken, so the three bytes after an
// entry's data are still read. When it cannot deliver fresh bytes it raises
// InputEnded and hands out the buffer's old 2048 bytes again: the readers
// never fail, and the decoders test InputEnded themselves.
#ifndef TORVASK_STREAM_READER_H
#define TORVASK_STREAM_READER_H

#include <cstdint>

#include "format/little_endian.h"
#include "stream/context.h"

namespace torvask {

// BitMask[i] = 2^i - 1: the low i bits of the bit buffer.
constexpr uint16_t BitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                                  0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Refills InputBuffer and sets InPos to 0 (see the contract above).
void FillInputBuffer(Extraction &x) noexcept;

// Empties the buffer and the bit reader, so that the next read refills.
inline void ResetInput(Extraction &x) noexcept {
    x.InPos = 0;
    x.InLast = -1;
    x.BitBuf = 0;
    x.BitCount = 0;
}

inline uint8_t ReadInputByte(Extraction &x) noexcept {
    if (x.InPos > x.InLast) FillInputBuffer(x);
    return x.InputBuffer[x.InPos++];
}

inline void RequireBits(Extraction &x, unsigned n) noexcept {
    while (x.BitCount < n) {
        if (x.InPos > x.InLast) FillInputBuffer(x);
        x.BitBuf |= static_cast<uint32_t>(x.InputBuffer[x.InPos++]) << x.BitCount;
        x.BitCount = static_cast<uint8_t>(x.BitCount + 8);
    }
}

inline void DropBits(Extraction &x, unsigned n) noexcept {
    x.BitBuf >>= n;
    x.BitCount = static_cast<uint8_t>(x.BitCount - n);
}

// The local bit reader of a fast loop: `bits` holds `count` unread stream
// bits (first bit in bit 0) taken from InputBuffer up to `in`. The loops load
// only while eight unread bytes remain, so they never refill.

// Tops the reader up to at least 56 bits. The bits above `count` already
// repeat what the load brings, so or-ing them in is safe.
inline void LoadWord(const uint8_t *&in, uint64_t &bits, unsigned &count) noexcept {
    bits |= Le64(in) << count;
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

}  // namespace torvask

#endif
