// Multi-level lookup tables for prefix codes, the one walk that reads a code
// through them, and the flat form that the fast loops read; shared by the
// deflate and implode decoders. Internal header, not API.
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

#include "stream/reader.h"

namespace torvask {

struct DecodeEntry {
    uint8_t Op;
    uint8_t Bits;
    uint16_t Base;
    DecodeEntry *Next;
};

constexpr unsigned MAX_CODE_LENGTH = 16;  // the longest code any caller may describe

constexpr uint8_t OP_END_OF_BLOCK = 15;
constexpr uint8_t OP_LITERAL = 16;
constexpr uint8_t OP_INVALID = 99;

// What a build gave. The callers decide what each means for their stream:
// deflate accepts an incomplete distance code, implode no incomplete tree.
enum class BuildResult : int16_t {
    Complete = 0,    // tables built (also: every length 0, no table; a lone 1-bit code)
    Incomplete = 1,  // tables built; the codes the lengths leave unassigned decode as invalid
    Refused = 2,     // a length above 16, over-subscribed lengths, or a value without its list rows
    NoMemory = 3,    // a table could not be allocated
};

// Builds the tables of the canonical code given by lengths[0..n-1] (0 = no
// code, at most 16). Values below s are plain (literal, or end of block from
// 256); the others take Op from extra[v - s] (low 8 bits) and Base from
// base[v - s]. *width: first-level width asked for; on return the one used.
// With every length 0 *table is null and *width 0. After Refused or NoMemory
// nothing stays allocated and *table is not to be used.
[[nodiscard]] BuildResult BuildDecodeTables(const uint16_t *lengths, uint16_t n, uint16_t s, const uint16_t *base,
                                            const uint16_t *extra, DecodeEntry **table, int16_t *width) noexcept;

// Frees every table of the build whose first-level table is `table`; null is fine.
void ReleaseDecodeTables(DecodeEntry *table) noexcept;

// For tests: the table blocks allocated and not yet released, process-wide.
int32_t LiveDecodeTableBlocks() noexcept;

// Owns the tables of one build; releases them when it goes out of scope.
class DecodeTables {
public:
    DecodeTables() noexcept = default;
    DecodeTables(const DecodeTables &) = delete;
    DecodeTables &operator=(const DecodeTables &) = delete;
    ~DecodeTables() { ReleaseDecodeTables(Root); }

    // BuildDecodeTables into this holder (releasing what it held). After
    // Refused or NoMemory the builder has freed everything, so nothing is kept.
    [[nodiscard]] BuildResult Build(const uint16_t *lengths, uint16_t n, uint16_t s, const uint16_t *base,
                                    const uint16_t *extra, int16_t width_asked) noexcept {
        ReleaseDecodeTables(Root);
        Root = nullptr;
        Width = width_asked;
        DecodeEntry *made = nullptr;
        const BuildResult r = BuildDecodeTables(lengths, n, s, base, extra, &made, &Width);
        if (r == BuildResult::Complete || r == BuildResult::Incomplete) Root = made;
        return r;
    }

    DecodeEntry *Root = nullptr;  // first-level table, null when none was built
    int16_t Width = 0;            // its width in bits
};

// ---------------------------------------------------------------- the walk
//
// Every code is read through the tables by this one walk, whichever bits it
// reads: the byte-exact reader (ReaderBits), or bits at hand (HeldBits): a
// fast loop's local bit buffer, or the index of a flat-table entry while the
// tables are flattened. A bit source has
//   Peek(n)   n <= 16: the next n stream bits, first bit in bit 0 (the
//             byte-exact reader loads them first);
//   Drop(n)   consumes n bits that Peek made present.
// Implode's stored codes are the complements of the builder's (see
// implode.cpp): its sources complement what they peek.
//
// The final entry of the code, its bits dropped; null for an invalid code,
// whose last entry's bits are left unread.
template <class BitSource>
inline const DecodeEntry *WalkDecodeTables(const DecodeEntry *table, unsigned width, BitSource &in) noexcept {
    const DecodeEntry *e = &table[in.Peek(width)];
    while (e->Op > OP_LITERAL) {
        if (e->Op == OP_INVALID) return nullptr;
        in.Drop(e->Bits);
        e = &e->Next[in.Peek(e->Op - OP_LITERAL)];
    }
    in.Drop(e->Bits);
    return e;
}

// The byte-exact reader of the extraction: a Peek may refill.
template <bool Complemented>
struct ReaderBits {
    Extraction &x;  // named as every decoder names its extraction
    uint32_t Peek(unsigned n) noexcept {
        RequireBits(x, n);
        const uint32_t bits = PeekBits(x, n);
        return Complemented ? ~bits & BitMask[n] : bits;
    }
    void Drop(unsigned n) noexcept { DropBits(x, n); }
};

// Bits already at hand, as a value: a fast loop's bit buffer, which holds
// the whole code, or a flat-table index. `used` counts the bits dropped; bits
// beyond the value read as 0.
template <bool Complemented>
struct HeldBits {
    uint64_t Bits;
    unsigned Used = 0;
    uint32_t Peek(unsigned n) const noexcept {
        return static_cast<uint32_t>((Complemented ? ~Bits : Bits) >> Used) & BitMask[n];
    }
    void Drop(unsigned n) noexcept { Used += n; }
};

// ---------------------------------------------------------------- flat form
//
// The fast loops of deflate and implode read their codes from flat tables:
// one 32-bit word for each value of the next `fast_width` stream bits, so
// that a code of up to that many bits, and the count of extra bits behind
// it, comes from one lookup.
//
//   31             16 15   13 12    8  7    6    5    4      0
//  +-----------------+-------+-------+----+----+----+--------+
//  |      Base       |   0   | code  |SLOW|END |LIT |  drop  |
//  +-----------------+-------+-------+----+----+----+--------+
//   drop   the bits of the code and its extra bits together
//   code   the code's own bits (where the extra bits start)
//   Base   a literal's byte, a value's base
//   FAST_LITERAL, FAST_END   Op 16 and Op 15 of the leaf
//   FAST_SLOW   the code is longer than fast_width bits, or invalid: walk the
//               multi-level tables instead (drops nothing; set alone)
constexpr uint32_t FAST_LITERAL = 0x20;
constexpr uint32_t FAST_END = 0x40;
constexpr uint32_t FAST_SLOW = 0x80;

inline unsigned FastDrop(uint32_t word) noexcept { return word & 0x1F; }
inline unsigned FastCodeBits(uint32_t word) noexcept { return word >> 8 & 0x1F; }
inline uint32_t FastBase(uint32_t word) noexcept { return word >> 16; }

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
// long), gives FAST_SLOW throughout. `complemented`: the stream holds each
// code's complement (implode), and the flat table is indexed by the stream
// bits as they stand.
void FlattenDecodeTables(const DecodeEntry *table, unsigned width, uint32_t *fast, unsigned fast_width,
                         bool complemented = false) noexcept;

// The word of the code that `bits` begin with, as a flat table wide enough
// for it would hold it: for a code that its flat table marks FAST_SLOW.
// FAST_SLOW again for an invalid code or a missing table.
template <bool Complemented>
inline uint32_t WalkToFastEntry(const DecodeEntry *table, unsigned width, uint64_t bits) noexcept {
    if (table == nullptr) return FAST_SLOW;
    HeldBits<Complemented> held{bits};
    const DecodeEntry *e = WalkDecodeTables(table, width, held);
    return e == nullptr ? FAST_SLOW : PackDecodeEntry(*e, held.Used);
}

// The width of the flat literal (or literal/length) tables of both fast
// loops: one lookup for every code of up to 11 bits.
constexpr unsigned FLAT_LIT_BITS = 11;

// The flat word of the code that `bits` begin with: one lookup in `flat`
// (2^FlatBits words), or for a code that it marks FAST_SLOW the walk through
// its multi-level tables. FAST_SLOW for an invalid code: the fast loop ends
// with bad data, the code's bits unread.
template <unsigned FlatBits, bool Complemented>
inline uint32_t LookupFast(const uint32_t *flat, const DecodeEntry *table, unsigned width, uint64_t bits) noexcept {
    const uint32_t word = flat[bits & ((uint64_t{1} << FlatBits) - 1)];
    if ((word & FAST_SLOW) == 0) return word;
    return WalkToFastEntry<Complemented>(table, width, bits);
}

// Drops the bits of a literal's word, and returns the literal.
inline uint8_t TakeFastLiteral(uint32_t word, uint64_t &bits, unsigned &count) noexcept {
    bits >>= FastDrop(word);
    count -= FastDrop(word);
    return static_cast<uint8_t>(FastBase(word));
}

// Drops the bits of a word (its code and extra bits), and returns its Base
// plus the extra bits.
inline uint32_t TakeFastEntry(uint32_t word, uint64_t &bits, unsigned &count) noexcept {
    const unsigned drop = FastDrop(word);
    const uint32_t extra = static_cast<uint32_t>(bits & ((uint64_t{1} << drop) - 1)) >> FastCodeBits(word);
    bits >>= drop;
    count -= drop;
    return FastBase(word) + extra;
}

}  // namespace torvask

#endif
