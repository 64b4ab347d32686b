// A test-only writer of imploded data (ZIP method 6), written from PKWARE's
// application note so that it shares no reading of the format with the
// library's decoder: tree descriptions, Shannon-Fano codes, literals and
// matches. Not part of the library; the implode tests, the example caller's
// sample archive and the benchmarks use it.
#ifndef TORVASK_TESTS_IMPLODE_ENCODER_H
#define TORVASK_TESTS_IMPLODE_ENCODER_H

#include <cstdint>
#include <string>
#include <vector>

#include "testkit.h"

namespace testkit {

// General-purpose flag bits that select the variant of an imploded entry.
constexpr uint16_t IMPLODE_FLAG_8K_WINDOW = 0x0002;     // 8 KB window (7 raw distance bits), else 4 KB (6)
constexpr uint16_t IMPLODE_FLAG_LITERAL_TREE = 0x0004;  // literals coded by a tree, else 8 raw bits

uint16_t ImplodeFlags(bool literal_tree, bool window8k);

// Compresses `input` (greedy hash-chain matching, trees fitted to the symbol
// frequencies) into the entry data of the chosen variant.
Bytes Implode(const Bytes &input, bool literal_tree, bool window8k);

// A method 6 archive entry holding `plain`, compressed by Implode.
ZipEntry ImplodedEntry(const std::string &name, const Bytes &plain, bool literal_tree, bool window8k);

// The description of one tree: a count byte, then one byte per run of equal
// code lengths (low nibble length - 1, high nibble run - 1). Lengths 1 to 16.
Bytes DescribeTree(const std::vector<uint8_t> &lengths);

// Code lengths of the trees of one stream.
struct ImplodeTrees {
    std::vector<uint8_t> literal;   // 256 lengths, used only with a literal tree
    std::vector<uint8_t> length;    // 64 lengths
    std::vector<uint8_t> distance;  // 64 lengths
    // Literal codes all 8 bits, length and distance codes all 6 bits.
    static ImplodeTrees Flat();
};

// Writes a stream item by item, for cases made by hand: Finish() gives the
// tree descriptions followed by the items' bits, padded with zero bits.
class ImplodeWriter {
public:
    ImplodeWriter(bool literal_tree, bool window8k, const ImplodeTrees &trees = ImplodeTrees::Flat());

    void Literal(uint8_t byte);
    // distance 1 to 4096 (8192 with the 8 KB window); length 2 to 320, or 3 to
    // 321 with a literal tree.
    void Match(unsigned distance, unsigned length);
    // Raw bits, the first in bit 0 of `value`.
    void Bits(uint32_t value, unsigned count);
    Bytes Finish();

    unsigned MinMatch() const { return literal_tree_ ? 3u : 2u; }
    unsigned MaxMatch() const { return MinMatch() + 63 + 255; }
    unsigned MaxDistance() const { return window8k_ ? 8192u : 4096u; }

private:
    struct Code {
        uint16_t bits;   // first stream bit in bit 0
        uint8_t length;
    };
    static std::vector<Code> MakeCodes(const std::vector<uint8_t> &lengths);
    void Put(const Code &code) { Bits(code.bits, code.length); }

    bool literal_tree_, window8k_;
    ImplodeTrees trees_;
    std::vector<Code> literal_codes_, length_codes_, distance_codes_;
    Bytes out_;
    uint64_t acc_ = 0;
    unsigned acc_bits_ = 0;
};

}  // namespace testkit

#endif
