// Multi-level decoding tables for the prefix codes of deflate and implode.
// The codes are canonical (shorter codes first, values in increasing order
// within a length). Tables are laid out code by code, opening a sub-table
// whenever a code does not end within the current one; every table is one
// heap block, and the heads chain all blocks of a build so that one walk
// releases them.
#include "methods/huffman.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace torvask {
namespace {

constexpr unsigned MAX_VALUES = 288;      // deflate literal/length alphabet, the largest

std::atomic<int32_t> live_blocks{0};

// A cleared table of 2^width lookup entries behind its head; null when no
// memory can be had. Returns the reference (the entry after the head).
DecodeEntry *NewTable(unsigned width) noexcept {
    const uint32_t size = uint32_t{1} << width;
    DecodeEntry *block = new (std::nothrow) DecodeEntry[size + 1]();
    if (block == nullptr) return nullptr;
    live_blocks.fetch_add(1);
    // A first-level table of 16 bits (a code whose shortest length is 16)
    // wraps Base to 0; releasing does not need the size.
    block[0].Base = static_cast<uint16_t>(size);
    return block + 1;
}

// The lengths of one build, counted and checked.
struct CodeCounts {
    uint32_t Count[MAX_CODE_LENGTH + 1] = {};  // values of each length; Count[0] those without a code
    unsigned Shortest = 0;                     // of the lengths present
    unsigned Longest = 0;
    int32_t Spare = 0;  // codes of the longest length that the lengths leave unassigned
};

// Fullness: how many codes of the longest length the lengths leave over.
// Those are laid out like codes, after every real one, and decode invalid.
// False for over-subscribed lengths.
bool CountSpareCodes(CodeCounts &c) noexcept {
    int32_t spare = int32_t{1} << c.Shortest;
    for (unsigned length = c.Shortest; length < c.Longest; ++length) {
        spare -= static_cast<int32_t>(c.Count[length]);
        if (spare < 0) return false;
        spare *= 2;
    }
    spare -= static_cast<int32_t>(c.Count[c.Longest]);
    if (spare < 0) return false;
    c.Spare = spare;
    c.Count[c.Longest] += static_cast<uint32_t>(spare);
    return true;
}

// The width of a sub-table opened at `depth` bits for a code of `length`
// bits, `left` codes of that length (this one included) still to place:
// what this code needs, one more bit when the codes of this length leave
// room, then more while longer codes fill it, up to `limit`.
unsigned SubTableWidth(const CodeCounts &c, unsigned length, unsigned depth, uint32_t left, unsigned limit) noexcept {
    unsigned width = length - depth;
    uint32_t room = uint32_t{1} << width;
    if (room > left + 1) {
        room -= left + 1;
        ++width;
        while (width < limit) {
            room *= 2;
            if (room <= c.Count[depth + width]) break;
            room -= c.Count[depth + width];
            ++width;
        }
    }
    return width;
}

// The code after `code` among the codes of `length` bits, counting from the
// code's first bit (held in bit 0).
uint32_t NextCode(uint32_t code, unsigned length) noexcept {
    uint32_t bit = uint32_t{1} << (length - 1);
    while (code & bit) {
        code ^= bit;
        bit >>= 1;
    }
    return code | bit;
}

}  // namespace

BuildResult BuildDecodeTables(const uint16_t *lengths, uint16_t n, uint16_t s, const uint16_t *base,
                              const uint16_t *extra, DecodeEntry **table, int16_t *width) noexcept {
    // End-of-block length: a sub-table that starts above it stops at its depth.
    const unsigned eob_length = n > 256 ? lengths[256] : MAX_CODE_LENGTH;

    // Count the codes of each length.
    CodeCounts c;
    if (n > MAX_VALUES) {  // beyond every caller's alphabet: no room to sort
        *table = nullptr;
        *width = 0;
        return BuildResult::Refused;
    }
    for (unsigned v = 0; v < n; ++v) {
        if (lengths[v] > MAX_CODE_LENGTH) {
            *table = nullptr;
            *width = 0;
            return BuildResult::Refused;
        }
        ++c.Count[lengths[v]];
    }
    if (c.Count[0] == n) {  // no code at all
        *table = nullptr;
        *width = 0;
        return BuildResult::Complete;
    }

    // Bring the first-level width into the range of the lengths present.
    c.Shortest = 1;
    while (c.Count[c.Shortest] == 0) ++c.Shortest;
    c.Longest = MAX_CODE_LENGTH;
    while (c.Count[c.Longest] == 0) --c.Longest;
    *width = static_cast<int16_t>(
        std::clamp<int>(*width, static_cast<int>(c.Shortest), static_cast<int>(c.Longest)));
    const unsigned first_width = static_cast<unsigned>(*width);

    if (!CountSpareCodes(c)) return BuildResult::Refused;

    // Sort the values that have a code by length, then by value.
    uint32_t start[MAX_CODE_LENGTH + 2] = {};
    for (unsigned length = 1; length < c.Longest; ++length) start[length + 1] = start[length] + c.Count[length];
    uint16_t sorted[MAX_VALUES];
    for (unsigned v = 0; v < n; ++v)
        if (lengths[v] != 0) sorted[start[lengths[v]]++] = static_cast<uint16_t>(v);
    const uint32_t assigned = n - c.Count[0];

    // Lay out the codes. `code` is held reversed (its first stream bit in
    // bit 0), which is also how the tables are indexed. The table of level
    // `level` sits at `depth` bits (consumed by the tables above it) and has
    // width level_width[level]. Index 0 of the level arrays stands for "no
    // table yet", so that the first level is 1.
    unsigned level_width[MAX_CODE_LENGTH + 1] = {};
    uint32_t prefix[MAX_CODE_LENGTH + 1] = {};  // the bits above each level's table
    DecodeEntry *level_table[MAX_CODE_LENGTH + 1] = {};
    int level = 0;
    unsigned depth = 0;
    uint32_t code = 0;
    uint32_t next_sorted = 0;  // position in `sorted` of the next code's value
    DecodeEntry *first = nullptr;
    DecodeEntry *last_made = nullptr;

    for (unsigned length = c.Shortest; length <= c.Longest; ++length) {
        for (uint32_t left = c.Count[length]; left > 0; --left) {
            // Open tables until the code ends within the current one.
            while (length > depth + level_width[level]) {
                depth += level_width[level];
                ++level;
                unsigned sub_width =
                    SubTableWidth(c, length, depth, left, std::min(c.Longest - depth, first_width));
                // Keep the end-of-block code's table no deeper than its length.
                if (depth + sub_width > eob_length && depth < eob_length) sub_width = eob_length - depth;
                if (depth == 0) sub_width = first_width;

                DecodeEntry *t = NewTable(sub_width);
                if (t == nullptr) {
                    ReleaseDecodeTables(first);
                    return BuildResult::NoMemory;
                }
                level_width[level] = sub_width;
                level_table[level] = t;
                if (first == nullptr) {
                    first = t;
                    *table = t;
                } else {
                    last_made[-1].Next = t;
                }
                last_made = t;

                if (level > 1) {
                    // Link from the table one level up.
                    const uint32_t low = code & ((uint32_t{1} << depth) - 1);
                    prefix[level] = low;
                    DecodeEntry &link = level_table[level - 1][low >> (depth - level_width[level - 1])];
                    link.Op = static_cast<uint8_t>(OP_LITERAL + sub_width);
                    link.Bits = static_cast<uint8_t>(level_width[level - 1]);
                    link.Next = t;
                }
            }

            // The code's final entry.
            DecodeEntry entry{};
            entry.Bits = static_cast<uint8_t>(length - depth);
            if (next_sorted >= assigned) {
                entry.Op = OP_INVALID;  // a code the lengths leave unassigned
            } else {
                const uint16_t v = sorted[next_sorted++];
                if (v < s) {
                    entry.Op = v < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
                    entry.Base = v;
                } else if (base == nullptr || extra == nullptr) {
                    ReleaseDecodeTables(first);
                    return BuildResult::Refused;
                } else {
                    entry.Op = static_cast<uint8_t>(extra[v - s] & 0xFF);
                    entry.Base = base[v - s];
                }
            }
            const uint32_t size = uint32_t{1} << level_width[level];
            const uint32_t step = uint32_t{1} << (length - depth);
            for (uint32_t i = code >> depth; i < size; i += step) level_table[level][i] = entry;

            code = NextCode(code, length);

            // Back up to the table whose prefix the new code still shares.
            while ((code & ((uint32_t{1} << depth) - 1)) != prefix[level]) {
                --level;
                depth -= level_width[level];
            }
        }
    }
    return (c.Spare > 0 && c.Longest != 1) ? BuildResult::Incomplete : BuildResult::Complete;
}

void ReleaseDecodeTables(DecodeEntry *table) noexcept {
    while (table != nullptr) {
        DecodeEntry *head = table - 1;
        DecodeEntry *next = head->Next;
        delete[] head;
        live_blocks.fetch_sub(1);
        table = next;
    }
}

void FlattenDecodeTables(const DecodeEntry *table, unsigned width, uint32_t *fast, unsigned fast_width,
                         bool complemented) noexcept {
    const uint32_t size = uint32_t{1} << fast_width;
    if (table == nullptr || width > fast_width) {
        std::fill(fast, fast + size, FAST_SLOW);
        return;
    }
    // Stream bits r stand for the builder's index r, or for its complement
    // 2^fast_width - 1 - r when the stream holds complemented codes.
    const uint32_t flip = complemented ? size - 1 : 0;
    // Every first-level entry stands for the 2^(fast_width - width) indexes
    // that share its low bits; behind a link each index is walked with its
    // own bits, those above fast_width read as 0: that matters only for codes
    // that end above it, and those are slow anyway.
    const uint32_t step = uint32_t{1} << width;
    for (uint32_t low = 0; low < step; ++low) {
        const DecodeEntry &e = table[low];
        if (e.Op <= OP_LITERAL || e.Op == OP_INVALID) {
            const uint32_t word = PackDecodeEntry(e, e.Bits);
            for (uint32_t i = low; i < size; i += step) fast[i ^ flip] = word;
            continue;
        }
        for (uint32_t i = low; i < size; i += step) {
            const uint32_t word = WalkToFastEntry<false>(table, width, i);
            fast[i ^ flip] = FastCodeBits(word) <= fast_width ? word : FAST_SLOW;
        }
    }
}

int32_t LiveDecodeTableBlocks() noexcept { return live_blocks.load(); }

}  // namespace torvask
