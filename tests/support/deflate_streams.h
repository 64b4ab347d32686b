// Deflate streams written bit by bit for the decoder's tests, together with
// the bytes they must decode to: a bit writer, the fixed code, dynamic
// headers laid out symbol by symbol, and a model of the 32768-byte window
// (zeros before the first byte, copies byte by byte).
#ifndef TORVASK_TESTS_DEFLATE_STREAMS_H
#define TORVASK_TESTS_DEFLATE_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "testkit.h"

namespace deflate_streams {

using testkit::Bytes;

// Bits go out least significant first, as deflate packs them.
class BitWriter {
public:
    void Put(uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) PutBit((value >> i) & 1u);
    }
    // A Huffman code goes out from its most significant bit.
    void PutCode(uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) PutBit((code >> i) & 1u);
    }
    size_t BitLength() const { return out_.size() * 8 - (used_ == 0 ? 0 : 8 - used_); }
    void AlignToByte() {
        while (used_ != 0) PutBit(0);
    }
    Bytes Finish() {
        AlignToByte();
        return out_;
    }

private:
    void PutBit(uint32_t bit) {
        if (used_ == 0) out_.push_back(0);
        out_.back() = static_cast<uint8_t>(out_.back() | bit << used_);
        used_ = (used_ + 1) & 7;
    }
    Bytes out_;
    unsigned used_ = 0;
};

// What a correct decoder writes: the window starts as zeros and a match
// copies byte by byte from `distance` back, modulo 32768.
class WindowModel {
public:
    void Literal(uint8_t b) {
        window_[pos_] = b;
        pos_ = (pos_ + 1) & 0x7FFF;
        out_.push_back(b);
    }
    void Match(unsigned length, unsigned distance) {
        for (unsigned i = 0; i < length; ++i) Literal(window_[(pos_ + 0x8000 - distance) & 0x7FFF]);
    }
    const Bytes &Output() const { return out_; }

private:
    Bytes window_ = Bytes(0x8000, 0);
    unsigned pos_ = 0;
    Bytes out_;
};

// Canonical codes (RFC 1951, 3.2.2) of a list of lengths.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint16_t> &lengths) {
    uint32_t count[17] = {}, next[17] = {};
    for (uint16_t len : lengths) ++count[len];
    count[0] = 0;
    uint32_t code = 0;
    for (unsigned bits = 1; bits <= 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t v = 0; v < lengths.size(); ++v)
        if (lengths[v] != 0) codes[v] = next[lengths[v]]++;
    return codes;
}

constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr unsigned kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A prefix code given by its lengths.
struct Code {
    std::vector<uint16_t> lengths;
    std::vector<uint32_t> codes;
    explicit Code(std::vector<uint16_t> l) : lengths(std::move(l)), codes(CanonicalCodes(lengths)) {}
    void Put(BitWriter &w, unsigned symbol) const { w.PutCode(codes.at(symbol), lengths.at(symbol)); }
};

// The fixed literal/length and distance codes of RFC 1951, 3.2.6.
inline const Code &FixedLiteralCode() {
    static const Code code([] {
        std::vector<uint16_t> l(288);
        for (unsigned v = 0; v < 288; ++v) l[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
        return l;
    }());
    return code;
}
inline const Code &FixedDistanceCode() {
    static const Code code(std::vector<uint16_t>(32, 5));  // 30 and 31 included, to write them anyway
    return code;
}

// A code-length code with every symbol: 0-12 in 4 bits, 13-18 in 5 bits.
inline const Code &FullCodeLengthCode() {
    static const Code code([] {
        std::vector<uint16_t> l(19, 4);
        for (unsigned s = 13; s < 19; ++s) l[s] = 5;
        return l;
    }());
    return code;
}

// A stream under construction and the output it stands for.
struct Stream {
    BitWriter bits;
    WindowModel plain;

    // Block header: BFINAL, then BTYPE (0 stored, 1 fixed, 2 dynamic, 3 reserved).
    void Header(bool final, unsigned type) {
        bits.Put(final ? 1 : 0, 1);  // BFINAL
        bits.Put(type, 2);           // BTYPE
    }

    // A whole stored block: header, align, LEN, NLEN, the bytes.
    void StoredBlock(bool final, const Bytes &data) {
        Header(final, 0);
        bits.AlignToByte();
        bits.Put(static_cast<uint32_t>(data.size()), 16);             // LEN
        bits.Put(static_cast<uint32_t>(~data.size()) & 0xFFFF, 16);  // NLEN
        for (uint8_t b : data) {
            bits.Put(b, 8);
            plain.Literal(b);
        }
    }

    // In a block coded with `lit` and `dist`:
    void Literal(const Code &lit, uint8_t b) {
        lit.Put(bits, b);
        plain.Literal(b);
    }
    void End(const Code &lit) { lit.Put(bits, 256); }
    // A match through the given length and distance codes with their extra bits.
    void RawMatch(const Code &lit, const Code &dist, unsigned length_code, unsigned length_extra, unsigned dist_code,
                  unsigned dist_extra) {
        lit.Put(bits, length_code);
        if (length_code >= 257 && length_code <= 285) bits.Put(length_extra, kLengthExtra[length_code - 257]);
        dist.Put(bits, dist_code);
        if (dist_code < 30) bits.Put(dist_extra, kDistExtra[dist_code]);
    }
    void Match(const Code &lit, const Code &dist, unsigned length, unsigned distance) {
        unsigned lc = 28;
        while (kLengthBase[lc] > length) --lc;
        unsigned dc = 29;
        while (kDistBase[dc] > distance) --dc;
        RawMatch(lit, dist, 257 + lc, length - kLengthBase[lc], dc, distance - kDistBase[dc]);
        plain.Match(length, distance);
    }

    // Dynamic header: counts, the code-length code lengths in their order,
    // then the code-length symbols with their extra bits.
    void DynamicHeader(bool final, unsigned hlit, unsigned hdist, const Code &cl,
                       const std::vector<std::pair<unsigned, unsigned>> &symbols, unsigned hclen = 19) {
        Header(final, 2);
        bits.Put(hlit - 257, 5);  // HLIT
        bits.Put(hdist - 1, 5);   // HDIST
        bits.Put(hclen - 4, 4);   // HCLEN
        for (unsigned j = 0; j < hclen; ++j) bits.Put(cl.lengths[kCodeLengthOrder[j]], 3);
        for (auto [symbol, extra] : symbols) {
            cl.Put(bits, symbol);
            if (symbol == 16) bits.Put(extra, 2);
            if (symbol == 17) bits.Put(extra, 3);
            if (symbol == 18) bits.Put(extra, 7);
        }
    }
    // A dynamic header that lists every length as itself.
    void DynamicHeader(bool final, const Code &lit, const Code &dist) {
        std::vector<std::pair<unsigned, unsigned>> symbols;
        for (uint16_t l : lit.lengths) symbols.emplace_back(l, 0);
        for (uint16_t l : dist.lengths) symbols.emplace_back(l, 0);
        DynamicHeader(final, static_cast<unsigned>(lit.lengths.size()), static_cast<unsigned>(dist.lengths.size()),
                      FullCodeLengthCode(), symbols);
    }

    Bytes Finish() { return bits.Finish(); }
};

}  // namespace deflate_streams

#endif
