// Method 1, shrinking: the fast loop and its string cache (shrink.h), which
// the byte-exact decoder in shrink.cpp runs while the input buffer holds
// enough bytes.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "methods/shrink.h"
#include "stream/reader.h"
#include "stream/window.h"

namespace torvask {
namespace shrink {
namespace {

// Makes room after the output up to offset `end`: when less than
// STRING_ROOM is left, History keeps only its last HISTORY_REACH bytes.
void SlideHistory(StringCache &cache, uint64_t end) noexcept {
    if (end - cache.HistoryBase <= HISTORY_SIZE - STRING_ROOM) return;
    const uint64_t base = end - HISTORY_REACH;
    std::memmove(cache.History, cache.History + (base - cache.HistoryBase), HISTORY_REACH);
    cache.HistoryBase = base;
    cache.KeptFrom = std::max(cache.KeptFrom, base);
}

// Copies the bytes of ShrinkOut not yet in History there, up to `end`;
// ShrinkOut holds the piece that begins at output offset `piece_start`.
void SaveHeld(StringCache &cache, const Shrinker &s, uint64_t piece_start, uint32_t end) noexcept {
    SlideHistory(cache, piece_start + cache.Saved);
    uint8_t *const slot = cache.History + (piece_start - cache.HistoryBase);
    std::memcpy(slot + cache.Saved, s.ShrinkOut + cache.Saved, end - cache.Saved);
    cache.Saved = end;
}

// After a string of `length` bytes at output offset `pos`, of `code`, and
// the new string the table got at `head` (when the table had room); `last`
// (the cache's, or the fast loop's copy of it) becomes that string.
// `current`: the string written is its code's string now, over defined
// codes; a code read while free becomes so when it is the one that gets the
// new string.
void FollowAdd(StringCache &cache, StringCache::LastString &last, int head, uint16_t code, uint16_t length,
               uint64_t pos, bool current) noexcept {
    if (head <= LAST_TABLE_CODE) {
        // Written just now: the previous string, then this one's first byte.
        cache.Length[head - FIRST_TABLE_CODE] = static_cast<uint16_t>(last.Length + 1);
        cache.SetWhere(head, last.Pos, last.Current);
        if (head == code) current = last.Current;
    }
    last.Length = length;
    last.Pos = pos;
    last.Current = current;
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
            cache.KeptFrom = cache.Produced - static_cast<uint64_t>(s.ShrinkOutCount);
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
    FollowAdd(cache, cache.Last, head, code, static_cast<uint16_t>(written), pos, current);
}

// After a partial clear that found the table's head at `head`.
void FollowPartialClear(StringCache &cache, const Shrinker &s, int head) noexcept {
    if (NoneDefinedFrom(s, head)) {
        // Every defined code took part, so every prefix of a code kept was
        // kept: the strings of the codes kept stay as they were. A freed
        // code gets its entry anew when a string reuses it.
        if (s.PrevCode > LITERAL_LIMIT && s.Parent(s.PrevCode) < 0) cache.Last.Current = false;
    } else {
        // Freed codes may lie in the chains of codes above the head.
        std::memset(cache.Current, 0, sizeof cache.Current);
        cache.Last.Current = false;
    }
}

// Writes the string of table code `code` at `at`, ending before `at + room`;
// its length, or 0 when the step must decode the code instead. The string
// written last, of `prev_code`, began with `first_char` and had
// `prev_length` bytes.
int PlaceString(const Shrinker &s, const StringCache &cache, int code, uint16_t prev_code, uint8_t first_char,
                uint16_t prev_length, uint8_t *at, int room) noexcept {
    const uint8_t *const parents = s.ParentOf;
    const uint8_t *const chars = s.CharOf;
    const int16_t parent = ParentWord(parents, code);
    int length, c = code;
    uint8_t *end;
    if (parent >= 0) {
        length = cache.Length[code - FIRST_TABLE_CODE];
        if (length < 1 || length > room) return 0;
        end = at + length;
    } else {
        // Still free: the previous string and its own first byte.
        length = prev_length + 1;
        if (length > room) return 0;
        end = at + length - 1;
        *end = first_char;
        c = prev_code;
    }
    // Along the chain by table index (code - 257), so that each step is one
    // load from the word array.
    uint8_t *p = end;
    ptrdiff_t i = c - FIRST_TABLE_CODE;
    while (static_cast<size_t>(i) < TABLE_CODES) {
        if (p == at + 1) return 0;  // the chain is longer than the length says
        *--p = chars[i];
        i = ParentWord(parents, static_cast<int>(i) + FIRST_TABLE_CODE) - FIRST_TABLE_CODE;
    }
    c = static_cast<int>(i + FIRST_TABLE_CODE);
    if (p != at + 1 || static_cast<unsigned>(c) > static_cast<unsigned>(LITERAL_LIMIT)) return 0;
    *at = static_cast<uint8_t>(c);
    return length;
}

}  // namespace

void StartStringCache(StringCache &cache, const Shrinker &s) noexcept {
    std::memset(cache.Length, 0, sizeof cache.Length);
    std::memset(cache.Current, 0, sizeof cache.Current);
    // A table code is still free then, so strings made from it do not
    // count as current.
    cache.Produced = 1;
    cache.Last.Current = s.PrevCode <= LITERAL_LIMIT;
}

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

// A code takes at most MAX_CODE_SIZE bits; a load leaves more.
static_assert(MAX_CODE_SIZE <= WORD_LOAD_MIN_BITS, "a code fits in one load");

// Decodes codes from a local bit buffer, each string written straight into
// ShrinkOut.
//
// Entry assumptions:
//   - the cache follows every step taken so far (StartStringCache, then
//     FollowStep for each byte-exact step);
//   - the reader holds no more than a byte-exact read leaves (< 32 bits);
//   - ShrinkOut holds fewer than SHRINK_OUT_SIZE bytes.
// On return:
//   - the reader stands after the last code taken (GiveBackBits); ShrinkOut,
//     the table, BitsLeft and the cache as after the same byte-exact steps;
//   - HandOver: the next code is the byte-exact step's (an escape, a string
//     the cache cannot place, or too few bits left in the entry or bytes in
//     InputBuffer);
//   - WriteError: a full ShrinkOut could not be written;
//   - BadData: the table's head is no free code.
FastExit DecodeFast(StringCache &cache, Shrinker &s) noexcept {
    Extraction &x = s.x;
    const uint8_t *in, *in_end;
    uint64_t bits;
    unsigned count;
    StartWordReads(x, in, in_end, bits, count);
    const unsigned size = s.CodeSize;  // escapes, the only widenings, leave the loop
    const uint64_t mask = BitMask[size];
    assert(count < 32 && size <= MAX_CODE_SIZE && s.ShrinkOutCount < SHRINK_OUT_SIZE);
    FastExit exit = FastExit::HandOver;

    // The piece begun goes to History first: the strings go on after it there.
    SaveHeld(cache, s, cache.Produced - static_cast<uint64_t>(s.ShrinkOutCount),
             static_cast<uint32_t>(s.ShrinkOutCount));

    // The state that every code changes, in locals until the loop ends: the
    // strings are stored through byte pointers, which as far as the compiler
    // knows may point at the Shrinker's or the cache's fields, so that these
    // would be loaded again after every string and stored back before the next.
    uint8_t *const parent_of = s.ParentOf;
    uint8_t *const char_of = s.CharOf;
    uint8_t *const history = cache.History;
    int held = s.ShrinkOutCount;
    int16_t next_free = s.NextFree;
    uint16_t prev_code = s.PrevCode;
    uint8_t first_char = s.FirstChar;
    int64_t bits_left = s.BitsLeft;
    uint64_t produced = cache.Produced;
    uint64_t piece_start = produced - static_cast<uint64_t>(held);
    uint64_t base = cache.HistoryBase;
    uint64_t kept_from = cache.KeptFrom;
    StringCache::LastString last = cache.Last;
    // The word of the free list's head, read as soon as the head is known: the
    // head after it comes from this word, and a load issued a string ahead is
    // done by the time it is needed, whatever branches the string took.
    int16_t head_link = next_free <= LAST_TABLE_CODE ? ParentWord(parent_of, next_free) : 0;

    while (bits_left >= static_cast<int64_t>(size)) {
        if (count < size) {
            if (!WordAvailable(in, in_end)) break;
            LoadWord(in, bits, count);
        }
        const int code = static_cast<int>(bits & mask);
        const uint64_t pos = produced;
        if (pos - base > HISTORY_SIZE - STRING_ROOM) {
            SlideHistory(cache, pos);
            base = cache.HistoryBase;
            kept_from = cache.KeptFrom;
        }
        uint8_t *const at = history + (pos - base);
        const int room = static_cast<int>(HISTORY_SIZE - (pos - base));
        int length = 1;
        bool current = true;
        // Strings are copied from History where it still holds them: from
        // kept_from on, at their offset less base.
        if (code < LITERAL_LIMIT) {
            *at = static_cast<uint8_t>(code);
        } else if (code == SHRINK_ESCAPE) {
            break;
        } else if (ParentWord(parent_of, code) >= 0) {
            const uint8_t *from = nullptr;
            if (cache.IsCurrent(code)) {
                length = cache.Length[code - FIRST_TABLE_CODE];
                if (length > room) break;
                const uint64_t where = cache.Where[code - FIRST_TABLE_CODE];
                if (where >= kept_from) from = history + (where - base);
            }
            if (from != nullptr) {
                CopyWide(at, from, static_cast<uint32_t>(length));
            } else if ((length = PlaceString(s, cache, code, prev_code, first_char, last.Length, at, room)) == 0) {
                break;
            }
            cache.SetWhere(code, pos, true);
        } else {
            // Still free: the previous code's string and its first byte. The
            // string just written is that string while it is current.
            length = last.Length + 1;
            if (length > room) break;
            if (last.Current && last.Pos >= kept_from) {
                CopyWide(at, history + (last.Pos - base), last.Length);
                at[last.Length] = first_char;
            } else if ((length = PlaceString(s, cache, code, prev_code, first_char, last.Length, at, room)) == 0) {
                break;
            }
            current = false;  // unless it gets the new string
        }
        bits >>= size;
        count -= size;
        bits_left -= size;
        first_char = *at;
        produced += static_cast<uint64_t>(length);
        held += length;
        bool written = true;
        while (held >= SHRINK_OUT_SIZE && written) {
            // A piece is full: out from ShrinkOut, as the byte-exact steps write it.
            std::memcpy(s.ShrinkOut, history + (piece_start - base), SHRINK_OUT_SIZE);
            written = FlushWindowPart(x, OUT_OFFSET, SHRINK_OUT_SIZE);
            piece_start += SHRINK_OUT_SIZE;
            held -= SHRINK_OUT_SIZE;
        }
        if (!written) {
            exit = FastExit::WriteError;
            break;
        }
        const int16_t head = next_free;
        if (head <= LAST_TABLE_CODE) {
            if (!AddAtHead(parent_of, char_of, next_free, head_link, prev_code, first_char)) {
                exit = FastExit::BadData;
                break;
            }
            if (next_free <= LAST_TABLE_CODE) head_link = ParentWord(parent_of, next_free);
        }
        prev_code = static_cast<uint16_t>(code);
        FollowAdd(cache, last, head, static_cast<uint16_t>(code), static_cast<uint16_t>(length), pos, current);
    }
    // The piece begun goes back to ShrinkOut, where the byte-exact steps go on with it.
    std::memcpy(s.ShrinkOut, history + (piece_start - base), static_cast<size_t>(held));
    cache.Saved = static_cast<uint32_t>(held);
    s.ShrinkOutCount = static_cast<int16_t>(held);
    s.NextFree = next_free;
    s.PrevCode = prev_code;
    s.FirstChar = first_char;
    s.BitsLeft = bits_left;
    cache.Produced = produced;
    cache.Last = last;
    GiveBackBits(x, in, bits, count);
    return exit;
}

}  // namespace shrink
}  // namespace torvask
