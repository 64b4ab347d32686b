// The table builder on its own: the layouts that the decoders rely on (widths,
// sub-table sizes, the chain of heads, invalid entries), every result code,
// nothing left allocated after a refusal, and a property test against a slow
// canonical decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "deflate_streams.h"
#include "live_allocations.h"
#include "methods/huffman.h"

using torvask::BuildDecodeTables;
using torvask::BuildResult;
using torvask::DecodeEntry;
using torvask::LiveDecodeTableBlocks;
using torvask::ReleaseDecodeTables;

namespace {

using Lengths = std::vector<uint16_t>;

struct Built {
    BuildResult result = BuildResult::NoMemory;
    int16_t width = 0;
    DecodeEntry *table = nullptr;
};

Built Build(const Lengths &lengths, uint16_t s, int16_t width, const uint16_t *base = nullptr,
            const uint16_t *extra = nullptr) {
    Built b;
    b.width = width;
    b.result = BuildDecodeTables(lengths.data(), static_cast<uint16_t>(lengths.size()), s, base, extra, &b.table,
                                 &b.width);
    return b;
}

// Complete and Incomplete leave tables for the caller to release.
bool Made(BuildResult r) { return r == BuildResult::Complete || r == BuildResult::Incomplete; }

// Owns a build for the length of a test.
struct Owned {
    explicit Owned(Built b) : built(b) {}
    ~Owned() {
        if (Made(built.result)) ReleaseDecodeTables(built.table);
    }
    Built built;
};

std::vector<uint32_t> ChainSizes(const DecodeEntry *table) {
    std::vector<uint32_t> sizes;
    for (const DecodeEntry *t = table; t != nullptr; t = t[-1].Next) sizes.push_back(t[-1].Base);
    return sizes;
}

// The fixed deflate literal/length lengths and the lists of length codes
// 257-287 (the last two rows invalid).
Lengths FixedLiteralLengths() {
    Lengths l(288);
    for (unsigned v = 0; v < 288; ++v) l[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
    return l;
}
// Deflate's length lists as the builder takes them: codes 257-285 from the
// stream writer's tables, and two rows for 286 and 287, invalid.
template <bool Extra>
std::array<uint16_t, 31> BuilderLengthList() {
    std::array<uint16_t, 31> list{};
    for (unsigned i = 0; i < 29; ++i)
        list[i] = static_cast<uint16_t>(Extra ? deflate_streams::kLengthExtra[i] : deflate_streams::kLengthBase[i]);
    if (Extra) list[29] = list[30] = torvask::OP_INVALID;
    return list;
}
const std::array<uint16_t, 31> kLengthBaseList = BuilderLengthList<false>();
const std::array<uint16_t, 31> kLengthExtraList = BuilderLengthList<true>();
const uint16_t *const kLengthBase = kLengthBaseList.data();
const uint16_t *const kLengthExtra = kLengthExtraList.data();

// Follows the stream bits `bits` (first bit in bit 0) through the tables.
// Returns the final entry and the number of bits it consumed in *used.
DecodeEntry Lookup(const DecodeEntry *table, unsigned width, uint64_t bits, unsigned *used) {
    unsigned pos = 0;
    DecodeEntry e = table[bits & ((1u << width) - 1)];
    while (e.Op > 16 && e.Op != torvask::OP_INVALID) {
        pos += e.Bits;
        const unsigned k = e.Op - 16u;
        e = e.Next[(bits >> pos) & ((1u << k) - 1)];
    }
    *used = pos + e.Bits;
    return e;
}

TEST(HuffmanTables, FixedLiteralLengthCode) {
    const int32_t live = LiveDecodeTableBlocks();
    {
        Owned o(Build(FixedLiteralLengths(), 257, 7, kLengthBase, kLengthExtra));
        const Built &b = o.built;
        ASSERT_EQ(b.result, BuildResult::Complete);
        EXPECT_EQ(b.width, 7);
        std::vector<uint32_t> sizes = ChainSizes(b.table);
        ASSERT_EQ(sizes.size(), 105u);
        EXPECT_EQ(sizes[0], 128u);
        EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 2u), 76);
        EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 4u), 28);
        EXPECT_EQ(LiveDecodeTableBlocks(), live + 105);
        // Codes 256-279 are 0000000..0010111: they end in the first level.
        for (unsigned code = 0; code < 24; ++code) {
            unsigned index = 0;  // the code reversed, first bit lowest
            for (unsigned i = 0; i < 7; ++i) index |= ((code >> (6 - i)) & 1u) << i;
            const DecodeEntry &e = b.table[index];
            EXPECT_EQ(e.Bits, 7);
            if (code == 0) {
                EXPECT_EQ(e.Op, torvask::OP_END_OF_BLOCK);
                EXPECT_EQ(e.Base, 256);
            } else {
                EXPECT_EQ(e.Op, kLengthExtra[code - 1]);
                EXPECT_EQ(e.Base, kLengthBase[code - 1]);
            }
        }
        // 286 and 287 are 11000110 and 11000111.
        for (uint64_t code : {0xC6u, 0xC7u}) {
            uint64_t bits = 0;
            for (unsigned i = 0; i < 8; ++i) bits |= ((code >> (7 - i)) & 1u) << i;
            unsigned used = 0;
            EXPECT_EQ(Lookup(b.table, 7, bits, &used).Op, torvask::OP_INVALID);
            EXPECT_EQ(used, 8u);
        }
    }
    EXPECT_EQ(LiveDecodeTableBlocks(), live);
}

// One table of cases that differ only in lengths, widths and lists.
struct LayoutCase {
    const char *what;
    Lengths lengths;
    uint16_t s;
    int16_t width_asked;
    BuildResult result;
    int16_t width;
    bool table_made;
    std::vector<uint32_t> chain;  // lookup entries of every table, in chain order (when made)
};

class HuffmanLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(HuffmanLayout, ResultWidthAndTables) {
    const LayoutCase &c = GetParam();
    const int32_t live = LiveDecodeTableBlocks();
    DecodeEntry sentinel{};
    DecodeEntry *table = &sentinel + 1;  // "unchanged" must be visible
    int16_t width = c.width_asked;
    const uint16_t base[32] = {}, extra[32] = {};
    BuildResult r = BuildDecodeTables(c.lengths.data(), static_cast<uint16_t>(c.lengths.size()), c.s, base, extra, &table,
                                  &width);
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(width, c.width) << c.what;
    if (c.table_made) {
        EXPECT_EQ(ChainSizes(table), c.chain) << c.what;
        ReleaseDecodeTables(table);
    } else if (r == BuildResult::Complete || r == BuildResult::Refused) {
        // Nothing made: either an empty reference or the caller's value.
        EXPECT_TRUE(table == nullptr || table == &sentinel + 1) << c.what;
    }
    EXPECT_EQ(LiveDecodeTableBlocks(), live) << c.what;
}

Lengths Repeat(size_t n, uint16_t length) { return Lengths(n, length); }

Lengths EndOfBlockAt(uint16_t eob, std::initializer_list<std::pair<unsigned, uint16_t>> others) {
    Lengths l(257, 0);
    l[256] = eob;
    for (auto [v, len] : others) l[v] = len;
    return l;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HuffmanLayout,
    ::testing::Values(
        LayoutCase{"thirty 5-bit codes: two left over", Repeat(30, 5), 0, 5, BuildResult::Incomplete, 5, true, {32}},
        LayoutCase{"all lengths zero", Repeat(19, 0), 19, 7, BuildResult::Complete, 0, false, {}},
        LayoutCase{"a length of 17", Lengths{1, 17, 1}, 3, 7, BuildResult::Refused, 0, false, {}},
        LayoutCase{"three 1-bit codes: over-subscribed", Lengths{1, 1, 1}, 3, 4, BuildResult::Refused, 1, false, {}},
        LayoutCase{"width below the shortest", Lengths{0, 3, 3, 3, 3, 3, 3, 3, 3}, 9, 1, BuildResult::Complete, 3, true, {8}},
        LayoutCase{"negative width", Lengths{2, 2, 2, 2}, 4, -5, BuildResult::Complete, 2, true, {4}},
        LayoutCase{"width above the longest", Lengths{1, 2, 3, 3}, 4, 9, BuildResult::Complete, 3, true, {8}},
        LayoutCase{"shortest longer than the width asked", Repeat(64, 13), 64, 7, BuildResult::Incomplete, 13, true, {8192}},
        // 2^16 lookup entries: the head's 16-bit count wraps to 0.
        LayoutCase{"sixteen-bit codes only", Repeat(4, 16), 4, 9, BuildResult::Incomplete, 16, true, {0}},
        // Lengths 1 and 3 leave one 3-bit code after the four 3-bit codes under 1.
        // One 3-bit code among six 4-bit ones under a 1-bit first level: the
        // sub-table takes one bit more than the 3-bit code needs, past the limit.
        LayoutCase{"sub-table one bit wider than its code", Lengths{1, 3, 4, 4, 4, 4, 4, 4}, 8, 1, BuildResult::Complete, 1, true, {2, 8}},
        LayoutCase{"first level keeps the width asked below the end-of-block length",
                   EndOfBlockAt(7, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 8}, {7, 9}, {8, 10}, {9, 10}}),
                   257, 9, BuildResult::Complete, 9, true, {512, 2}},
        // 11-bit end of block under a 9-bit first level: the sub-table at 9
        // stops at 11 bits (2 wide) although the 12-bit codes would fill 3.
        LayoutCase{"sub-table stops at the end-of-block length",
                   EndOfBlockAt(11, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9},
                                     {10, 12}, {11, 12}, {12, 12}, {13, 12}, {14, 12}, {15, 12}}),
                   257, 9, BuildResult::Complete, 9, true, {512, 4, 2, 2, 2}}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return "case" + std::to_string(info.index); });

TEST(HuffmanTables, FixedDistanceCodeLeavesEntries15And31Invalid) {
    uint16_t base[30], extra[30];
    for (uint16_t i = 0; i < 30; ++i) base[i] = static_cast<uint16_t>(100 + i), extra[i] = i % 14;
    Owned o(Build(Repeat(30, 5), 0, 5, base, extra));
    ASSERT_EQ(o.built.result, BuildResult::Incomplete);
    for (unsigned i = 0; i < 32; ++i) {
        const DecodeEntry &e = o.built.table[i];
        EXPECT_EQ(e.Bits, 5);
        if (i == 15 || i == 31) {
            EXPECT_EQ(e.Op, torvask::OP_INVALID) << i;
        } else {
            unsigned code = 0;  // index reversed back into the code
            for (unsigned b = 0; b < 5; ++b) code |= ((i >> b) & 1u) << (4 - b);
            EXPECT_EQ(e.Base, 100 + code) << i;
            EXPECT_EQ(e.Op, code % 14) << i;
        }
    }
}

TEST(HuffmanTables, SingleOneBitCodeIsComplete) {
    Owned o(Build(Lengths{0, 0, 0, 0, 0, 1}, 6, 6));
    ASSERT_EQ(o.built.result, BuildResult::Complete);
    EXPECT_EQ(o.built.width, 1);
    const DecodeEntry *t = o.built.table;
    EXPECT_EQ(t[-1].Base, 2);
    EXPECT_EQ(t[0].Op, torvask::OP_LITERAL);
    EXPECT_EQ(t[0].Base, 5);
    EXPECT_EQ(t[0].Bits, 1);
    EXPECT_EQ(t[1].Op, torvask::OP_INVALID);
}

TEST(HuffmanTables, LengthsOneAndTwo) {
    Owned o(Build(Lengths{1, 2}, 2, 6));
    ASSERT_EQ(o.built.result, BuildResult::Incomplete);
    ASSERT_EQ(o.built.width, 2);
    const DecodeEntry *t = o.built.table;
    for (unsigned i : {0u, 2u}) {
        EXPECT_EQ(t[i].Op, torvask::OP_LITERAL);
        EXPECT_EQ(t[i].Base, 0);
        EXPECT_EQ(t[i].Bits, 1);
    }
    EXPECT_EQ(t[1].Op, torvask::OP_LITERAL);
    EXPECT_EQ(t[1].Base, 1);
    EXPECT_EQ(t[1].Bits, 2);
    EXPECT_EQ(t[3].Op, torvask::OP_INVALID);
    EXPECT_EQ(t[3].Bits, 2);
}

TEST(HuffmanTables, EndOfBlockEntryInNarrowSubTable) {
    // Same lengths as the "stops at the end-of-block length" layout case.
    Lengths l = EndOfBlockAt(11, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9},
                                  {10, 12}, {11, 12}, {12, 12}, {13, 12}, {14, 12}, {15, 12}});
    const uint16_t none[1] = {};
    Owned o(Build(l, 257, 9, none, none));
    ASSERT_EQ(o.built.result, BuildResult::Complete);
    // End of block is the first 11-bit code: 11111111100, with 9 ones first.
    const uint64_t bits = 0x1FF;  // then the bits 0, 0
    unsigned used = 0;
    const DecodeEntry *link = &o.built.table[0x1FF];
    ASSERT_EQ(link->Op, 16 + 2);
    EXPECT_EQ(link->Bits, 9);
    const DecodeEntry e = Lookup(o.built.table, 9, bits, &used);
    EXPECT_EQ(e.Op, torvask::OP_END_OF_BLOCK);
    EXPECT_EQ(e.Bits, 2);
    EXPECT_EQ(used, 11u);
}

TEST(HuffmanTables, ValueAboveSimpleCountWithoutListsReleasesWhatWasMade) {
    const int32_t live = LiveDecodeTableBlocks();
    // Width 1: values 0 and 1 need tables at depth 1 and 2 before value 2 fails.
    Built b = Build(Lengths{1, 2, 3, 3}, 2, 1);
    EXPECT_EQ(b.result, BuildResult::Refused);
    EXPECT_EQ(LiveDecodeTableBlocks(), live);
}

TEST(HuffmanTables, OutOfMemoryReleasesWhatWasMade) {
    const int32_t live = LiveDecodeTableBlocks();
    for (int32_t allowed : {0, 1, 50, 104}) {
        const Lengths lengths = FixedLiteralLengths();
        live_allocations::fail_countdown = allowed;  // the tables are arrays made without exceptions
        Built b = Build(lengths, 257, 7, kLengthBase, kLengthExtra);
        live_allocations::fail_countdown = -1;
        EXPECT_EQ(b.result, BuildResult::NoMemory) << allowed;
        EXPECT_EQ(b.width, 7) << allowed;
        EXPECT_EQ(LiveDecodeTableBlocks(), live) << allowed;
    }
}

// ---------------------------------------------------------------- property

uint64_t StreamBits(uint32_t code, unsigned len) {
    uint64_t bits = 0;
    for (unsigned i = 0; i < len; ++i) bits |= uint64_t{(code >> (len - 1 - i)) & 1u} << i;
    return bits;
}

// Random lengths that form a complete code: split leaves of a binary tree.
Lengths CompleteLengths(std::mt19937_64 &rng, unsigned n, unsigned max_len) {
    std::vector<unsigned> leaves{1, 1};
    const unsigned want = 2 + static_cast<unsigned>(rng() % (n - 1));
    for (int guard = 0; leaves.size() < want && guard < 10000; ++guard) {
        const size_t i = rng() % leaves.size();
        if (leaves[i] >= max_len) continue;
        const unsigned d = ++leaves[i];
        leaves.push_back(d);
    }
    Lengths l(n, 0);
    std::vector<unsigned> values(n);
    for (unsigned v = 0; v < n; ++v) values[v] = v;
    std::shuffle(values.begin(), values.end(), rng);
    for (size_t i = 0; i < leaves.size(); ++i) l[values[i]] = static_cast<uint16_t>(leaves[i]);
    return l;
}

TEST(HuffmanProperty, EveryCodeDecodesToItsValueAndLength) {
    const uint64_t seed = std::random_device{}();
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    const int32_t live = LiveDecodeTableBlocks();
    uint16_t base[288], extra[288];
    for (unsigned i = 0; i < 288; ++i) base[i] = static_cast<uint16_t>(7000 + i), extra[i] = i % 15;

    for (int round = 0; round < 3000; ++round) {
        const unsigned n = 2 + static_cast<unsigned>(rng() % 287);
        const unsigned max_len = 1 + static_cast<unsigned>(rng() % 16);
        Lengths l = CompleteLengths(rng, n, max_len);
        const bool drop = rng() % 2 == 0;  // remove some codes: incomplete
        if (drop) {
            const unsigned removals = 1 + static_cast<unsigned>(rng() % 4);
            for (unsigned i = 0; i < removals; ++i) l[rng() % n] = 0;
        }
        unsigned shortest = 17, longest = 0;
        uint64_t kraft = 0;  // in units of 2^-16
        for (uint16_t len : l)
            if (len != 0) {
                shortest = std::min<unsigned>(shortest, len);
                longest = std::max<unsigned>(longest, len);
                kraft += uint64_t{1} << (16 - len);
            }
        const uint16_t s = static_cast<uint16_t>(rng() % (n + 1));
        int16_t asked = static_cast<int16_t>(static_cast<int>(rng() % 20) - 2);
        SCOPED_TRACE("round " + std::to_string(round) + " n " + std::to_string(n) + " s " + std::to_string(s) +
                     " width " + std::to_string(asked));
        Built b = Build(l, s, asked, base, extra);
        if (longest == 0) {
            EXPECT_EQ(b.result, BuildResult::Complete);
            EXPECT_EQ(b.table, nullptr);
            continue;
        }
        const bool complete = kraft == (uint64_t{1} << 16);
        EXPECT_EQ(b.result, complete || longest == 1 ? BuildResult::Complete : BuildResult::Incomplete);
        ASSERT_TRUE(Made(b.result));
        const int16_t want_width =
            static_cast<int16_t>(std::min<int>(std::max<int>(asked, static_cast<int>(shortest)), longest));
        EXPECT_EQ(b.width, want_width);

        // No lookup entry is left cleared, and every head counts its entries.
        for (const DecodeEntry *t = b.table; t != nullptr; t = t[-1].Next)
            for (uint32_t i = 0; i < t[-1].Base; ++i) ASSERT_NE(t[i].Bits, 0) << "cleared entry " << i;

        // Every code, followed by random bits, decodes to its value and length.
        std::vector<uint32_t> codes = deflate_streams::CanonicalCodes(l);  // the slow way
        for (unsigned v = 0; v < n; ++v) {
            if (l[v] == 0) continue;
            const uint64_t bits = StreamBits(codes[v], l[v]) | (rng() << l[v]);
            unsigned used = 0;
            const DecodeEntry e = Lookup(b.table, static_cast<unsigned>(b.width), bits, &used);
            ASSERT_EQ(used, l[v]) << "value " << v;
            if (v < s) {
                ASSERT_EQ(e.Op, v < 256 ? torvask::OP_LITERAL : torvask::OP_END_OF_BLOCK) << "value " << v;
                ASSERT_EQ(e.Base, v);
            } else {
                ASSERT_EQ(e.Op, extra[v - s]) << "value " << v;
                ASSERT_EQ(e.Base, base[v - s]);
            }
        }
        // The codes that follow the last one of the longest length are unassigned.
        uint32_t next = 0;
        for (unsigned v = 0; v < n; ++v)
            if (l[v] == longest) next = std::max(next, codes[v] + 1);
        const uint32_t unassigned = static_cast<uint32_t>(((uint64_t{1} << 16) - kraft) >> (16 - longest));
        for (uint32_t k = 0; k < unassigned && k < 64; ++k) {
            unsigned used = 0;
            const DecodeEntry e = Lookup(b.table, static_cast<unsigned>(b.width), StreamBits(next + k, longest), &used);
            ASSERT_EQ(e.Op, torvask::OP_INVALID);
            ASSERT_EQ(used, longest);
        }
        // The flat table of the fast loops, from a few bits narrower than the
        // first level to a few bits wider: each index gives the code that its
        // bits begin with, with its bits and extra bits, or the slow mark for
        // longer and invalid codes, and for every code when the first level
        // does not fit. Complemented (implode's stored codes), index i holds
        // what the complement of its bits decodes to.
        if (b.width <= 12) {
            const unsigned fw = static_cast<unsigned>(std::max(1, b.width - 2 + static_cast<int>(rng() % 6)));
            const bool complemented = rng() % 2 == 0;
            std::vector<uint32_t> flat(size_t{1} << fw);
            torvask::FlattenDecodeTables(b.table, static_cast<unsigned>(b.width), flat.data(), fw, complemented);
            for (uint32_t i = 0; i < flat.size(); ++i) {
                unsigned used = 0;
                const uint32_t code_bits = complemented ? ~i & ((uint32_t{1} << fw) - 1) : i;
                const DecodeEntry e = Lookup(b.table, static_cast<unsigned>(b.width), code_bits, &used);
                const uint32_t w = flat[i];
                if (e.Op == torvask::OP_INVALID || used > fw || static_cast<unsigned>(b.width) > fw) {
                    ASSERT_EQ(w, torvask::FAST_SLOW) << "index " << i;
                    continue;
                }
                const unsigned extra_bits = e.Op < torvask::OP_END_OF_BLOCK ? e.Op : 0;
                ASSERT_EQ(w & 0x1F, used + extra_bits) << "index " << i;
                ASSERT_EQ(w >> 8 & 0x1F, used) << "index " << i;
                ASSERT_EQ(w >> 16, e.Base) << "index " << i;
                ASSERT_EQ(w & 0xE0, e.Op == torvask::OP_LITERAL        ? torvask::FAST_LITERAL
                                    : e.Op == torvask::OP_END_OF_BLOCK ? torvask::FAST_END
                                                                       : 0u)
                    << "index " << i;
            }
        }
        ReleaseDecodeTables(b.table);
    }
    EXPECT_EQ(LiveDecodeTableBlocks(), live);
}

// Without a table every index is slow: the loop then walks, and finds nothing.
TEST(HuffmanTables, FlatFormOfNoTableIsAllSlow) {
    std::vector<uint32_t> flat(256, 0);
    torvask::FlattenDecodeTables(nullptr, 0, flat.data(), 8);
    EXPECT_TRUE(std::all_of(flat.begin(), flat.end(), [](uint32_t w) { return w == torvask::FAST_SLOW; }));
}

TEST(HuffmanProperty, OverSubscribedLengthsAreRefused) {
    const uint64_t seed = std::random_device{}();
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    const int32_t live = LiveDecodeTableBlocks();
    for (int round = 0; round < 500; ++round) {
        const unsigned n = 3 + static_cast<unsigned>(rng() % 286);
        Lengths l = CompleteLengths(rng, n, 15);
        // Shorten one code, or give one more value a code: the set no longer fits.
        auto longer = std::find_if(l.begin(), l.end(), [](uint16_t len) { return len > 1; });
        if (longer != l.end())
            --*longer;
        else
            *std::find(l.begin(), l.end(), 0) = 1;
        Built b = Build(l, static_cast<uint16_t>(n), 9);
        EXPECT_EQ(b.result, BuildResult::Refused);
        if (Made(b.result)) ReleaseDecodeTables(b.table);
    }
    EXPECT_EQ(LiveDecodeTableBlocks(), live);
}

}  // namespace
