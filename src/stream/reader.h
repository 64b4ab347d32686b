// Compressed input: a 2048-byte buffer refilled from the archive, with a
// byte reader, an LSB-first bit reader and a word-at-a-time reader over it,
// and whole runs read straight from the archive. Internal header, not API.
//
// Reader contract, byte-exact:
//   RequireBits(x, n)   n <= 16: makes the next n bits present; loads whole bytes.
//   PeekBits(x, n)      the next n bits (present ones), first bit in bit 0.
//   DropBits(x, n)      consumes n present bits.
//   ReadBits(x, n)      n <= 16: the next n bits, consumed.
//   AlignToByte(x)      drops the bits up to the next byte boundary.
//   ReadInputByte(x)    the next byte, for readers that work in whole bytes.
// A field whose length depends on its bits is read as
//   RequireBits(x, n); ... PeekBits(x, n) ...; DropBits(x, m);   (m <= n)
// and one that is consumed whatever it holds as ReadBits(x, n).
// A refill (FillInputBuffer) happens only when a byte is wanted and none is
// left; it pumps messages and reports progress first. It reads as long as no
// more than InputTotal + 2 bytes have been taken, so the three bytes after an
// entry's data are still read. When it cannot deliver fresh bytes it raises
// InputEnded and hands out the buffer's old 2048 bytes again: the readers
// never fail, and the decoders test InputEnded themselves.
//
// Word at a time (the fast loops): StartWordReads copies the reader into a
// loop's locals `in`, `in_end`, `bits`, `count`; while WordAvailable, LoadWord
// tops `bits` up to 56 or more; the loop consumes bits by shifting `bits` and
// lowering `count`; GiveBackBits hands what it holds unread back. The words
// come only from bytes the buffer already holds, so no refill, pump or notice
// falls inside a loop, and after GiveBackBits the byte-exact reader stands
// where it would stand had it read the same bits itself.
//
// Whole bytes: HeldBytes and TakeHeldBytes hand out what the buffer holds
// while the bit reader holds no bits; ReadInputRun reads a run of the entry's
// data straight from the archive, for a method that takes no other input,
// and UnreadInput tells how much of the data is left for it.
#ifndef TORVASK_STREAM_READER_H
#define TORVASK_STREAM_READER_H

#include <cstddef>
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

// The next n bits (n <= 16, made present by RequireBits), not consumed.
inline uint32_t PeekBits(const Extraction &x, unsigned n) noexcept { return x.BitBuf & BitMask[n]; }

inline void DropBits(Extraction &x, unsigned n) noexcept {
    x.BitBuf >>= n;
    x.BitCount = static_cast<uint8_t>(x.BitCount - n);
}

// The next n bits (n <= 16), consumed: RequireBits, the low n bits, DropBits.
inline uint32_t ReadBits(Extraction &x, unsigned n) noexcept {
    RequireBits(x, n);
    const uint32_t value = PeekBits(x, n);
    DropBits(x, n);
    return value;
}

inline void AlignToByte(Extraction &x) noexcept { DropBits(x, x.BitCount & 7); }

// Drops every bit held, so that the next bits come from the next whole byte.
inline void DropHeldBits(Extraction &x) noexcept {
    x.BitBuf = 0;
    x.BitCount = 0;
}

// Bytes that TakeHeldBytes can hand out now: those left in the buffer while
// the bit reader holds no bits, else none.
inline uint32_t HeldBytes(const Extraction &x) noexcept {
    return x.BitCount == 0 && x.InPos <= x.InLast ? static_cast<uint32_t>(x.InLast - x.InPos + 1) : 0;
}

// The next `count` (at most HeldBytes) bytes, consumed.
inline const uint8_t *TakeHeldBytes(Extraction &x, uint32_t count) noexcept {
    const uint8_t *from = x.InputBuffer + x.InPos;
    x.InPos = static_cast<int16_t>(x.InPos + count);
    return from;
}

// The bytes of the entry's data not yet taken in: what ReadInputRun may still
// read, and what a method that takes no other input has left to copy.
inline uint32_t UnreadInput(const Extraction &x) noexcept {
    return x.InputConsumed < x.InputTotal ? x.InputTotal - x.InputConsumed : 0;
}

// Reads the next `count` bytes of the entry's data (count <= UnreadInput)
// into `to`, straight from the archive, and counts them in InputConsumed.
// False when fewer could be read or the read failed; nothing is counted then.
[[nodiscard]] bool ReadInputRun(Extraction &x, uint8_t *to, uint32_t count) noexcept;

// The local bit reader of a fast loop: `bits` holds `count` unread stream
// bits (first bit in bit 0) taken from InputBuffer up to `in`.
constexpr unsigned WORD_LOAD_BYTES = 8;
constexpr unsigned WORD_LOAD_MIN_BITS = 56;  // bits held after LoadWord, at least

inline void StartWordReads(const Extraction &x, const uint8_t *&in, const uint8_t *&in_end, uint64_t &bits,
                           unsigned &count) noexcept {
    in = x.InputBuffer + x.InPos;
    in_end = x.InputBuffer + (x.InLast + 1);
    bits = x.BitBuf;
    count = x.BitCount;
}

// Whether a word can be loaded without reading past the bytes the buffer holds.
// The bound is taken as a pointer difference: on i686 that is an int, which
// an unsigned bound would make the comparison convert.
inline bool WordAvailable(const uint8_t *in, const uint8_t *in_end) noexcept {
    return in_end - in >= static_cast<std::ptrdiff_t>(WORD_LOAD_BYTES);
}

// Tops the reader up to at least WORD_LOAD_MIN_BITS. The bits above `count`
// already repeat what the load brings, so or-ing them in is safe.
inline void LoadWord(const uint8_t *&in, uint64_t &bits, unsigned &count) noexcept {
    bits |= Le64(in) << count;
    in += (63 - count) >> 3;
    count |= WORD_LOAD_MIN_BITS;
}
static_assert(WORD_LOAD_MIN_BITS == 64 - 8 && (WORD_LOAD_MIN_BITS & 7) == 0,
              "a load adds whole bytes below 64 bits: 56 to 63 bits held after it");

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
