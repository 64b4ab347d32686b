// The shrink decoder's shared state, for its two halves: shrink.cpp, the
// byte-exact decoder (LZW steps through the reader, output in pieces of 767
// bytes), and shrink_fast.cpp, its fast loop and the string cache that loop
// keeps. Internal header of the method, not API.
#ifndef TORVASK_METHODS_SHRINK_H
#define TORVASK_METHODS_SHRINK_H

#include <cstdint>
#include <cstring>

#include "methods/fast_loops.h"
#include "stream/context.h"
#include "stream/window.h"

namespace torvask {
namespace shrink {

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

// ParentOf is an array of 16-bit words inside a byte block, one for each
// table code c (257..8192), read and written through memcpy so that no word
// is accessed through a pointer of another type.
//   ParentOf[c] >= 0: the prefix of defined code c (a literal or a table code).
//   ParentOf[c] <  0: c is free; -ParentOf[c] is the next free code.
inline int16_t ParentWord(const uint8_t *parent_of, int c) noexcept {
    int16_t v;
    std::memcpy(&v, parent_of + 2 * (c - FIRST_TABLE_CODE), sizeof v);
    return v;
}
inline void SetParentWord(uint8_t *parent_of, int c, int16_t v) noexcept {
    std::memcpy(parent_of + 2 * (c - FIRST_TABLE_CODE), &v, sizeof v);
}

// One shrunk entry's decoding state over the extraction's window.
struct Shrinker {
    Extraction &x;
    uint8_t *ParentOf;
    uint8_t *CharOf;
    uint8_t *ShrinkStack;
    uint8_t *ShrinkOut;
    int16_t NextFree = FIRST_TABLE_CODE;  // head of the free list; TABLE_FULL when none is left
    int16_t ShrinkOutCount = 0;           // bytes held in ShrinkOut, 0..767
    unsigned CodeSize = FIRST_CODE_SIZE;  // 9..13
    int64_t BitsLeft = 0;                 // bits of the entry's data not yet read
    uint16_t PrevCode = 0;                // the last code read that was no escape or sub-code
    uint8_t FirstChar = 0;                // the first byte of the string written last

    explicit Shrinker(Extraction &ex) noexcept
        : x(ex),
          ParentOf(ex.Window + PARENT_OF_OFFSET),
          CharOf(ex.Window + CHAR_OF_OFFSET),
          ShrinkStack(ex.Window + STACK_OFFSET),
          ShrinkOut(ex.Window + OUT_OFFSET) {}

    // c must be a table code (257..8192).
    int16_t Parent(int c) const noexcept { return ParentWord(ParentOf, c); }
    void SetParent(int c, int16_t v) noexcept { SetParentWord(ParentOf, c, v); }
    uint8_t &Char(int c) noexcept { return CharOf[c - FIRST_TABLE_CODE]; }
};

// Writes the bytes held to the output and feeds them to the CRC, written or
// not. True when every byte was written without error. The count stays.
inline bool FlushShrinkOut(Shrinker &s) noexcept {
    return FlushWindowPart(s.x, OUT_OFFSET, static_cast<uint32_t>(s.ShrinkOutCount));
}

// Counts `n` bytes just placed in ShrinkOut (they must end at or before its
// end); a full buffer goes out as one write of 767 bytes.
inline bool CountShrinkBytes(Shrinker &s, int n) noexcept {
    s.ShrinkOutCount = static_cast<int16_t>(s.ShrinkOutCount + n);
    if (s.ShrinkOutCount < SHRINK_OUT_SIZE) return true;
    const bool written = FlushShrinkOut(s);
    s.ShrinkOutCount = 0;
    return written;
}

// The string of `prefix` followed by `ch` goes to the head of the free list,
// `next_free` (a table code), whose word is `link`; the head moves on.
// False when the head is no free code. On the table's areas and a head that
// need not be the Shrinker's own, for the fast loop's locals.
inline bool AddAtHead(uint8_t *parent_of, uint8_t *char_of, int16_t &next_free, int16_t link, uint16_t prefix,
                      uint8_t ch) noexcept {
    const int next = -link;
    if (next < FIRST_TABLE_CODE || next > TABLE_FULL) return false;  // the head was no free code
    SetParentWord(parent_of, next_free, static_cast<int16_t>(prefix));
    char_of[next_free - FIRST_TABLE_CODE] = ch;
    next_free = static_cast<int16_t>(next);
    return true;
}

// The new string, the previous one followed by the first byte of the one
// just written, goes to the head of the free list; `code` becomes the
// previous code. False when the head is no free code.
inline bool AddString(Shrinker &s, uint16_t code) noexcept {
    if (s.NextFree <= LAST_TABLE_CODE &&
        !AddAtHead(s.ParentOf, s.CharOf, s.NextFree, s.Parent(s.NextFree), s.PrevCode, s.FirstChar))
        return false;
    s.PrevCode = code;
    return true;
}

// One code, and the sub-code after an escape, through the byte-exact reader.
// *written: the bytes of the string put out, 0 for an escape.
[[nodiscard]] int16_t DecodeStep(Shrinker &s, uint32_t *written) noexcept;

// ---------------------------------------------------------------- fast loop
//
// While at least eight unread bytes remain in InputBuffer, codes are taken
// from a 64-bit local bit buffer, and each string goes straight to its place
// in the cache's History, the output kept in one run: copied from where the
// output last held it when its code's entry is current (a code read while
// free copies the string just written), else written last byte first along
// the chain, from the length its code was given. Each piece of 767 bytes
// that fills goes out from ShrinkOut, copied there as the byte-exact steps
// would have written it, and the piece begun is left there on return.
// Escapes and chains that do not match their length go to the byte-exact
// step instead, their bits left unread. Every bit the loop takes comes from
// bytes the byte-exact reader would take from the same buffer, so no refill
// falls inside the loop, and the writes happen in the same pieces and order.

// What the fast loop knows of the strings, kept beside the window: the past
// output, and for each table code where its string was last written. A
// code's entry counts only while Current: its string, and every code in its
// chain, stays the same until a partial clear frees codes (the next strings
// may then reuse a code in a chain). A clear that leaves no code above the
// head defined has kept every prefix of a code kept; any other clear drops
// all entries. The lengths outlive clears as hints, checked on every use.
// The byte-exact steps know nothing of it: the cache follows each of them
// (FollowStep).
// History holds the output from HistoryBase on, in one run, so that a
// string is copied from one place wherever it lies. When less than
// STRING_ROOM is left after the output, the last HISTORY_REACH bytes move
// to its start (SlideHistory): one move of 48 KiB per 64 KiB of output.
constexpr uint32_t HISTORY_SIZE = 131072;
constexpr uint32_t HISTORY_REACH = 49152;  // how far back History reaches at least, once it has moved
// Room kept after the output, more than any string: a byte-exact step, whose
// string is at most the stack's 8193 bytes and its first byte, may leave the
// output that far past the room looked at before it, and SlideHistory's move
// still reads inside History.
constexpr uint32_t STRING_ROOM = 16384;
static_assert(STRING_ROOM > STACK_EMPTY + 2 && HISTORY_REACH > SHRINK_OUT_SIZE &&
                  HISTORY_REACH + STRING_ROOM < HISTORY_SIZE,
              "a string and the piece it ends fit in History after a move");

struct StringCache {
    uint16_t Length[TABLE_CODES];          // length when added or last decoded
    uint64_t Where[TABLE_CODES];           // output offset of the string, when Current
    // A byte, not a bit, per table code: two entries are set for nearly every
    // code, and a byte's plain store does not wait on the last one to its byte.
    bool Current[TABLE_CODES];
    uint8_t History[HISTORY_SIZE + WIDE_COPY_OVERRUN];  // CopyWide may read past a string's end

    // The string written last.
    struct LastString {
        uint16_t Length = 1;    // its length
        uint64_t Pos = 0;       // where it begins
        bool Current = false;   // it is its code's string now, over defined codes
    };

    uint64_t Produced = 0;      // bytes put out so far
    uint64_t HistoryBase = 0;   // output offset of History[0]
    uint64_t KeptFrom = 0;      // History holds the output from here on (see FollowString); >= HistoryBase
    uint32_t Saved = 0;         // bytes of the piece in ShrinkOut already copied to History
    LastString Last;

    bool IsCurrent(int c) const noexcept { return Current[c - FIRST_TABLE_CODE]; }
    void SetWhere(int c, uint64_t where, bool current) noexcept {
        Where[c - FIRST_TABLE_CODE] = where;
        Current[c - FIRST_TABLE_CODE] = current;
    }
};

// Readies a new cache after the entry's first code, which put out one byte.
void StartStringCache(StringCache &cache, const Shrinker &s) noexcept;

// DecodeStep, with the cache following what it did.
[[nodiscard]] int16_t FollowStep(StringCache &cache, Shrinker &s) noexcept;

// The fast loop (shrink_fast.cpp).
[[nodiscard]] FastExit DecodeFast(StringCache &cache, Shrinker &s) noexcept;

}  // namespace shrink
}  // namespace torvask

#endif
