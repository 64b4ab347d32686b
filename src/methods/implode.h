// Method 6, imploded: the tree descriptions at the start of an entry's data,
// the tables built from them, and the decoding loop. ImplodeDecode (in
// decoders.h) runs both halves; they are declared here for the tests.
// Internal header, not API.
#ifndef TORVASK_METHODS_IMPLODE_H
#define TORVASK_METHODS_IMPLODE_H

#include <array>
#include <cstdint>

#include "methods/huffman.h"
#include "stream/context.h"

namespace torvask {

// Value lists of the length and distance trees, indexed by code (0 to 63).
// Only length code 63 carries extra bits: one raw byte added to its base.
// Distance codes carry none: their raw low bits come before the code.
using ImplodeList = std::array<uint16_t, 64>;

constexpr ImplodeList ImplodeSeries(uint16_t first, uint16_t step) {
    ImplodeList list{};
    for (uint16_t i = 0; i < 64; ++i) list[i] = static_cast<uint16_t>(first + step * i);
    return list;
}
constexpr ImplodeList ImplodeExtraBits() {
    ImplodeList list{};
    list[63] = 8;
    return list;
}

constexpr ImplodeList ImplodeLenBase2 = ImplodeSeries(2, 1);    // lengths 2..65, without a literal tree
constexpr ImplodeList ImplodeLenBase3 = ImplodeSeries(3, 1);    // lengths 3..66, with a literal tree
constexpr ImplodeList ImplodeExtra = ImplodeExtraBits();        // length codes: 8 extra bits for code 63
constexpr ImplodeList ImplodeNoExtra{};                         // distance codes
constexpr ImplodeList ImplodeDist4K = ImplodeSeries(1, 64);     // bases 1..4033; 6 raw low bits are added
constexpr ImplodeList ImplodeDist8K = ImplodeSeries(1, 128);    // bases 1..8065; 7 raw low bits are added

// InputTotal above which the distance table's first level is 8 bits wide,
// compared as a signed 32-bit value (see ReadImplodeTables).
constexpr int32_t IMPLODE_WIDE_DISTANCE_INPUT = 200000;

// Reads one tree description of n values (1 to 256) into lengths[0..n-1].
// 0, or UZ_BAD_DATA when its runs do not give exactly n lengths.
[[nodiscard]] int16_t ReadTreeLengths(Extraction &x, uint16_t *lengths, uint16_t n) noexcept;

// The tables of one entry; each width is the first-level width that the
// builder returned (LitBits, LenBits, DistBits).
struct ImplodeTables {
    DecodeTables LitTable;   // only with a literal tree
    DecodeTables LenTable;
    DecodeTables DistTable;
};

// Resets the input, reads the entry's descriptions and builds their tables.
// 0, or UZ_BAD_DATA when a description or tree is refused; the tables built
// before the refusal stay in `t`, whose holders release them.
[[nodiscard]] int16_t ReadImplodeTables(Extraction &x, ImplodeTables &t) noexcept;

// The decoding loop over tables that ReadImplodeTables built, by the entry's
// flags. Returns UZ_OK, UZ_WRITE_ERROR, UZ_READ_ERROR, UZ_BAD_DATA or UZ_CANCELLED.
[[nodiscard]] int16_t ImplodeLoop(Extraction &x, const ImplodeTables &t) noexcept;

}  // namespace torvask

#endif
