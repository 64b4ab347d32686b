// Multi-level lookup tables for prefix codes, shared by the deflate and
// implode decoders. Internal header, not API.
//
// A table of width j is a block of 2^j + 1 entries: a head (never looked up;
// Base = 2^j lookup entries, Next = the table made after it in the same build;
// a first level of 16 bits, whose shortest code has 16 bits, counts 0)
// followed by the 2^j lookup entries. A table reference points just behind
// the head. Index a table with the next j stream bits (first bit in bit 0).
//
//   Op 0..14   value with Op extra bits: Base + next Op bits
//   Op 15      end of block (value 256)
//   Op 16      literal: Base is the value (< 256, or a code-length symbol)
//   Op 17..32  link: drop Bits, then index Next with the next Op - 16 bits
//   Op 99      invalid code
// Bits: in a final entry, the code's bits that this level accounts for; in a
// link, the width of the table holding the link.
#ifndef TORVASK_METHODS_HUFFMAN_H
#define TORVASK_METHODS_HUFFMAN_H

#include <cstdint>

namespace torvask {

struct DecodeEntry {
    uint8_t Op;
    uint8_t Bits;
    uint16_t Base;
    DecodeEntry *Next;
};

constexpr uint8_t OP_END_OF_BLOCK = 15;
constexpr uint8_t OP_LITERAL = 16;
constexpr uint8_t OP_INVALID = 99;

// Builds the tables of the canonical code given by lengths[0..n-1] (0 = no
// code, at most 16). Values below s are plain (literal, or end of block from
// 256); the others take Op from extra[v - s] (low 8 bits) and Base from
// base[v - s]. *width: first-level width asked for; on return the one used.
// Result: 0 complete (or all lengths 0: *table null, *width 0, or a single
//   1-bit code), 1 incomplete (unassigned codes invalid), 2 refused lengths or
//   missing lists, 3 out of memory. After 2 or 3 nothing stays allocated.
[[nodiscard]] int16_t BuildDecodeTables(const uint16_t *lengths, uint16_t n, uint16_t s, const uint16_t *base,
                                        const uint16_t *extra, DecodeEntry **table, int16_t *width) noexcept;

// Frees every table of the build whose first-level table is `table`; null is fine.
void ReleaseDecodeTables(DecodeEntry *table) noexcept;

// For tests: the table blocks allocated and not yet released, process-wide;
// and a cap on the blocks that later builds may obtain (-1: no cap), so that
// the out-of-memory path can be reached.
int32_t LiveDecodeTableBlocks() noexcept;
void LimitDecodeTableAllocations(int32_t count) noexcept;

// Flat tables for the fast decoding loops: one packed 32-bit word for each
// value of the next `fast_width` stream bits, so that a code of up to that many
// bits, and the count of extra bits that follow it, comes from one lookup.
//   bits 0-4    bits to drop for the code and its extra bits together
//   bits 8-12   the code's own bits (where the extra bits start)
//   bits 16-31  Base (a literal's byte, a value's base)
//   FAST_LITERAL, FAST_END   Op 16 and Op 15 of the leaf
//   FAST_SLOW   the code is longer than fast_width bits, or invalid: walk the
//               multi-level tables instead (drops nothing; set alone)
constexpr uint32_t FAST_LITERAL = 0x20;
constexpr uint32_t FAST_END = 0x40;
constexpr uint32_t FAST_SLOW = 0x80;

// The word of leaf `e`, reached after `code_bits` bits; `e` must be a final
// entry (Op 0..16) or invalid.
inline uint32_t PackDecodeEntry(const DecodeEntry &e, unsigned code_bits) noexcept {
    const uint32_t value = uint32_t{e.Base} << 16 | code_bits << 8;
    if (e.Op == OP_LITERAL) return value | FAST_LITERAL | code_bits;
    if (e.Op == OP_END_OF_BLOCK) return value | FAST_END | code_bits;
    if (e.Op < OP_END_OF_BLOCK) return value | (code_bits + e.Op);
    return FAST_SLOW;
}

// Fills fast[0 .. 2^fast_width - 1] from the tables `table` of first-level
// width `width`. A null table, or a first level wider than fast_width (the
// builder widens it to the shortest code, which in an incomplete code can be
// long), gives FAST_SLOW throughout.
void FlattenDecodeTables(const DecodeEntry *table, unsigned width, uint32_t *fast, unsigned fast_width) noexcept;

// Owns the tables of one build; releases them when it goes out of scope.
class DecodeTables {
public:
    DecodeTables() noexcept = default;
    DecodeTables(const DecodeTables &) = delete;
    DecodeTables &operator=(const DecodeTables &) = delete;
    ~DecodeTables() { ReleaseDecodeTables(root); }

    // BuildDecodeTables into this holder (releasing what it held). After a
    // refusal (2, 3) the builder has freed everything, so nothing is kept.
    [[nodiscard]] int16_t Build(const uint16_t *lengths, uint16_t n, uint16_t s, const uint16_t *base,
                                const uint16_t *extra, int16_t width_asked) noexcept {
        ReleaseDecodeTables(root);
        root = nullptr;
        width = width_asked;
        DecodeEntry *made = nullptr;
        const int16_t r = BuildDecodeTables(lengths, n, s, base, extra, &made, &width);
        if (r == 0 || r == 1) root = made;
        return r;
    }

    DecodeEntry *root = nullptr;  // first-level table, null when none was built
    int16_t width = 0;            // its width in bits
};

}  // namespace torvask

#endif
