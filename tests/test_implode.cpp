// Imploded entries (method 6) made by hand: the variant chosen by the flags,
// the first-level widths, refused descriptions and trees (with every table
// released), the loop's matches before the first output byte, across the
// window and past the expected size, and its end: input ended, cancel, write
// failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "extract_fixture.h"
#include "implode_encoder.h"
#include "tools.h"
#include "live_allocations.h"
#include "methods/implode.h"
#include "stream/context.h"
#include "stream/reader.h"
#include "torvask.h"
#ifndef _WIN32
#include "torvask_posix.h"
#endif

using namespace testkit;
using extract_fixture::Outcome;

namespace {

// A complete code of n values reaching well past the first-level widths:
// lengths 1 to 5, then the rest at two neighbouring lengths filling the last 1/32.
std::vector<uint8_t> DeepLengths(size_t n) {
    std::vector<uint8_t> lengths = {1, 2, 3, 4, 5};
    const size_t rest = n - 5;
    unsigned top = 6;
    while ((size_t{1} << (top - 5)) < rest) ++top;
    const size_t shorter = (size_t{1} << (top - 5)) - rest;  // codes at top - 1
    for (size_t i = 0; i < rest; ++i) lengths.push_back(static_cast<uint8_t>(i < shorter ? top - 1 : top));
    return lengths;
}

ImplodeTrees DeepTrees() { return ImplodeTrees{DeepLengths(256), DeepLengths(64), DeepLengths(64)}; }

// Items written to a stream and, beside it, the output they stand for (a
// source before the first output byte reads as zero).
struct Script {
    ImplodeWriter w;
    bool literal_tree, window8k;
    Bytes expected;

    Script(bool lit, bool w8k, const ImplodeTrees &trees = ImplodeTrees::Flat())
        : w(lit, w8k, trees), literal_tree(lit), window8k(w8k) {}
    void Lit(uint8_t b) {
        w.Literal(b);
        expected.push_back(b);
    }
    void Match(unsigned distance, unsigned length) {
        w.Match(distance, length);
        for (unsigned i = 0; i < length; ++i)
            expected.push_back(expected.size() >= distance ? expected[expected.size() - distance] : 0);
    }
    ZipEntry Entry(uint16_t extra_flags = 0) {
        ZipEntry e;
        e.name = "entry.bin";
        e.method = 6;
        e.flags = static_cast<uint16_t>(ImplodeFlags(literal_tree, window8k) | extra_flags);
        e.stored_data = w.Finish();
        e.plain = expected;
        return e;
    }
};

// Every literal value, every length code (63 with extra bytes 0 and 255) and
// every distance code with its smallest and largest low bits.
void WriteEveryCode(Script &s) {
    for (unsigned b = 0; b < 256; ++b) s.Lit(static_cast<uint8_t>(b ^ 0x5A));
    for (unsigned len = s.w.MinMatch(); len <= s.w.MaxMatch(); len += (len < s.w.MinMatch() + 64 ? 1 : 255))
        s.Match(200, len);
    const unsigned low = s.window8k ? 128 : 64;
    for (unsigned code = 0; code < 64; ++code) {
        s.Match(code * low + 1, s.w.MinMatch());
        s.Match(code * low + low, s.w.MinMatch() + 1);
    }
}

struct VariantCase {
    uint16_t extra_flags;  // flag bits that must not matter here
    bool literal_tree, window8k;
};

TEST(ImplodeVariants, FlagsChooseTheVariantAndEveryCodeDecodes) {
    const VariantCase cases[] = {{0, false, false}, {0, false, true}, {0, true, false}, {0, true, true},
                                 {0x2800, false, true}, {0x0010, true, false}};
    for (const VariantCase &c : cases) {
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "flags " << ImplodeFlags(c.literal_tree, c.window8k) << "|"
                                              << c.extra_flags << (deep ? ", deep trees" : ", flat trees"));
            Script s(c.literal_tree, c.window8k, deep ? DeepTrees() : ImplodeTrees::Flat());
            WriteEveryCode(s);
            ZipEntry entry = s.Entry(c.extra_flags);
            Outcome o = extract_fixture::ExtractAlone(entry);
            EXPECT_EQ(o.result, UZ_OK);
            EXPECT_TRUE(o.output == s.expected);
            if (testkit::HaveTools({"unzip"}) && c.extra_flags == 0) {
                // The hand-made stream itself, checked independently.
                TempDir dir;
                WriteFile(dir / "a.zip", BuildZip({entry}).bytes);
                const std::string got = testkit::Run("unzip -p " + Quote(dir / "a.zip"));
                EXPECT_TRUE(Bytes(got.begin(), got.end()) == s.expected) << "unzip -p differs";
            }
        }
    }
}

// An extraction prepared up to the decoder, over `data` as the entry's
// compressed bytes, for the tests that look inside ImplodeDecode.
struct Prepared : extract_fixture::Context {
    TempDir dir;

    Prepared(const Bytes &data, uint16_t flags, int32_t input_total, int32_t output_total = 0) {
        WriteFile(dir / "data.bin", data);
        OpenArchive(dir / "data.bin");
        CreateOutput(dir / "out.bin");
        x->EntryFlags = flags;
        x->InputTotal = input_total;
        x->OutputTotal = output_total;
        // A size below zero ends the input at the first refill, which then hands
        // out the buffer's old bytes: let them be the same bytes.
        std::copy_n(data.begin(), std::min<size_t>(data.size(), sizeof x->InputBuffer), x->InputBuffer);
        // The loop must not depend on what the window held before.
        std::fill(std::begin(x->Window), std::end(x->Window), 0xCC);
    }
    Bytes Output() {
        CloseOutput();
        return ReadFile(dir / "out.bin");
    }
};

TEST(ImplodeWidths, DistanceWidthFollowsTheCompressedSize) {
    // Trees longer than every width asked, so that no width is lowered.
    const Bytes data = ImplodeWriter(false, false, DeepTrees()).Finish();
    const struct {
        int32_t input_total;
        int16_t dist_bits;
    } cases[] = {{200000, 7}, {200001, 8}, {0x7FFFFFFF, 8}, {0, 7}, {-1, 7}, {INT32_MIN, 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input_total);
        Prepared p(data, 0, c.input_total);
        torvask::ImplodeTables t;
        ASSERT_EQ(torvask::ReadImplodeTables(*p.x, t), UZ_OK);
        EXPECT_EQ(t.LenTable.Width, 7);
        EXPECT_EQ(t.DistTable.Width, c.dist_bits);
    }
}

TEST(ImplodeWidths, ShortTreesLowerTheWidths) {
    const struct {
        const char *what;
        ImplodeTrees trees;
        int16_t lit, len, dist;
    } cases[] = {
        {"literal all 8, length and distance all 6", ImplodeTrees::Flat(), 8, 6, 6},
        {"deep trees", DeepTrees(), 9, 7, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = ImplodeWriter(true, true, c.trees).Finish();
        Prepared p(data, IMPLODE_FLAG_LITERAL_TREE | IMPLODE_FLAG_8K_WINDOW, 300000);
        torvask::ImplodeTables t;
        ASSERT_EQ(torvask::ReadImplodeTables(*p.x, t), UZ_OK);
        EXPECT_EQ(t.LitTable.Width, c.lit);
        EXPECT_EQ(t.LenTable.Width, c.len);
        EXPECT_EQ(t.DistTable.Width, c.dist);
    }
    // The descriptions of the flat trees, byte for byte.
    EXPECT_EQ(DescribeTree(std::vector<uint8_t>(64, 6)), (Bytes{3, 0xF5, 0xF5, 0xF5, 0xF5}));
    Bytes literal8 = {15};
    literal8.insert(literal8.end(), 16, 0xF7);
    EXPECT_EQ(DescribeTree(std::vector<uint8_t>(256, 8)), literal8);
}

TEST(ImplodeTrees, OvershootingRunIsNotStored) {
    // Four runs of 16 and one more: the fifth run byte passes 64.
    Prepared p({4, 0xF5, 0xF5, 0xF5, 0xF5, 0x05, 0x77}, 0, 100);
    std::vector<uint16_t> lengths(80, 0xEEEE);
    EXPECT_EQ(torvask::ReadTreeLengths(*p.x, lengths.data(), 64), UZ_BAD_DATA);
    EXPECT_EQ(std::count(lengths.begin(), lengths.begin() + 64, 6), 64);
    EXPECT_EQ(lengths[64], 0xEEEE);
    EXPECT_EQ(torvask::ReadInputByte(*p.x), 0x77);  // the rest of the description is not read
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(ImplodeTrees, RefusedDescriptionsAndTreesAreBadDataAndReleaseEverything) {
    const Bytes flat64 = DescribeTree(std::vector<uint8_t>(64, 6));
    const Bytes flat256 = DescribeTree(std::vector<uint8_t>(256, 8));
    const Bytes all7 = {3, 0xF6, 0xF6, 0xF6, 0xF6};  // incomplete
    const Bytes all5 = {3, 0xF4, 0xF4, 0xF4, 0xF4};  // over-subscribed
    const Bytes items = {0xFF, 0xFF, 0xFF, 0xFF};
    const struct {
        const char *what;
        uint16_t flags;
        Bytes data;
    } cases[] = {
        {"length runs give 63 values", 0, Cat({{3, 0xF5, 0xF5, 0xF5, 0xE5}, flat64, items})},
        {"length runs pass 64 values", 0, Cat({{4, 0xF5, 0xF5, 0xF5, 0xF5, 0x05}, flat64, items})},
        {"count byte 0: one run", 0, Cat({{0, 0xF5}, flat64, items})},
        {"length tree incomplete", 0, Cat({all7, flat64, items})},
        {"length tree over-subscribed", 2, Cat({all5, flat64, items})},
        {"distance tree incomplete", 2, Cat({flat64, all7, items})},
        {"literal runs give 255 values", 4, Cat({{15, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7,
                                                   0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xE7},
                                                  flat64, flat64, items})},
        {"literal tree incomplete (all 9)", 4, Cat({{15, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8,
                                                      0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8},
                                                     flat64, flat64, items})},
        {"length tree incomplete after the literal tree", 6, Cat({flat256, all7, flat64, items})},
        {"distance tree incomplete after literal and length trees", 4, Cat({flat256, flat64, all7, items})},
        {"distance tree over-subscribed after literal and length trees", 6, Cat({flat256, flat64, all5, items})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ZipEntry e;
        e.name = "entry.bin";
        e.method = 6;
        e.flags = c.flags;
        e.stored_data = c.data;
        e.plain = Bytes(10, 0);
        const long before = live_allocations::live.load();
        Outcome o = extract_fixture::ExtractAlone(e);
        EXPECT_EQ(o.result, UZ_BAD_DATA);
        EXPECT_FALSE(o.kept);
        EXPECT_EQ(live_allocations::live.load(), before);
    }
}

TEST(ImplodeTrees, NoMemoryForAnyTableIsBadDataAndReleasesEverything) {
    Script s(true, true, DeepTrees());
    WriteEveryCode(s);
    const Bytes zip = BuildZip({s.Entry()}).bytes;
    // Enough failures to reach every table of the three builds (each
    // allocation is one table); the count that no longer fails ends the walk.
    for (long k = 0;; ++k) {
        SCOPED_TRACE(k);
        const long before = live_allocations::live.load();
        live_allocations::fail_countdown = k;
        const int16_t result = extract_fixture::ExtractAt(zip, 0).result;
        const bool failed = live_allocations::fail_countdown.load() < 0;
        live_allocations::fail_countdown = -1;
        EXPECT_EQ(live_allocations::live.load(), before);
        if (!failed) {
            EXPECT_EQ(result, UZ_OK);
            EXPECT_GT(k, 3);
            break;
        }
        EXPECT_EQ(result, UZ_BAD_DATA);
        ASSERT_LT(k, 10000);
    }
}

TEST(ImplodeLoop, Matches) {
    const struct {
        const char *what;
        void (*write)(Script &);
        size_t expected_size;  // 0: not checked
    } cases[] = {
        {"before the first output byte: zeros, then the first bytes",
         [](Script &s) {
             for (uint8_t b : {'a', 'b', 'c'}) s.Lit(b);
             s.Match(5, 4);
         },
         7},
        {"distance 1 repeats the last byte",
         [](Script &s) {
             s.Lit('x');
             s.Match(1, 10);
         },
         11},
        {"length code 63 with extra byte 255",
         [](Script &s) {
             s.Lit('y');
             s.Match(1, s.w.MaxMatch());
         },
         0},
        {"exactly two windows",
         [](Script &s) {
             s.Lit('z');
             while (s.expected.size() + s.w.MaxMatch() <= 65536) s.Match(1, s.w.MaxMatch());
             while (s.expected.size() < 65536) s.Lit('z');
         },
         65536},
        {"destination and source cross the window's end",
         [](Script &s) {
             for (unsigned i = 0; i < 32768 - 100; ++i) s.Lit(static_cast<uint8_t>(i * 7 + (i >> 8)));
             s.Match(s.w.MaxDistance(), s.w.MaxMatch());  // crosses 32768 at the destination
             for (unsigned i = 0; i < 10; ++i) s.Lit(static_cast<uint8_t>(i));
             s.Match(330, 300);  // the source runs into the window's end and goes on at 0
             s.Match(s.w.MaxDistance(), s.w.MaxMatch());
         },
         0},
    };
    for (const auto &c : cases) {
        for (bool lit : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (lit ? ", literal tree 8 KB" : ", raw literals 4 KB"));
            Script s(lit, lit);
            c.write(s);
            if (c.expected_size != 0) {
                EXPECT_EQ(s.expected.size(), c.expected_size);
            }
            Outcome o = extract_fixture::ExtractAlone(s.Entry());
            EXPECT_EQ(o.result, UZ_OK);
            EXPECT_TRUE(o.output == s.expected);
        }
    }
    EXPECT_EQ(ImplodeWriter(false, false).MaxMatch(), 320u);
    EXPECT_EQ(ImplodeWriter(true, false).MaxMatch(), 321u);
    Script zeros(false, false);
    for (uint8_t b : {'a', 'b', 'c'}) zeros.Lit(b);
    zeros.Match(5, 4);
    EXPECT_EQ(zeros.expected, (Bytes{'a', 'b', 'c', 0, 0, 'a', 'b'}));
}

TEST(ImplodeLoop, MatchPastTheExpectedSizeIsWrittenWhole) {
    Script s(false, false);
    s.Lit('a');
    s.Match(1, 10);
    const Bytes written = s.expected;
    s.Lit('b');  // after the end: never decoded
    ZipEntry e = s.Entry();
    e.plain = written;
    e.set_sizes = true;
    e.packed_size = static_cast<uint32_t>(e.stored_data.size());
    e.unpacked_size = 5;
    Outcome o = extract_fixture::ExtractAlone(e);
    EXPECT_EQ(o.result, UZ_OK);
    EXPECT_EQ(o.output, written);
}

// The bits after the last item only fill its byte: set to 1 they read as a
// literal's flag, but no step starts once every expected byte is out. With
// 21 literals of 9 bits, the last one opens a step that could take a second
// literal from the 3 bits of padding.
TEST(ImplodeLoop, PaddingBitsAfterTheLastLiteralAreNotDecoded) {
    for (bool lit : {false, true}) {
        SCOPED_TRACE(lit ? "literal tree" : "raw literals");
        Script s(lit, false);
        for (int i = 0; i < 21; ++i) s.Lit(static_cast<uint8_t>('a' + i));
        s.w.Bits(0x7, 3);
        ZipEntry entry = s.Entry();
        Outcome o = extract_fixture::ExtractAlone(entry);
        EXPECT_EQ(o.result, UZ_OK);
        EXPECT_EQ(o.output, s.expected);
        if (testkit::HaveTools({"unzip"})) {
            TempDir dir;
            WriteFile(dir / "a.zip", BuildZip({entry}).bytes);
            const std::string got = testkit::Run("unzip -p " + Quote(dir / "a.zip"));
            EXPECT_TRUE(Bytes(got.begin(), got.end()) == s.expected) << "unzip -p differs";
        }
    }
}

// An expected size of 0 runs no step. The size is unsigned: one of 2^31 or
// more is no "negative" size that skips the loop, so its steps run until the
// input ends (test_entry_sizes has those cases).
TEST(ImplodeLoop, NoStepWithoutAPositiveExpectedSize) {
    Script s(true, false);
    s.Lit('a');
    ZipEntry e = s.Entry();
    e.plain.clear();  // CRC of nothing
    e.set_sizes = true;
    e.packed_size = static_cast<uint32_t>(e.stored_data.size());
    e.unpacked_size = 0;
    Outcome o = extract_fixture::ExtractAlone(e);
    EXPECT_EQ(o.result, UZ_OK);
    EXPECT_TRUE(o.output.empty());
}

TEST(ImplodeLoop, InputEndingEarlyIsReadError) {
    ZipEntry e = ImplodedEntry("entry.bin", TextLike(60000, 7), false, true);
    ASSERT_GT(e.stored_data.size(), 3 * 2048u);
    const ZipLayout zip = BuildZip({e});
    const size_t data_start = 30 + e.name.size();

    // The archive file ends inside the entry's data.
    const Bytes cut(zip.bytes.begin(), zip.bytes.begin() + data_start + e.stored_data.size() / 2);
    EXPECT_EQ(extract_fixture::ExtractAt(cut, 0).result, UZ_READ_ERROR);

    // The header gives fewer compressed bytes than the data holds.
    ZipEntry short_size = e;
    short_size.set_sizes = true;
    short_size.packed_size = 2048;
    short_size.unpacked_size = static_cast<uint32_t>(e.plain.size());
    Outcome o = extract_fixture::ExtractAlone(short_size);
    EXPECT_EQ(o.result, UZ_READ_ERROR);
    EXPECT_FALSE(o.kept);
}

TEST(ImplodeLoop, InputEndingInTheLastStepIsStillReadError) {
    // Eight items of 9 bits end on a byte boundary; the last one's distance and
    // length codes are 1 bit long, but their lookups ask for 7 bits, past the data.
    Script s(false, false, DeepTrees());
    for (int i = 0; i < 7; ++i) s.Lit('a');
    s.Match(1, 2);
    ZipEntry e = s.Entry();
    const ZipLayout zip = BuildZip({e});
    // The archive goes on after the data (the directory): those bytes finish the lookup.
    EXPECT_EQ(extract_fixture::ExtractAt(zip.bytes, 0).result, UZ_OK);
    // The archive ends with the data: the same last step sees the input end.
    const Bytes cut(zip.bytes.begin(), zip.bytes.begin() + 30 + e.name.size() + e.stored_data.size());
    Outcome o = extract_fixture::ExtractAt(cut, 0);
    EXPECT_EQ(o.result, UZ_READ_ERROR);
    EXPECT_FALSE(o.kept);
}

TEST(ImplodeLoop, SizesAfterTheDataEndWithTheInput) {
    // Without a size the loop runs on into the bytes after the data, until the
    // archive ends.
    ZipEntry e = ImplodedEntry("entry.bin", TextLike(5000, 3), true, true);
    e.flags |= 0x0008;
    e.zero_local_sizes = true;
    Outcome o = extract_fixture::ExtractAlone(e);
    EXPECT_EQ(o.result, UZ_READ_ERROR);
    EXPECT_FALSE(o.kept);
}

TEST(ImplodeLoop, EndOrderOnAContext) {
    Script s(false, false);
    for (int i = 0; i < 100; ++i) s.Lit(static_cast<uint8_t>('A' + i % 26));
    const Bytes data = s.w.Finish();
    const struct {
        const char *what;
        bool cancelled, ended;
        int32_t output_total;
        int16_t result;
        size_t written;  // bytes in the output file
    } cases[] = {
        {"cancel on entry: no step, nothing written", true, false, 100, UZ_CANCELLED, 0},
        {"input ended on entry: no step, final write-out of nothing", false, true, 100, UZ_READ_ERROR, 0},
        {"all expected bytes", false, false, 100, UZ_OK, 100},
        {"expected size 0", false, false, 0, UZ_OK, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Prepared p(data, 0, static_cast<int32_t>(data.size()), c.output_total);
        torvask::ImplodeTables t;
        ASSERT_EQ(torvask::ReadImplodeTables(*p.x, t), UZ_OK);
        p.x->Cancelled = c.cancelled;
        p.x->InputEnded = c.ended;
        EXPECT_EQ(torvask::ImplodeLoop(*p.x, t), c.result);
        const Bytes out = p.Output();
        EXPECT_EQ(out.size(), c.written);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), s.expected.begin()));
    }

    // The input runs out: the last step finishes on old bytes, the partial
    // window is written, and the result is 3.
    Prepared p(data, 0, static_cast<int32_t>(data.size()), 100000);
    torvask::ImplodeTables t;
    ASSERT_EQ(torvask::ReadImplodeTables(*p.x, t), UZ_OK);
    EXPECT_EQ(torvask::ImplodeLoop(*p.x, t), UZ_READ_ERROR);
    const Bytes out = p.Output();
    ASSERT_GE(out.size(), 100u);
    EXPECT_TRUE(std::equal(s.expected.begin(), s.expected.end(), out.begin()));
}

TEST(ImplodeLoop, SourceBeforeTheFirstOutputReadsZerosWhateverTheWindowHeld) {
    for (bool lit : {false, true}) {
        Script s(lit, !lit);
        for (uint8_t b : {'a', 'b', 'c'}) s.Lit(b);
        s.Match(5, 4);
        s.Match(s.w.MaxDistance(), s.w.MaxMatch());
        const Bytes data = s.w.Finish();
        Prepared p(data, ImplodeFlags(lit, !lit), static_cast<int32_t>(data.size()),
                   static_cast<int32_t>(s.expected.size()));
        torvask::ImplodeTables t;
        ASSERT_EQ(torvask::ReadImplodeTables(*p.x, t), UZ_OK);
        EXPECT_EQ(torvask::ImplodeLoop(*p.x, t), UZ_OK);
        EXPECT_EQ(p.Output(), s.expected);
    }
}

TEST(ImplodeLoop, FailedWriteOutIsWriteError) {
    if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (size_t size : {100u, 40000u}) {  // final write-out; a full window mid-stream
        SCOPED_TRACE(size);
        Script s(false, false);
        s.Lit('q');
        while (s.expected.size() + 320 <= size) s.Match(1, 320);
        const Bytes data = s.w.Finish();
        Prepared p(data, 0, static_cast<int32_t>(data.size()), static_cast<int32_t>(s.expected.size()));
        ASSERT_TRUE(p.CreateOutput("/dev/full"));
        torvask::ImplodeTables t;
        ASSERT_EQ(torvask::ReadImplodeTables(*p.x, t), UZ_OK);
        EXPECT_EQ(torvask::ImplodeLoop(*p.x, t), UZ_WRITE_ERROR);
    }
}

TEST(ImplodeLoop, CancelDuringARefill) {
#ifdef _WIN32
    GTEST_SKIP() << "the cancel key is the stand-in's, on POSIX";
#else
    // Incompressible: the entry needs several refills, and the second one
    // changes the percentage, which polls the key.
    ZipEntry e = ImplodedEntry("entry.bin", RandomBytes(20000, 11), false, false);
    ASSERT_GT(e.stored_data.size(), 3 * 2048u);
    constexpr uint16_t key = 0x1B;
    EXPECT_EQ(extract_fixture::ExtractAlone(e, nullptr, key).result, UZ_OK);
    TvSetKeyDown(key, 1);
    Outcome o = extract_fixture::ExtractAlone(e, nullptr, key);
    TvSetKeyDown(key, 0);
    EXPECT_EQ(o.result, UZ_CANCELLED);
    EXPECT_FALSE(o.kept);
#endif
}

}  // namespace
