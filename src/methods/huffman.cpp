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

constexpr unsigned MAX_CODE_LENGTH = 16;  // longest code any caller may describe
constexpr unsigned MAX_VALUES = 288;      // deflate literal/length alphabet, the largest

std::atomic<int32_t> live_blocks{0};
std::atomic<int32_t> allocations_left{-1};

// A cleared table of 2^width lookup entries behind its head; null when no
// memory can be had. Returns the reference (the entry after the head).
DecodeEntry *NewTable(unsigned width) noexcept {
    if (allocations_left.load() == 0) return nullptr;
    if (allocations_left.load() > 0) allocations_left.fetch_sub(1);
    const uint32_t z = uint32_t{1} << width;
    DecodeEntry *block = new (std::nothrow) DecodeEntry[z + 1]();
    if (block == nullptr) return nullptr;
    live_blocks.fetch_add(1);
    // A first-level table of 16 bits (a code whose shortest length is 16)
    // wraps Base to 0; releasing does not need the size.
    block[0].Base = static_cast<uint16_t>(z);
    return block + 1;
}

}  // namespace

int16_t BuildDecodeTables(const uint16_t *lengths, uint16_t n, uint16_t s, const uint16_t *base,
                          const uint16_t *extra, DecodeEntry **table, int16_t *width) noexcept {
    // End-of-block length: a sub-table that starts above it stops at its depth.
    const unsigned eob_length = n > 256 ? lengths[256] : MAX_CODE_LENGTH;

    // Count the codes of each length.
    uint32_t count[MAX_CODE_LENGTH + 1] = {};
    if (n > MAX_VALUES) {  // beyond every caller's alphabet: no room to sort
        *table = nullptr;
        *width = 0;
        return 2;
    }
    for (unsigned v = 0; v < n; ++v) {
        if (lengths[v] > MAX_CODE_LENGTH) {
            *table = nullptr;
            *width = 0;
            return 2;
        }
        ++count[lengths[v]];
    }
    if (count[0] == n) {  // no code at all
        *table = nullptr;
        *width = 0;
        return 0;
    }

    // Bring the first-level width into the range of the lengths present.
    unsigned shortest = 1;
    while (count[shortest] == 0) ++shortest;
    unsigned longest = MAX_CODE_LENGTH;
    while (count[longest] == 0) --longest;
    int16_t w_asked = *width;
    if (w_asked < static_cast<int16_t>(shortest)) w_asked = static_cast<int16_t>(shortest);
    if (w_asked > static_cast<int16_t>(longest)) w_asked = static_cast<int16_t>(longest);
    *width = w_asked;
    const unsigned first_width = static_cast<unsigned>(w_asked);

    // Fullness: how many codes of the longest length the lengths leave over.
    // Those are laid out like codes, after every real one, and decode invalid.
    int32_t spare = int32_t{1} << shortest;
    for (unsigned k = shortest; k < longest; ++k) {
        spare -= static_cast<int32_t>(count[k]);
        if (spare < 0) return 2;  // over-subscribed
        spare *= 2;
    }
    spare -= static_cast<int32_t>(count[longest]);
    if (spare < 0) return 2;
    count[longest] += static_cast<uint32_t>(spare);

    // Sort the values that have a code by length, then by value.
    uint32_t start[MAX_CODE_LENGTH + 2] = {};
    for (unsigned k = 1; k < longest; ++k) start[k + 1] = start[k] + count[k];
    uint16_t sorted[MAX_VALUES];
    for (unsigned v = 0; v < n; ++v)
        if (lengths[v] != 0) sorted[start[lengths[v]]++] = static_cast<uint16_t>(v);
    const uint32_t assigned = n - count[0];

    // Lay out the codes. `code` is held reversed (its first stream bit in
    // bit 0), which is also how the tables are indexed. Level h's table sits
    // at depth depth (bits consumed above it) and has width level_width[h].
    // Index 0 of the level arrays stands for level -1 of the layout.
    unsigned level_width[MAX_CODE_LENGTH + 1] = {};
    uint32_t prefix[MAX_CODE_LENGTH + 1] = {};
    DecodeEntry *level_table[MAX_CODE_LENGTH + 1] = {};
    int h = 0;  // 0: no table yet
    unsigned depth = 0;
    uint32_t code = 0;
    uint32_t p = 0;
    DecodeEntry *first = nullptr;
    DecodeEntry *last_made = nullptr;

    for (unsigned k = shortest; k <= longest; ++k) {
        for (uint32_t a = count[k]; a > 0; --a) {
            // Open tables until the code ends within the current one.
            while (k > depth + level_width[h]) {
                depth += level_width[h];
                ++h;
                unsigned limit = longest - depth;
                if (limit > first_width) limit = first_width;
                // Width: what this code needs, one more bit when the codes of
                // this length leave room, then more while longer codes fill it.
                unsigned j = k - depth;
                uint32_t f = uint32_t{1} << j;
                if (f > a + 1) {
                    f -= a + 1;
                    ++j;
                    while (j < limit) {
                        f *= 2;
                        if (f <= count[depth + j]) break;
                        f -= count[depth + j];
                        ++j;
                    }
                }
                // Keep the end-of-block code's table no deeper than its length.
                if (depth + j > eob_length && depth < eob_length) j = eob_length - depth;
                if (depth == 0) j = first_width;

                DecodeEntry *t = NewTable(j);
                if (t == nullptr) {
                    ReleaseDecodeTables(first);
                    return 3;
                }
                level_width[h] = j;
                level_table[h] = t;
                if (first == nullptr) {
                    first = t;
                    *table = t;
                } else {
                    last_made[-1].Next = t;
                }
                last_made = t;

                if (h > 1) {
                    // Link from the table one level up.
                    const uint32_t low = code & ((uint32_t{1} << depth) - 1);
                    prefix[h] = low;
                    DecodeEntry &link = level_table[h - 1][low >> (depth - level_width[h - 1])];
                    link.Op = static_cast<uint8_t>(16 + j);
                    link.Bits = static_cast<uint8_t>(level_width[h - 1]);
                    link.Next = t;
                }
            }

            // The code's final entry.
            DecodeEntry entry{};
            entry.Bits = static_cast<uint8_t>(k - depth);
            if (p >= assigned) {
                entry.Op = OP_INVALID;  // a code the lengths leave unassigned
            } else {
                const uint16_t v = sorted[p++];
                if (v < s) {
                    entry.Op = v < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
                    entry.Base = v;
                } else if (base == nullptr || extra == nullptr) {
                    ReleaseDecodeTables(first);
                    return 2;
                } else {
                    entry.Op = static_cast<uint8_t>(extra[v - s] & 0xFF);
                    entry.Base = base[v - s];
                }
            }
            const uint32_t z = uint32_t{1} << level_width[h];
            const uint32_t step = uint32_t{1} << (k - depth);
            for (uint32_t i = code >> depth; i < z; i += step) level_table[h][i] = entry;

            // Next code of this length, counting from the code's first bit.
            uint32_t b = uint32_t{1} << (k - 1);
            while (code & b) {
                code ^= b;
                b >>= 1;
            }
            code |= b;

            // Back up to the table whose prefix the new code still shares.
            while ((code & ((uint32_t{1} << depth) - 1)) != prefix[h]) {
                --h;
                depth -= level_width[h];
            }
        }
    }
    return (spare > 0 && longest != 1) ? 1 : 0;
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

void FlattenDecodeTables(const DecodeEntry *table, unsigned width, uint32_t *fast, unsigned fast_width) noexcept {
    const uint32_t size = uint32_t{1} << fast_width;
    if (table == nullptr || width > fast_width) {
        std::fill(fast, fast + size, FAST_SLOW);
        return;
    }
    // Every first-level entry stands for the 2^(fast_width - width) indexes
    // that share its low bits. Behind a link each index follows its own bits
    // down the levels; the bits above fast_width read as 0, which matters
    // only for codes that end above it, and those are slow anyway.
    const uint32_t step = uint32_t{1} << width;
    for (uint32_t low = 0; low < step; ++low) {
        const DecodeEntry &e = table[low];
        if (e.Op <= OP_LITERAL || e.Op == OP_INVALID) {
            const uint32_t word = PackDecodeEntry(e, e.Bits);
            for (uint32_t i = low; i < size; i += step) fast[i] = word;
            continue;
        }
        for (uint32_t i = low; i < size; i += step) {
            const DecodeEntry *s = &e;
            unsigned used = 0;
            while (s->Op > OP_LITERAL && s->Op != OP_INVALID && used + s->Bits < fast_width) {
                used += s->Bits;
                s = &s->Next[(i >> used) & ((uint32_t{1} << (s->Op - OP_LITERAL)) - 1)];
            }
            const bool ends_here = s->Op <= OP_LITERAL && used + s->Bits <= fast_width;
            fast[i] = ends_here ? PackDecodeEntry(*s, used + s->Bits) : FAST_SLOW;
        }
    }
}

int32_t LiveDecodeTableBlocks() noexcept { return live_blocks.load(); }

void LimitDecodeTableAllocations(int32_t count) noexcept { allocations_left.store(count); }

}  // namespace torvask
