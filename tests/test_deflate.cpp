// The deflate decoder on streams written bit by bit: block kinds, the edges
// of lengths and distances, the window's end and its zeros, dynamic headers
// (counts, repeats, incomplete and empty codes), invalid codes, and the end of
// the input. Each stream is extracted through UNZIPFILE from an archive made
// here; the expected bytes come from a model of the window.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "deflate_streams.h"
#include "extract_fixture.h"
#include "methods/huffman.h"
#include "testkit.h"
#ifndef _WIN32
#include "torvask_posix.h"
#endif

namespace {

using deflate_streams::Code;
using deflate_streams::FixedDistanceCode;
using deflate_streams::FixedLiteralCode;
using deflate_streams::FullCodeLengthCode;
using deflate_streams::Stream;
using testkit::Bytes;

using Symbols = std::vector<std::pair<unsigned, unsigned>>;

struct Made {
    Bytes stream;
    Bytes plain;
};

Made Done(Stream &s) { return Made{s.Finish(), s.plain.Output()}; }

struct StreamCase {
    const char *what;
    std::function<Made()> make;
    int result;
    bool file_ends_with_data = false;  // no central directory behind the data
};

// Extracts `m` as the only entry of an archive and checks the result and,
// on success, every byte.
void ExpectExtraction(const Made &m, int result, bool file_ends_with_data, const std::string &what) {
    SCOPED_TRACE(what);
    extract_fixture::Scene scene;
    testkit::ZipEntry e;
    e.name = "e.bin";
    e.method = 8;
    e.stored_data = m.stream;
    e.plain = m.plain;
    testkit::ZipLayout zip = testkit::BuildZip({e});
    if (file_ends_with_data) zip.bytes.resize(zip.directory_offset);
    scene.Write(zip);
    const int32_t live = torvask::LiveDecodeTableBlocks();
    const extract_fixture::Outcome o = extract_fixture::Extract(scene.archive, scene.output, zip.header_pos[0]);
    EXPECT_EQ(o.result, result);
    EXPECT_EQ(torvask::LiveDecodeTableBlocks(), live);
    EXPECT_EQ(o.kept, result == UZ_OK);
    if (result == UZ_OK) {
        EXPECT_EQ(o.output, m.plain);
    }
}

// Literal/length lengths 0..n-1 from a list of (value, length).
std::vector<uint16_t> Lengths(unsigned n, std::initializer_list<std::pair<unsigned, uint16_t>> set) {
    std::vector<uint16_t> l(n, 0);
    for (auto [v, len] : set) l.at(v) = len;
    return l;
}

// After a header whose literal/length lengths give 'a' and end of block one
// bit each: "aa" and the end.
Made TwoAsAndEnd(Stream &s) {
    const Code lit(Lengths(257, {{'a', 1}, {256, 1}}));
    s.Literal(lit, 'a');
    s.Literal(lit, 'a');
    s.End(lit);
    return Done(s);
}

// The literal/length code of 288 values used to reach codes 286 and 287 and
// distance codes 30 and 31 in a dynamic block: 0-223 in 8 bits, 224-287 in 9.
Code Full288() {
    std::vector<uint16_t> l(288, 8);
    for (unsigned v = 224; v < 288; ++v) l[v] = 9;
    return Code(l);
}
const Code kFullDist(std::vector<uint16_t>(32, 5));

// Code-length symbols for lengths 0-254: zeros, but 'a' (97) of length `len`.
Symbols LengthsTo254(unsigned len) {
    return {{16, 0},         // a 16 at the very start repeats length 0: values 0-2
            {18, 94 - 11},   // 94 zeros: 3-96
            {len, 0},        // 97 'a'
            {18, 127},       // 138 zeros: 98-235
            {18, 19 - 11}};  // 19 zeros: 236-254
}

// A dynamic header of 257 literal/length lengths ('a' and end of block of
// 1 bit) and a first distance length of 1, whose code-length symbols end
// with `tail` for the distance lengths 1 to hdist - 1.
Stream DistanceLengthsEndingIn(unsigned hdist, const Symbols &tail) {
    Stream s;
    Symbols sym = LengthsTo254(1);
    sym.insert(sym.end(), {{0, 0}, {1, 0}, {1, 0}});  // 255, 256 (end of block), distance 0
    sym.insert(sym.end(), tail.begin(), tail.end());
    s.DynamicHeader(true, 257, hdist, FullCodeLengthCode(), sym);
    return s;
}

const std::vector<StreamCase> &Cases() {
    static const std::vector<StreamCase> cases = {
        {"one final stored block of length 0",
         [] {
             Stream s;
             s.StoredBlock(true, {});
             return Done(s);
         },
         UZ_OK},
        {"stored block after a fixed block starts at the next byte",
         [] {
             Stream s;
             s.Header(false, 1);
             s.Literal(FixedLiteralCode(), 'A');
             s.End(FixedLiteralCode());
             s.StoredBlock(true, testkit::ToBytes("BCD"));  // LEN partly in the bits held
             return Done(s);
         },
         UZ_OK},
        {"stored block whose NLEN is not LEN's complement",
         [] {
             Stream s;
             s.Header(true, 0);
             s.bits.AlignToByte();
             s.bits.Put(5, 16);  // LEN
             s.bits.Put(5, 16);  // NLEN, wrong
             for (int i = 0; i < 5; ++i) s.bits.Put('x', 8);
             return Done(s);
         },
         UZ_BAD_DATA},
        {"block type 3",
         [] {
             Stream s;
             s.Header(true, 3);
             return Done(s);
         },
         UZ_BAD_DATA},
        {"fixed block with length code 286",
         [] {
             Stream s;
             s.Header(true, 1);
             s.Literal(FixedLiteralCode(), 'a');
             FixedLiteralCode().Put(s.bits, 286);
             return Done(s);
         },
         UZ_BAD_DATA},
        {"fixed block with length code 287",
         [] {
             Stream s;
             s.Header(true, 1);
             FixedLiteralCode().Put(s.bits, 287);
             return Done(s);
         },
         UZ_BAD_DATA},
        {"fixed block with distance code 30",
         [] {
             Stream s;
             s.Header(true, 1);
             s.Literal(FixedLiteralCode(), 'a');
             s.RawMatch(FixedLiteralCode(), FixedDistanceCode(), 257, 0, 30, 0);
             return Done(s);
         },
         UZ_BAD_DATA},
        {"fixed block with distance code 31",
         [] {
             Stream s;
             s.Header(true, 1);
             s.Literal(FixedLiteralCode(), 'a');
             s.RawMatch(FixedLiteralCode(), FixedDistanceCode(), 257, 0, 31, 0);
             return Done(s);
         },
         UZ_BAD_DATA},
        {"length 258 from code 284 with all extra bits, distance 1",
         [] {
             Stream s;
             s.Header(true, 1);
             s.Literal(FixedLiteralCode(), 'x');
             s.RawMatch(FixedLiteralCode(), FixedDistanceCode(), 284, 31, 0, 0);
             s.plain.Match(258, 1);
             s.Literal(FixedLiteralCode(), 'y');
             s.Match(FixedLiteralCode(), FixedDistanceCode(), 258, 1);  // code 285
             s.End(FixedLiteralCode());
             return Done(s);
         },
         UZ_OK},
        {"distance 32768 after a full window, and matches across the window's end",
         [] {
             Stream s;
             s.StoredBlock(false, testkit::RandomBytes(32768, 5));
             s.Header(false, 1);
             s.Match(FixedLiteralCode(), FixedDistanceCode(), 258, 32768);
             s.End(FixedLiteralCode());
             s.StoredBlock(false, testkit::RandomBytes(32768 - 258 - 8, 6));
             s.Header(true, 1);
             s.Match(FixedLiteralCode(), FixedDistanceCode(), 20, 100);    // destination crosses the end
             s.Match(FixedLiteralCode(), FixedDistanceCode(), 40, 30);     // source crosses the end
             s.Match(FixedLiteralCode(), FixedDistanceCode(), 200, 3);     // overlapping, byte by byte
             s.Match(FixedLiteralCode(), FixedDistanceCode(), 150, 32000); // source ahead of destination
             s.End(FixedLiteralCode());
             return Done(s);
         },
         UZ_OK},
        {"distances before the first byte copy the window's zeros",
         [] {
             Stream s;
             s.Header(true, 1);
             s.Literal(FixedLiteralCode(), 'a');
             s.Match(FixedLiteralCode(), FixedDistanceCode(), 5, 10);
             s.Match(FixedLiteralCode(), FixedDistanceCode(), 9, 3);
             s.Match(FixedLiteralCode(), FixedDistanceCode(), 4, 32768);
             s.End(FixedLiteralCode());
             return Done(s);
         },
         UZ_OK},
        {"HLIT 288 and HDIST 32 accepted",
         [] {
             Stream s;
             const Code lit = Full288();
             s.DynamicHeader(true, lit, kFullDist);
             s.Literal(lit, 'q');
             s.Literal(lit, 'r');
             s.Match(lit, kFullDist, 10, 2);
             s.Match(lit, kFullDist, 3, 4000);
             s.End(lit);
             return Done(s);
         },
         UZ_OK},
        {"dynamic block with length code 286",
         [] {
             Stream s;
             const Code lit = Full288();
             s.DynamicHeader(true, lit, kFullDist);
             s.Literal(lit, 'q');
             s.RawMatch(lit, kFullDist, 286, 0, 0, 0);
             return Done(s);
         },
         UZ_BAD_DATA},
        {"dynamic block with distance code 31",
         [] {
             Stream s;
             const Code lit = Full288();
             s.DynamicHeader(true, lit, kFullDist);
             s.Literal(lit, 'q');
             s.RawMatch(lit, kFullDist, 257, 0, 31, 0);
             return Done(s);
         },
         UZ_BAD_DATA},
        {"repeat ending exactly at the last length; one 1-bit distance code",
         [] {
             Stream s = DistanceLengthsEndingIn(4, {{17, 0}});  // three zeros: distances 1-3
             return TwoAsAndEnd(s);
         },
         UZ_OK},
        {"repeat 16 past the last length",
         [] {
             Stream s = DistanceLengthsEndingIn(3, {{16, 0}});  // three 1s where two fit
             return Done(s);
         },
         UZ_CRC_ERROR},
        {"repeat 17 past the last length",
         [] {
             Stream s = DistanceLengthsEndingIn(4, {{17, 1}});  // four zeros where three fit
             return Done(s);
         },
         UZ_CRC_ERROR},
        {"repeat 18 past the last length",
         [] {
             Stream s = DistanceLengthsEndingIn(11, {{18, 0}});  // 11 zeros where 10 fit
             return Done(s);
         },
         UZ_BAD_DATA},
        {"a repeat runs from the literal/length lengths into the distance lengths",
         [] {
             Stream s;
             Symbols sym = LengthsTo254(2);
             // 255, 256 and 257 of 2 bits, then three more 2s: distances 0-2.
             sym.insert(sym.end(), {{2, 0}, {2, 0}, {2, 0}, {16, 0}});
             s.DynamicHeader(true, 258, 3, FullCodeLengthCode(), sym);
             const Code lit(Lengths(258, {{'a', 2}, {255, 2}, {256, 2}, {257, 2}}));
             const Code dist(std::vector<uint16_t>{2, 2, 2});  // incomplete: accepted
             s.Literal(lit, 'a');
             s.Literal(lit, 0xFF);
             s.Match(lit, dist, 3, 2);
             s.End(lit);
             return Done(s);
         },
         UZ_OK},
        {"16 after a zero run repeats length 0, not the length before the run",
         [] {
             Stream s;
             const Symbols sym = {{18, 97 - 11},   // 97 zeros: 0-96
                                  {1, 0},          // 97 'a'
                                  {17, 0},         // 3 zeros: 98-100
                                  {16, 0},         // 3 more zeros: 101-103
                                  {18, 127},       // 138 zeros: 104-241
                                  {18, 14 - 11},   // 14 zeros: 242-255
                                  {1, 0},          // 256 (end of block)
                                  {1, 0}};         // distance 0
             s.DynamicHeader(true, 257, 1, FullCodeLengthCode(), sym);
             return TwoAsAndEnd(s);
         },
         UZ_OK},
        {"incomplete literal/length code",
         [] {
             Stream s;
             s.DynamicHeader(true, Code(Lengths(257, {{'a', 1}, {256, 2}})), Code({1}));
             return Done(s);
         },
         UZ_BAD_DATA},
        {"empty literal/length code",
         [] {
             Stream s;
             s.DynamicHeader(true, Code(Lengths(257, {})), Code({1}));
             return Done(s);
         },
         UZ_BAD_DATA},
        {"empty distance code, literals only",
         [] {
             Stream s;
             const Code lit(Lengths(257, {{'a', 1}, {256, 1}}));
             s.DynamicHeader(true, lit, Code({0}));
             s.Literal(lit, 'a');
             s.Literal(lit, 'a');
             s.End(lit);
             return Done(s);
         },
         UZ_OK},
        {"empty distance code and a length code",
         [] {
             Stream s;
             const Code lit(Lengths(258, {{'a', 1}, {256, 2}, {257, 2}}));
             const Code dist({0});
             s.DynamicHeader(true, lit, dist);
             s.Literal(lit, 'a');
             s.RawMatch(lit, dist, 257, 0, 0, 0);
             s.Literal(lit, 'a');
             s.End(lit);
             return Done(s);
         },
         UZ_BAD_DATA},
        {"code-length code of one 1-bit code, its spare code used",
         [] {
             Stream s;
             std::vector<uint16_t> cl(19, 0);
             cl[1] = 1;
             s.DynamicHeader(true, 257, 1, Code(cl), {});
             s.bits.Put(1, 1);  // the unassigned code
             return Done(s);
         },
         UZ_BAD_DATA},
        {"incomplete code-length code",
         [] {
             Stream s;
             std::vector<uint16_t> cl(19, 0);
             cl[1] = 2;
             cl[2] = 2;
             s.DynamicHeader(true, 257, 1, Code(cl), {});
             return Done(s);
         },
         UZ_BAD_DATA},
        {"empty code-length code",
         [] {
             Stream s;
             s.DynamicHeader(true, 257, 1, Code(std::vector<uint16_t>(19, 0)), {}, 4);
             return Done(s);
         },
         UZ_BAD_DATA},
        {"over-subscribed distance code",
         [] {
             Stream s;
             s.DynamicHeader(true, Code(Lengths(257, {{'a', 1}, {256, 1}})), Code({1, 1, 1}));
             return Done(s);
         },
         UZ_BAD_DATA},
        {"stored block longer than the data",
         [] {
             Stream s;
             s.Header(true, 0);
             s.bits.AlignToByte();
             s.bits.Put(100, 16);
             s.bits.Put(~100u & 0xFFFF, 16);
             for (int i = 0; i < 10; ++i) s.bits.Put('z', 8);
             return Done(s);
         },
         UZ_READ_ERROR, true},
        {"fixed block cut before its end-of-block code",
         [] {
             Stream s;
             s.Header(true, 1);
             for (int i = 0; i < 40; ++i) s.Literal(FixedLiteralCode(), 'a');
             return Done(s);
         },
         UZ_READ_ERROR, true},
        {"end-of-block code in the last bits, the look-ahead past the end",
         [] {
             // End of block in 1 bit, literals in 2 to 10 bits: the first
             // level is 9 bits wide, so the last lookup reaches past the data.
             Stream s;
             const Code lit(Lengths(257, {{256, 1}, {'a', 2}, {'b', 3}, {'c', 4}, {'d', 5}, {'e', 6}, {'f', 7},
                                          {'g', 8}, {'h', 9}, {'i', 10}, {'j', 10}}));
             s.DynamicHeader(true, lit, Code({1}));
             for (uint8_t c : testkit::ToBytes("jihgfedcbaa")) s.Literal(lit, c);
             // Literals until the end-of-block code is the last bit of a byte,
             // after an 8-bit literal whose own lookup still fits in the data.
             while ((s.bits.BitLength() + 1) % 8 != 0) s.Literal(lit, s.bits.BitLength() % 2 == 0 ? 'b' : 'a');
             s.Literal(lit, 'g');
             s.End(lit);
             return Done(s);
         },
         UZ_OK, true},
    };
    return cases;
}

TEST(DeflateStreams, Cases) {
    for (const StreamCase &c : Cases()) ExpectExtraction(c.make(), c.result, c.file_ends_with_data, c.what);
}

// Random bytes, and the streams above with a few bits flipped, a byte
// overwritten or their end cut off: any of them gives 0, 1, 3 or 4, and no
// table stays allocated.
TEST(DeflateStreams, DamagedAndRandomData) {
    const uint64_t seed = std::random_device{}();
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    std::vector<Bytes> valid;
    for (const StreamCase &c : Cases())
        if (c.result == UZ_OK) valid.push_back(c.make().stream);

    extract_fixture::Scene scene;
    const int32_t live = torvask::LiveDecodeTableBlocks();
    for (int round = 0; round < 600; ++round) {
        Bytes data;
        const int kind = static_cast<int>(rng() % 4);
        if (kind == 0) {
            data = testkit::RandomBytes(rng() % 600, rng());
        } else {
            data = valid[rng() % valid.size()];
            if (data.size() > 4000) data.resize(4000);  // the long ones: their start is enough
            if (data.empty()) data.push_back(0);
            if (kind == 1) {
                for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips)
                    data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            } else if (kind == 2) {
                data[rng() % data.size()] = static_cast<uint8_t>(rng());
            } else {
                data.resize(rng() % data.size());
            }
        }
        testkit::ZipEntry e;
        e.name = "e.bin";
        e.method = 8;
        e.stored_data = data;
        const testkit::ZipLayout zip = testkit::BuildZip({e});
        scene.Write(zip);
        const int r = scene.Extract(zip.header_pos[0]);
        ASSERT_TRUE(r == UZ_OK || r == UZ_CRC_ERROR || r == UZ_READ_ERROR || r == UZ_BAD_DATA)
            << "round " << round << " kind " << kind << " result " << r;
    }
    EXPECT_EQ(torvask::LiveDecodeTableBlocks(), live);
}

#ifndef _WIN32
// Notices while a deflated entry decodes: one at each refill whose
// percentage changed, then the driver's final 100; a window that answers
// with the cancel mark stops the entry at the next code or stored byte.
std::vector<uint16_t> seen;
uint16_t cancel_at = 0;  // the notice (1-based) answered with the cancel mark, 0: none

intptr_t Receiver(void *, uint32_t message, uintptr_t, intptr_t lparam) {
    if (message == TORVASK_WM_COMMAND) {
        auto *word = reinterpret_cast<uint16_t *>(lparam);
        seen.push_back(*word);
        if (seen.size() == cancel_at) *word = PROGRESS_CANCEL;
    }
    return 0;
}

TEST(DeflateProgress, NoticesAndCancel) {
    // 10000 compressed bytes: one stored block (1 + 4 header bytes), or one
    // fixed block of random literals cut to that size after its end code.
    Stream stored;
    stored.StoredBlock(true, testkit::RandomBytes(9995, 21));
    Stream fixed;
    fixed.Header(true, 1);
    for (uint8_t b : testkit::RandomBytes(9500, 22)) fixed.Literal(FixedLiteralCode(), b);
    fixed.End(FixedLiteralCode());
    struct Case {
        const char *what;
        Made made;
        uint16_t cancel_at;
        int result;
        std::vector<uint16_t> notices;
    };
    const Case cases[] = {
        {"stored block", Done(stored), 0, UZ_OK, {20, 40, 61, 81, 100}},
        {"stored block, cancelled", Done(stored), 2, UZ_CANCELLED, {20, 40}},
        {"fixed block, cancelled", Done(fixed), 1, UZ_CANCELLED, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        extract_fixture::Scene scene;
        testkit::ZipEntry e;
        e.name = "e.bin";
        e.method = 8;
        e.stored_data = c.made.stream;
        e.plain = c.made.plain;
        const testkit::ZipLayout zip = testkit::BuildZip({e});
        scene.Write(zip);
        seen.clear();
        cancel_at = c.cancel_at;
        void *window = TvCreateWindow(Receiver, 0);
        EXPECT_EQ(scene.Extract(zip.header_pos[0], window, 7), c.result);
        TvDestroyWindow(window);
        if (c.result == UZ_OK) {
            EXPECT_EQ(c.made.stream.size(), 10000u);
            EXPECT_EQ(seen, c.notices);
        } else {
            EXPECT_EQ(seen.size(), c.cancel_at);
            EXPECT_FALSE(testkit::FileExists(scene.output));
        }
    }
}
#endif

}  // namespace
