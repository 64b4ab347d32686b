// Method 1, shrinking: dynamic LZW with codes of 9 to 13 bits, widened only
// when the stream says so, and a table that is never reset but thinned by a
// partial clear. The table, the reversal stack and a small output buffer are
// cut from the extraction's 32768-byte window; output goes straight to the
// file in pieces of 767 bytes, each fed to the CRC.
#include <cstring>

#include "extract/input.h"
#include "extract/window.h"
#include "methods/decoders.h"

namespace torvask {
namespace {

// Codes: 0..255 literals, 256 the escape, 257..8192 table codes.
constexpr int16_t LITERAL_LIMIT = 256;       // codes above this one are table codes
constexpr int16_t SHRINK_ESCAPE = 256;
constexpr int16_t FIRST_TABLE_CODE = 257;
constexpr int16_t LAST_TABLE_CODE = 8192;    // filled like the others, never read back (13 bits end at 8191)
constexpr int16_t TABLE_FULL = 8193;         // NextFree of a full table; -8193 ends the free list
constexpr uint8_t SUBCODE_WIDEN = 1;
constexpr uint8_t SUBCODE_PARTIAL_CLEAR = 2;
constexpr unsigned FIRST_CODE_SIZE = 9;
constexpr unsigned MAX_CODE_SIZE = 13;
constexpr uint16_t PREFIX_MARK = 0x8000;     // bit 15 of a ParentOf word, the mark of a partial clear

// Layout of the window while a shrunk entry is decoded; the four areas fill it exactly.
constexpr uint32_t TABLE_CODES = LAST_TABLE_CODE - FIRST_TABLE_CODE + 1;  // 7936
constexpr uint32_t PARENT_OF_OFFSET = 0;                                  // 7936 signed 16-bit words
constexpr uint32_t CHAR_OF_OFFSET = PARENT_OF_OFFSET + 2 * TABLE_CODES;   // 0x3E00: 7936 bytes
constexpr uint32_t STACK_OFFSET = CHAR_OF_OFFSET + TABLE_CODES;           // 0x5D00: slots 0..8192
constexpr int16_t STACK_EMPTY = 8192;                                     // StackTop of an empty stack
constexpr uint32_t OUT_OFFSET = STACK_OFFSET + STACK_EMPTY + 1;           // 0x7D01
constexpr int16_t SHRINK_OUT_SIZE = 767;
static_assert(CHAR_OF_OFFSET == 0x3E00 && STACK_OFFSET == 0x5D00 && OUT_OFFSET == 0x7D01, "areas as laid out");
static_assert(OUT_OFFSET + SHRINK_OUT_SIZE == WINDOW_SIZE, "the four areas fill the window");

// One shrunk entry's decoding state over the extraction's window. ParentOf is
// an array of 16-bit words inside a byte block, read and written through
// memcpy so that no word is accessed through a pointer of another type.
//   ParentOf[c] >= 0: the prefix of defined code c (a literal or a table code).
//   ParentOf[c] <  0: c is free; -ParentOf[c] is the next free code.
struct Shrinker {
    Extraction &x;
    uint8_t *ParentOf;
    uint8_t *CharOf;
    uint8_t *ShrinkStack;
    uint8_t *ShrinkOut;
    int16_t NextFree = FIRST_TABLE_CODE;  // head of the free list; TABLE_FULL when none is left
    int16_t ShrinkOutCount = 0;           // bytes held in ShrinkOut, 0..767

    explicit Shrinker(Extraction &ex) noexcept
        : x(ex),
          ParentOf(ex.Window + PARENT_OF_OFFSET),
          CharOf(ex.Window + CHAR_OF_OFFSET),
          ShrinkStack(ex.Window + STACK_OFFSET),
          ShrinkOut(ex.Window + OUT_OFFSET) {}

    // c must be a table code (257..8192).
    int16_t Parent(int c) const noexcept {
        int16_t v;
        std::memcpy(&v, ParentOf + 2 * (c - FIRST_TABLE_CODE), sizeof v);
        return v;
    }
    void SetParent(int c, int16_t v) noexcept {
        std::memcpy(ParentOf + 2 * (c - FIRST_TABLE_CODE), &v, sizeof v);
    }
    uint8_t &Char(int c) noexcept { return CharOf[c - FIRST_TABLE_CODE]; }
};

// Writes the bytes held to the output and feeds them to the CRC, written or
// not. True when every byte was written without error. The count stays.
bool FlushShrinkOut(Shrinker &s) noexcept {
    const uint32_t count = static_cast<uint32_t>(s.ShrinkOutCount);
    bool written = true;
    if (count > 0) {
        platform::IoCount put = s.x.OutFile.Write(s.ShrinkOut, count);
        written = put.count == count && put.ok;
    }
    UpdateCrc(s.x.Crc, s.ShrinkOut, count);
    return written;
}

// Holds one byte; a full buffer goes out as one write of 767 bytes.
bool PutShrinkByte(Shrinker &s, uint8_t b) noexcept {
    s.ShrinkOut[s.ShrinkOutCount++] = b;
    if (s.ShrinkOutCount < SHRINK_OUT_SIZE) return true;
    const bool written = FlushShrinkOut(s);
    s.ShrinkOutCount = 0;
    return written;
}

// Frees every code below NextFree that is no prefix of another code below
// NextFree; the freed codes go ahead of the old free list, ascending. False
// when a code below NextFree has a prefix outside the table, which only a
// corrupt stream makes (a free code taken as a prefix, say).
bool ShrinkPartialClear(Shrinker &s) noexcept {
    const int last = s.NextFree - 1;

    // Mark every code in play, then unmark each one that is some code's prefix.
    for (int c = FIRST_TABLE_CODE; c <= last; ++c)
        s.SetParent(c, static_cast<int16_t>(static_cast<uint16_t>(s.Parent(c)) | PREFIX_MARK));
    for (int c = FIRST_TABLE_CODE; c <= last; ++c) {
        const int p = static_cast<uint16_t>(s.Parent(c)) & ~PREFIX_MARK;
        if (p <= LITERAL_LIMIT) continue;
        if (p > LAST_TABLE_CODE) return false;
        s.SetParent(p, static_cast<int16_t>(static_cast<uint16_t>(s.Parent(p)) & ~PREFIX_MARK));
    }

    // Link the codes still marked into the free list, lowest first, ending on
    // the old head. A clear that frees nothing leaves the list as it was.
    int previous = 0;
    for (int c = FIRST_TABLE_CODE; c <= last; ++c) {
        if (!(static_cast<uint16_t>(s.Parent(c)) & PREFIX_MARK)) continue;
        if (previous == 0) s.NextFree = static_cast<int16_t>(c);
        else s.SetParent(previous, static_cast<int16_t>(-c));
        previous = c;
    }
    if (previous != 0) s.SetParent(previous, static_cast<int16_t>(-(last + 1)));
    return true;
}

uint16_t ReadCode(Extraction &x, unsigned size) noexcept {
    RequireBits(x, size);
    const uint16_t code = static_cast<uint16_t>(x.BitBuf & BitMask[size]);
    DropBits(x, size);
    return code;
}

}  // namespace

int16_t ShrinkDecode(Extraction &x) noexcept {
    // The stream has no end code: without the compressed size it cannot stop.
    if (x.InputTotal == SIZE_FOLLOWS_DATA) return UZ_UNSUPPORTED;

    ResetInput(x);
    x.WinPos = 0;
    std::memset(x.Window, 0, WINDOW_SIZE);
    Shrinker s(x);
    for (int c = FIRST_TABLE_CODE; c <= LAST_TABLE_CODE; ++c) s.SetParent(c, static_cast<int16_t>(-(c + 1)));
    s.NextFree = FIRST_TABLE_CODE;
    s.ShrinkOutCount = 0;
    int16_t StackTop = STACK_EMPTY;
    unsigned CodeSize = FIRST_CODE_SIZE;

    // The first code stands for a byte whatever its value, and adds no string.
    uint16_t PrevCode = ReadCode(x, CodeSize);
    uint8_t FirstChar = static_cast<uint8_t>(PrevCode);
    if (!PutShrinkByte(s, FirstChar)) return UZ_WRITE_ERROR;

    // The size field is an unsigned 32-bit count: in 64 bits every one fits.
    int64_t BitsLeft = static_cast<int64_t>(static_cast<uint32_t>(x.InputTotal)) * 8 - FIRST_CODE_SIZE;

    while (!x.Cancelled && BitsLeft >= static_cast<int64_t>(CodeSize)) {
        // The archive ended before the entry's compressed size was used up:
        // the reader now hands out old bytes, and a header that claims up to
        // 4 GiB would have them decoded, and written, for minutes.
        if (x.InputEnded) return UZ_READ_ERROR;
        const uint16_t code = ReadCode(x, CodeSize);
        BitsLeft -= CodeSize;

        if (code == SHRINK_ESCAPE) {
            // The sub-code follows at the same width, even past the entry's end.
            const uint16_t sub = ReadCode(x, CodeSize);
            BitsLeft -= CodeSize;
            if (sub == SUBCODE_WIDEN) {
                if (++CodeSize > MAX_CODE_SIZE) return UZ_BAD_DATA;
            } else if (sub == SUBCODE_PARTIAL_CLEAR) {
                if (!ShrinkPartialClear(s)) return UZ_BAD_DATA;
            } else {
                return UZ_BAD_DATA;
            }
            continue;
        }

        if (code < LITERAL_LIMIT) {
            FirstChar = static_cast<uint8_t>(code);
            if (!PutShrinkByte(s, FirstChar)) return UZ_WRITE_ERROR;
        } else {
            // A code still free stands for the previous string and its own
            // first byte (the string that this very code is about to get).
            int c = code;
            if (s.Parent(code) < 0) {
                s.ShrinkStack[StackTop--] = FirstChar;
                c = PrevCode;
            }
            // A chain that loops or runs past the table is corrupt; a sound
            // one fits on the stack with room to spare.
            while (c > LITERAL_LIMIT) {
                if (c > LAST_TABLE_CODE || StackTop < 0) return UZ_BAD_DATA;
                s.ShrinkStack[StackTop--] = s.Char(c);
                c = s.Parent(c);
            }
            if (c < 0) return UZ_BAD_DATA;  // walked into a free code's link
            FirstChar = static_cast<uint8_t>(c);
            if (!PutShrinkByte(s, FirstChar)) return UZ_WRITE_ERROR;
            while (StackTop < STACK_EMPTY)
                if (!PutShrinkByte(s, s.ShrinkStack[++StackTop])) return UZ_WRITE_ERROR;
        }

        // The new string: the previous one followed by this one's first byte.
        if (s.NextFree <= LAST_TABLE_CODE) {
            const int c = s.NextFree;
            const int next = -s.Parent(c);
            if (next < FIRST_TABLE_CODE || next > TABLE_FULL) return UZ_BAD_DATA;  // c was no free code
            s.NextFree = static_cast<int16_t>(next);
            s.SetParent(c, static_cast<int16_t>(PrevCode));
            s.Char(c) = FirstChar;
        }
        PrevCode = code;
    }

    if (x.Cancelled) return UZ_CANCELLED;
    return FlushShrinkOut(s) ? UZ_OK : UZ_WRITE_ERROR;
}

}  // namespace torvask
