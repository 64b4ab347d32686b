// Method 1, shrinking: dynamic LZW with codes of 9 to 13 bits, widened only
// when the stream says so, and a table that is never reset but thinned by a
// partial clear. The table, the reversal stack and a small output buffer are
// cut from the extraction's 32768-byte window; output goes out through the
// window's flush in pieces of 767 bytes. This file holds the byte-exact
// decoder; its fast loop is in shrink_fast.cpp.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "methods/decoders.h"
#include "methods/fast_loops.h"
#include "methods/shrink.h"
#include "stream/reader.h"
#include "stream/window.h"

namespace torvask {
namespace shrink {
namespace {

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
    // Taken into locals: the byte stores below could otherwise be the
    // Shrinker's own fields, and the pointers would be loaded again each time.
    uint8_t *const is_prefix = s.ShrinkStack;
    uint8_t *const parents = s.ParentOf;
    const auto parent = [parents](int c) noexcept { return ParentWord(parents, c); };
    const auto set_parent = [parents](int c, int16_t v) noexcept { SetParentWord(parents, c, v); };
    std::memset(is_prefix, 0, STACK_EMPTY + 1);
    // Four words at a time, their mark bits dropped at once. A prefix (15
    // bits) is past 8192 exactly when adding 0x5FFF (0x8000 - 8193) carries
    // into its bit 15, and no sum carries into the next word.
    int c = FIRST_TABLE_CODE;
    for (; c + 3 <= last; c += 4) {
        const uint64_t words = Load64(parents + 2 * (c - FIRST_TABLE_CODE)) & 0x7FFF7FFF7FFF7FFF;
        if ((words + 0x5FFF5FFF5FFF5FFF) & 0x8000800080008000) return false;
        is_prefix[words & 0xFFFF] = 1;
        is_prefix[(words >> 16) & 0xFFFF] = 1;
        is_prefix[(words >> 32) & 0xFFFF] = 1;
        is_prefix[words >> 48] = 1;
    }
    for (; c <= last; ++c) {
        const int p = static_cast<uint16_t>(parent(c)) & ~PREFIX_MARK;
        if (p > LAST_TABLE_CODE) return false;
        is_prefix[p] = 1;
    }
    // Below NextFree every word is now known to be a prefix or a literal.
    for (int c = last + 1; c <= LAST_TABLE_CODE; ++c) {
        if (is_prefix[c] && parent(c) < 0)
            set_parent(c, static_cast<int16_t>(static_cast<uint16_t>(parent(c)) & ~PREFIX_MARK));
    }

    // Link the codes that are no prefix into the free list, lowest first,
    // ending on the old head. A clear that frees nothing leaves the list as
    // it was. Sixty-four codes at a time: a mask of those freed, made
    // without a branch on the (unpredictable) marks, then a link for each
    // bit set in it. Within the marked area (codes 0..8192, each mark 0 or
    // 1) eight marks become eight bits at once: flipped, each mark's bit is
    // carried by the multiplication to bit 56 + its place, with no carry
    // between them.
    int first = -1, previous = -1;  // the first and the latest code freed; -1: none yet
    for (int base = FIRST_TABLE_CODE; base <= last; base += 64) {
        const int n = std::min(64, last - base + 1);
        uint64_t freed = 0;
        if (base + 64 <= STACK_EMPTY + 1) {
            for (int k = 0; k < 64; k += 8) {
                const uint64_t marks = Load64(is_prefix + base + k) ^ 0x0101010101010101;
                freed |= (marks * 0x0102040810204080 >> 56) << k;
            }
            if (n < 64) freed &= (uint64_t{1} << n) - 1;
        } else {
            for (int i = 0; i < n; ++i) freed |= uint64_t{is_prefix[base + i] == 0} << i;
        }
        while (freed != 0) {
            const int c = base + __builtin_ctzll(freed);
            freed &= freed - 1;
            if (previous < 0) {
                first = c;
            } else {
                set_parent(previous, static_cast<int16_t>(-c));
            }
            previous = c;
        }
    }
    if (previous >= 0) {
        s.NextFree = static_cast<int16_t>(first);
        set_parent(previous, static_cast<int16_t>(-(last + 1)));
    }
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

}  // namespace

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

}  // namespace shrink

int16_t ShrinkDecode(Extraction &x) noexcept {
    using namespace shrink;
    // The stream has no end code: without the compressed size it cannot stop.
    if (x.InputTotal == SIZE_FOLLOWS_DATA) return UZ_UNSUPPORTED;

    ResetInput(x);
    ClearWindow(x);
    Shrinker s(x);
    for (int c = FIRST_TABLE_CODE; c <= LAST_TABLE_CODE; ++c) s.SetParent(c, static_cast<int16_t>(-(c + 1)));

    // The 767-byte pieces go out in large writes.
    const GatheredWrites gathered(x);

    // The fast loop's cache; without memory for it only the byte-exact steps run.
    std::unique_ptr<StringCache> cache;
    if (FastDecoding()) cache.reset(new (std::nothrow) StringCache);

    // The first code stands for a byte whatever its value, and adds no string.
    s.PrevCode = ReadCode(x, FIRST_CODE_SIZE);
    s.FirstChar = static_cast<uint8_t>(s.PrevCode);
    if (!PutShrinkByte(s, s.FirstChar)) return UZ_WRITE_ERROR;
    if (cache) StartStringCache(*cache, s);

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
            const FastExit exit = DecodeFast(*cache, s);
            if (exit == FastExit::WriteError) return UZ_WRITE_ERROR;
            if (exit == FastExit::BadData) return UZ_BAD_DATA;
            if (s.BitsLeft < static_cast<int64_t>(s.CodeSize)) break;
            result = FollowStep(*cache, s);
        } else {
            uint32_t written;
            result = DecodeStep(s, &written);
        }
        if (result != UZ_OK) return result;
    }

    if (x.Cancelled) return UZ_CANCELLED;
    const bool last_piece = FlushShrinkOut(s);
    return WriteGathered(x) && last_piece ? UZ_OK : UZ_WRITE_ERROR;
}

}  // namespace torvask
