// Method 1, shrinking: dynamic LZW with codes of 9 to 13 bits, widened only
// when the stream says so, and a table that is never reset but thinned by a
// partial clear. The table, the reversal stack and a small output buffer are
// cut from the extraction's 32768-byte window; output goes out through the
// window's flush in pieces of 767 bytes.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "methods/decoders.h"
#include "methods/fast_loops.h"
#include "stream/reader.h"
#include "stream/window.h"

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
    return FlushWindowPart(s.x, OUT_OFFSET, static_cast<uint32_t>(s.ShrinkOutCount));
}

// Counts `n` bytes just placed in ShrinkOut (they must end at or before its
// end); a full buffer goes out as one write of 767 bytes.
bool CountShrinkBytes(Shrinker &s, int n) noexcept {
    s.ShrinkOutCount = static_cast<int16_t>(s.ShrinkOutCount + n);
    if (s.ShrinkOutCount < SHRINK_OUT_SIZE) return true;
    const bool written = FlushShrinkOut(s);
    s.ShrinkOutCount = 0;
    return written;
}

bool PutShrinkByte(Shrinker &s, uint8_t b) noexcept {
    s.ShrinkOut[s.ShrinkOutCount] = b;
    return CountShrinkBytes(s, 1);
}

// The bytes one at a time through PutShrinkByte would give the same writes.
bool PutShrinkBytes(Shrinker &s, const uint8_t *from, int n) noexcept {
    while (n > 0) {
        const int run = std::min(n, SHRINK_OUT_SIZE - s.ShrinkOutCount);
        std::memcpy(s.ShrinkOut + s.ShrinkOutCount, from, static_cast<size_t>(run));
        from += run;
        n -= run;
        if (!CountShrinkBytes(s, run)) return false;
    }
    return true;
}

// Frees every code below NextFree that is no prefix of another code below
// NextFree; the freed codes go ahead of the old free list, ascending. False
// when a code below NextFree has a prefix outside the table, which only a
// corrupt stream makes (a free code taken as a prefix, say: its link, read
// as a prefix, lies beyond 8192).
//
// The prefixes are marked in the stack's area, one byte for each code value
// 0..8192: the stack is empty between codes, and apart from the table the
// marks leave nothing behind, as if bit 15 of each ParentOf word had been
// the mark. That mark is cleared on every prefix, so a free code above
// NextFree that a corrupt stream made a prefix stops counting as free.
bool ShrinkPartialClear(Shrinker &s) noexcept {
    const int last = s.NextFree - 1;
    uint8_t *const is_prefix = s.ShrinkStack;
    std::memset(is_prefix, 0, STACK_EMPTY + 1);
    for (int c = FIRST_TABLE_CODE; c <= last; ++c) {
        const int p = static_cast<uint16_t>(s.Parent(c)) & ~PREFIX_MARK;
        if (p > LAST_TABLE_CODE) return false;
        is_prefix[p] = 1;
    }
    // Below NextFree every word is now known to be a prefix or a literal.
    for (int c = last + 1; c <= LAST_TABLE_CODE; ++c) {
        if (is_prefix[c] && s.Parent(c) < 0)
            s.SetParent(c, static_cast<int16_t>(static_cast<uint16_t>(s.Parent(c)) & ~PREFIX_MARK));
    }

    // Link the codes that are no prefix into the free list, lowest first,
    // ending on the old head. A clear that frees nothing leaves the list as
    // it was. Without a branch on the (unpredictable) marks, which measures
    // faster: a code kept writes its link to a spare word instead.
    uint8_t head[2] = {}, spare[2];
    uintptr_t link = reinterpret_cast<uintptr_t>(head);  // the word that takes the next freed code, negated
    const uintptr_t away = reinterpret_cast<uintptr_t>(spare);
    for (int c = FIRST_TABLE_CODE; c <= last; ++c) {
        const uintptr_t freed = uintptr_t{0} - (is_prefix[c] == 0);  // all ones or none
        const int16_t v = static_cast<int16_t>(-c);
        std::memcpy(reinterpret_cast<uint8_t *>((link & freed) | (away & ~freed)), &v, sizeof v);
        const uintptr_t word = reinterpret_cast<uintptr_t>(s.ParentOf + 2 * (c - FIRST_TABLE_CODE));
        link = (word & freed) | (link & ~freed);
    }
    if (link != reinterpret_cast<uintptr_t>(head)) {
        int16_t first;
        std::memcpy(&first, head, sizeof first);
        s.NextFree = static_cast<int16_t>(-first);
        const int16_t end = static_cast<int16_t>(-(last + 1));
        std::memcpy(reinterpret_cast<uint8_t *>(link), &end, sizeof end);
    }
    return true;
}

// The new string, the previous one followed by the first byte of the one
// just written, goes to the head of the free list; `code` becomes the
// previous code. False when the head is no free code.
bool AddString(Shrinker &s, uint16_t code) noexcept {
    if (s.NextFree <= LAST_TABLE_CODE) {
        const int c = s.NextFree;
        const int next = -s.Parent(c);
        if (next < FIRST_TABLE_CODE || next > TABLE_FULL) return false;  // c was no free code
        s.NextFree = static_cast<int16_t>(next);
        s.SetParent(c, static_cast<int16_t>(s.PrevCode));
        s.Char(c) = s.FirstChar;
    }
    s.PrevCode = code;
    return true;
}

uint16_t ReadCode(Extraction &x, unsigned size) noexcept { return static_cast<uint16_t>(ReadBits(x, size)); }

// The sub-code after an escape: widen the codes, or clear part of the table.
int16_t DecodeEscape(Shrinker &s) noexcept {
    // The sub-code follows at the same width, even past the entry's end.
    const uint16_t sub = ReadCode(s.x, s.CodeSize);
    s.BitsLeft -= s.CodeSize;
    if (sub == SUBCODE_WIDEN) return ++s.CodeSize > MAX_CODE_SIZE ? UZ_BAD_DATA : UZ_OK;
    if (sub != SUBCODE_PARTIAL_CLEAR) return UZ_BAD_DATA;
    return ShrinkPartialClear(s) ? UZ_OK : UZ_BAD_DATA;
}

// Writes the string of table code `code`: the chain walked onto the stack,
// then put out first byte first. A code still free stands for the previous
// string and its own first byte (the string that this very code is about to
// get). Its length in *length.
int16_t WriteTableString(Shrinker &s, uint16_t code, uint32_t *length) noexcept {
    int16_t top = STACK_EMPTY;
    int c = code;
    if (s.Parent(code) < 0) {
        s.ShrinkStack[top--] = s.FirstChar;
        c = s.PrevCode;
    }
    // A chain that loops or runs past the table is corrupt; a sound one fits
    // on the stack with room to spare.
    while (c > LITERAL_LIMIT) {
        if (c > LAST_TABLE_CODE || top < 0) return UZ_BAD_DATA;
        s.ShrinkStack[top--] = s.Char(c);
        c = s.Parent(c);
    }
    if (c < 0) return UZ_BAD_DATA;  // walked into a free code's link
    s.FirstChar = static_cast<uint8_t>(c);
    if (!PutShrinkByte(s, s.FirstChar)) return UZ_WRITE_ERROR;
    const int stacked = STACK_EMPTY - top;
    if (!PutShrinkBytes(s, s.ShrinkStack + top + 1, stacked)) return UZ_WRITE_ERROR;
    *length = 1u + static_cast<uint32_t>(stacked);
    return UZ_OK;
}

// One code, and the sub-code after an escape, through the byte-exact reader.
// *written: the bytes of the string put out, 0 for an escape.
int16_t DecodeStep(Shrinker &s, uint32_t *written) noexcept {
    *written = 0;
    const uint16_t code = ReadCode(s.x, s.CodeSize);
    s.BitsLeft -= s.CodeSize;
    if (code == SHRINK_ESCAPE) return DecodeEscape(s);

    uint32_t length = 1;
    if (code < LITERAL_LIMIT) {
        s.FirstChar = static_cast<uint8_t>(code);
        if (!PutShrinkByte(s, s.FirstChar)) return UZ_WRITE_ERROR;
    } else {
        const int16_t r = WriteTableString(s, code, &length);
        if (r != UZ_OK) return r;
    }
    *written = length;
    return AddString(s, code) ? UZ_OK : UZ_BAD_DATA;
}

// ---------------------------------------------------------------- fast loop
//
// While at least eight unread bytes remain in InputBuffer, codes are taken
// from a 64-bit local bit buffer, and each string goes straight to its place
// in ShrinkOut: copied from where the output last held it when its code's
// entry is current (a code read while free copies the string just written),
// else written last byte first along the chain, from the length its code
// was given. Escapes, strings that would cross the end of ShrinkOut and
// chains that do not match their length go to the byte-exact step instead,
// their bits left unread. Every bit the loop takes comes from bytes the
// byte-exact reader would take from the same buffer, so no refill falls
// inside the loop, and the writes happen in the same pieces and order.

// What the fast loop knows of the strings, kept beside the window: the past
// output, and for each table code where its string was last written. A
// code's entry counts only while Current: its string, and every code in its
// chain, stays the same until a partial clear frees codes (the next strings
// may then reuse a code in a chain). A clear that leaves no code above the
// head defined has kept every prefix of a code kept; any other clear drops
// all entries. The lengths outlive clears as hints, checked on every use.
// The byte-exact steps know nothing of it: the cache follows each of them
// (FollowStep).
constexpr uint32_t HISTORY_PIECES = 64;                                // pieces of past output kept
constexpr uint32_t HISTORY_SIZE = HISTORY_PIECES * SHRINK_OUT_SIZE;   // piece k at (k % 64) * 767
// How far back History reaches: the slot of the piece in ShrinkOut takes its
// bytes before the piece is full, so the piece 64 back is gone by then.
constexpr uint32_t HISTORY_REACH = (HISTORY_PIECES - 1) * SHRINK_OUT_SIZE;

struct StringCache {
    uint16_t Length[TABLE_CODES];          // length when added or last decoded
    uint64_t Where[TABLE_CODES];           // output offset of the string, when Current
    uint8_t Current[TABLE_CODES / 8];      // one bit per table code
    uint8_t History[HISTORY_SIZE + WIDE_COPY_OVERRUN];  // CopyWide may read past a string's end

    uint64_t Produced = 0;      // bytes put out so far
    uint64_t Lost = 0;          // output below this offset is not in History (see FollowString)
    uint32_t Saved = 0;         // bytes of the piece in ShrinkOut already copied to History
    uint16_t PrevLength = 1;    // the length of the string written last
    uint64_t PrevPos = 0;       // where it begins
    bool PrevCurrent = false;   // it is its code's string now, over defined codes

    bool IsCurrent(int c) const noexcept {
        const unsigned i = static_cast<unsigned>(c - FIRST_TABLE_CODE);
        return (Current[i >> 3] >> (i & 7)) & 1;
    }
    void SetWhere(int c, uint64_t where, bool current) noexcept {
        const unsigned i = static_cast<unsigned>(c - FIRST_TABLE_CODE);
        Where[i] = where;
        Current[i >> 3] = static_cast<uint8_t>((Current[i >> 3] & ~(1u << (i & 7))) | (unsigned{current} << (i & 7)));
    }
};
static_assert(TABLE_CODES % 8 == 0, "whole bytes of bits");

// Copies the bytes of ShrinkOut not yet in History there, up to `end`;
// ShrinkOut holds the piece that begins at output offset `piece_start`.
void SaveHeld(StringCache &cache, const Shrinker &s, uint64_t piece_start, uint32_t end) noexcept {
    const uint64_t piece = piece_start / SHRINK_OUT_SIZE;
    uint8_t *const slot = cache.History + piece % HISTORY_PIECES * SHRINK_OUT_SIZE;
    std::memcpy(slot + cache.Saved, s.ShrinkOut + cache.Saved, end - cache.Saved);
    cache.Saved = end;
}

// After a string of `length` bytes at output offset `pos`, of `code`, and
// the new string the table got at `head` (when the table had room).
// `current`: the string written is its code's string now, over defined
// codes; a code read while free becomes so when it is the one that gets the
// new string.
void FollowAdd(StringCache &cache, int head, uint16_t code, uint16_t length, uint64_t pos, bool current) noexcept {
    if (head <= LAST_TABLE_CODE) {
        // Written just now: the previous string, then this one's first byte.
        cache.Length[head - FIRST_TABLE_CODE] = static_cast<uint16_t>(cache.PrevLength + 1);
        cache.SetWhere(head, cache.PrevPos, cache.PrevCurrent);
        if (head == code) current = cache.PrevCurrent;
    }
    cache.PrevLength = length;
    cache.PrevPos = pos;
    cache.PrevCurrent = current;
}

// True when no table code from `first` on is defined.
bool NoneDefinedFrom(const Shrinker &s, int first) noexcept {
    for (int c = first; c <= LAST_TABLE_CODE; ++c)
        if (s.Parent(c) >= 0) return false;
    return true;
}

// After a byte-exact step that put out `written` bytes of the string of
// s.PrevCode, with the table's head at `head` before it.
void FollowString(StringCache &cache, const Shrinker &s, int head, uint32_t written) noexcept {
    const uint16_t code = s.PrevCode;
    const uint64_t pos = cache.Produced;
    const uint32_t held = static_cast<uint32_t>(pos % SHRINK_OUT_SIZE);  // ShrinkOutCount before the step
    cache.Produced += written;
    if (held + written >= SHRINK_OUT_SIZE) {
        // The piece was completed and written. Its bytes before the string
        // were saved; the string's own still stand in ShrinkOut unless the
        // bytes after the write went past them (a string longer than the
        // rest of the piece and more), and then History misses them.
        const uint32_t after = held + written - SHRINK_OUT_SIZE;
        if (after <= held) {
            SaveHeld(cache, s, pos - held, SHRINK_OUT_SIZE);
        } else {
            cache.Lost = cache.Produced - static_cast<uint64_t>(s.ShrinkOutCount);
        }
        cache.Saved = 0;
    }
    bool current = true;
    if (code > LITERAL_LIMIT) {
        const bool added = head <= LAST_TABLE_CODE;
        const bool defined_before = s.Parent(code) >= 0 && !(added && code == head);
        if (defined_before) {
            cache.Length[code - FIRST_TABLE_CODE] = static_cast<uint16_t>(written);  // what its chain gives now
            cache.SetWhere(code, pos, true);
        }
        current = defined_before;
    }
    FollowAdd(cache, head, code, static_cast<uint16_t>(written), pos, current);
}

// After a partial clear that found the table's head at `head`.
void FollowPartialClear(StringCache &cache, const Shrinker &s, int head) noexcept {
    if (NoneDefinedFrom(s, head)) {
        // Every defined code took part, so every prefix of a code kept was
        // kept: the strings of the codes kept stay as they were. A freed
        // code gets its entry anew when a string reuses it.
        if (s.PrevCode > LITERAL_LIMIT && s.Parent(s.PrevCode) < 0) cache.PrevCurrent = false;
    } else {
        // Freed codes may lie in the chains of codes above the head.
        std::memset(cache.Current, 0, sizeof cache.Current);
        cache.PrevCurrent = false;
    }
}

// The byte-exact step, with the cache following what it did.
int16_t FollowStep(StringCache &cache, Shrinker &s) noexcept {
    const int head = s.NextFree;
    const unsigned size = s.CodeSize;
    // A step that completes the piece writes it and then reuses ShrinkOut.
    SaveHeld(cache, s, cache.Produced - static_cast<uint64_t>(s.ShrinkOutCount),
             static_cast<uint32_t>(s.ShrinkOutCount));
    uint32_t written;
    const int16_t result = DecodeStep(s, &written);
    if (result != UZ_OK) return result;
    if (written > 0)
        FollowString(cache, s, head, written);
    else if (s.CodeSize == size)
        FollowPartialClear(cache, s, head);
    return UZ_OK;
}

// Writes the string of table code `code` at `at`, ending before `at + room`;
// its length, or 0 when the step must decode the code instead.
int PlaceString(const Shrinker &s, const StringCache &cache, int code, uint8_t *at, int room) noexcept {
    const uint8_t *const parents = s.ParentOf;
    const uint8_t *const chars = s.CharOf;
    int16_t parent;
    std::memcpy(&parent, parents + 2 * (code - FIRST_TABLE_CODE), sizeof parent);
    int length, c = code;
    uint8_t *end;
    if (parent >= 0) {
        length = cache.Length[code - FIRST_TABLE_CODE];
        if (length < 1 || length > room) return 0;
        end = at + length;
    } else {
        // Still free: the previous string and its own first byte.
        length = cache.PrevLength + 1;
        if (length > room) return 0;
        end = at + length - 1;
        *end = s.FirstChar;
        c = s.PrevCode;
    }
    // Along the chain by table index (code - 257), so that each step is one
    // load from the word array.
    uint8_t *p = end;
    ptrdiff_t i = c - FIRST_TABLE_CODE;
    while (static_cast<size_t>(i) < TABLE_CODES) {
        if (p == at + 1) return 0;  // the chain is longer than the length says
        *--p = chars[i];
        int16_t next;
        std::memcpy(&next, parents + 2 * i, sizeof next);
        i = next - FIRST_TABLE_CODE;
    }
    c = static_cast<int>(i + FIRST_TABLE_CODE);
    if (p != at + 1 || static_cast<unsigned>(c) > static_cast<unsigned>(LITERAL_LIMIT)) return 0;
    *at = static_cast<uint8_t>(c);
    return length;
}

// Where the `length` bytes put out from offset `from` on still are, in one
// piece: in ShrinkOut, or in the history of full pieces. Null when they are
// no longer kept or lie across the two or across the history's end.
const uint8_t *PastOutput(const StringCache &cache, const Shrinker &s, uint64_t from, int length) noexcept {
    const uint64_t held_from = cache.Produced - static_cast<uint64_t>(s.ShrinkOutCount);
    if (from >= held_from) return s.ShrinkOut + (from - held_from);
    if (from + static_cast<uint64_t>(length) > held_from || held_from - from > HISTORY_REACH || from < cache.Lost)
        return nullptr;
    const uint32_t at = static_cast<uint32_t>(from % HISTORY_SIZE);
    return at + static_cast<uint32_t>(length) <= HISTORY_SIZE ? cache.History + at : nullptr;
}

// Decodes codes while the fast loop may; UZ_OK when it hands over to the
// byte-exact step, with the reader as that step would have left it.
int16_t DecodeFast(StringCache &cache, Shrinker &s) noexcept {
    Extraction &x = s.x;
    const uint8_t *in, *in_end;
    uint64_t bits;
    unsigned count;
    StartWordReads(x, in, in_end, bits, count);
    const unsigned size = s.CodeSize;  // escapes, the only widenings, leave the loop
    const uint64_t mask = BitMask[size];
    int16_t result = UZ_OK;

    while (s.BitsLeft >= static_cast<int64_t>(size)) {
        if (count < size) {
            if (!WordAvailable(in, in_end)) break;
            LoadWord(in, bits, count);
        }
        const int code = static_cast<int>(bits & mask);
        const uint64_t pos = cache.Produced;
        uint8_t *const at = s.ShrinkOut + s.ShrinkOutCount;
        const int room = SHRINK_OUT_SIZE - s.ShrinkOutCount;
        int length = 1;
        bool current = true;
        if (code < LITERAL_LIMIT) {
            *at = static_cast<uint8_t>(code);
        } else if (code == SHRINK_ESCAPE) {
            break;
        } else if (s.Parent(code) >= 0) {
            const uint8_t *from = nullptr;
            if (cache.IsCurrent(code)) {
                length = cache.Length[code - FIRST_TABLE_CODE];
                if (length > room) break;
                from = PastOutput(cache, s, cache.Where[code - FIRST_TABLE_CODE], length);
            }
            if (from != nullptr) {
                CopyWide(at, from, static_cast<uint32_t>(length));
            } else if ((length = PlaceString(s, cache, code, at, room)) == 0) {
                break;
            }
            cache.SetWhere(code, pos, true);
        } else {
            // Still free: the previous code's string and its first byte. The
            // string just written is that string while it is current.
            length = cache.PrevLength + 1;
            if (length > room) break;
            const uint8_t *from = cache.PrevCurrent ? PastOutput(cache, s, cache.PrevPos, cache.PrevLength) : nullptr;
            if (from != nullptr) {
                CopyWide(at, from, cache.PrevLength);
                at[cache.PrevLength] = s.FirstChar;
            } else if ((length = PlaceString(s, cache, code, at, room)) == 0) {
                break;
            }
            current = false;  // unless it gets the new string
        }
        bits >>= size;
        count -= size;
        s.BitsLeft -= size;
        s.FirstChar = *at;
        if (length == room) {
            SaveHeld(cache, s, pos - static_cast<uint64_t>(s.ShrinkOutCount), SHRINK_OUT_SIZE);  // the piece goes out now
            cache.Saved = 0;
        }
        cache.Produced += static_cast<uint64_t>(length);
        if (!CountShrinkBytes(s, length)) {
            result = UZ_WRITE_ERROR;
            break;
        }
        const int head = s.NextFree;
        if (!AddString(s, static_cast<uint16_t>(code))) {
            result = UZ_BAD_DATA;
            break;
        }
        FollowAdd(cache, head, static_cast<uint16_t>(code), static_cast<uint16_t>(length), pos, current);
    }
    GiveBackBits(x, in, bits, count);
    return result;
}

}  // namespace

int16_t ShrinkDecode(Extraction &x) noexcept {
    // The stream has no end code: without the compressed size it cannot stop.
    if (x.InputTotal == SIZE_FOLLOWS_DATA) return UZ_UNSUPPORTED;

    ResetInput(x);
    ResetWindow(x);
    Shrinker s(x);
    for (int c = FIRST_TABLE_CODE; c <= LAST_TABLE_CODE; ++c) s.SetParent(c, static_cast<int16_t>(-(c + 1)));

    // The fast loop's cache; without memory for it only the byte-exact steps run.
    std::unique_ptr<StringCache> cache;
    if (FastDecoding()) {
        cache.reset(new (std::nothrow) StringCache);
        if (cache) {
            std::memset(cache->Length, 0, sizeof cache->Length);
            std::memset(cache->Current, 0, sizeof cache->Current);
        }
    }

    // The first code stands for a byte whatever its value, and adds no string.
    s.PrevCode = ReadCode(x, FIRST_CODE_SIZE);
    s.FirstChar = static_cast<uint8_t>(s.PrevCode);
    if (!PutShrinkByte(s, s.FirstChar)) return UZ_WRITE_ERROR;
    if (cache) {
        // A table code is still free then, so strings made from it do not
        // count as current.
        cache->Produced = 1;
        cache->PrevCurrent = s.PrevCode <= LITERAL_LIMIT;
    }

    // The size field is an unsigned 32-bit count: in 64 bits every one fits.
    s.BitsLeft = int64_t{x.InputTotal} * 8 - FIRST_CODE_SIZE;

    while (!x.Cancelled && s.BitsLeft >= static_cast<int64_t>(s.CodeSize)) {
        // The archive ended before the entry's compressed size was used up:
        // the reader now hands out old bytes, and a header that claims up to
        // 4 GiB would have them decoded, and written, for minutes.
        if (x.InputEnded) return UZ_READ_ERROR;
        int16_t result;
        if (cache) {
            // Refills, and so Cancelled and InputEnded, stay with the step.
            result = DecodeFast(*cache, s);
            if (result != UZ_OK) return result;
            if (s.BitsLeft < static_cast<int64_t>(s.CodeSize)) break;
            result = FollowStep(*cache, s);
        } else {
            uint32_t written;
            result = DecodeStep(s, &written);
        }
        if (result != UZ_OK) return result;
    }

    if (x.Cancelled) return UZ_CANCELLED;
    return FlushShrinkOut(s) ? UZ_OK : UZ_WRITE_ERROR;
}

}  // namespace torvask
