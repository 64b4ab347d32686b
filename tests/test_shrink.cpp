// Shrunk entries (method 1): real archives and archives of the test shrinker
// against Info-ZIP, streams laid out code by code for each rule of the
// decoder, and damaged streams that must end in a result code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extract_fixture.h"
#include "methods/decoders.h"
#include "shrink_encoder.h"
#include "stream/context.h"
#include "stream/window.h"
#include "testkit.h"
#include "tools.h"
#include "torvask.h"
#ifndef _WIN32
#include "torvask_posix.h"
#endif

using testkit::Bytes;
using testkit::CodeWriter;
using testkit::TempDir;
using testkit::ZipEntry;

namespace {

ZipEntry Shrunk(const Bytes &data, const Bytes &plain) {
    ZipEntry e;
    e.name = "E.TXT";
    e.method = 1;
    e.stored_data = data;
    e.plain = plain;
    return e;
}

using extract_fixture::Outcome;

using extract_fixture::ExtractAlone;

// Info-ZIP's view of an entry, written alone into an archive in `dir`:
// `unzip -t` passes and `unzip -p` gives `expect`.
void ExpectInfoZipGives(const ZipEntry &entry, const TempDir &dir, const Bytes &expect) {
    const std::string zip = dir / "a.zip";
    testkit::WriteFile(zip, testkit::BuildZip({entry}).bytes);
    int rc = -1;
    testkit::Run("unzip -tqq " + testkit::Quote(zip) + " >/dev/null 2>&1", &rc);
    EXPECT_EQ(rc, 0) << "unzip -t " << zip;
    std::string piped = testkit::Run("unzip -p " + testkit::Quote(zip) + " " + testkit::Quote(entry.name), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(Bytes(piped.begin(), piped.end()) == expect) << "unzip -p " << entry.name;
}

// ------------------------------------------------------------ streams code by code

struct Code {
    uint16_t code;
    uint8_t width;
};

Bytes Pack(const std::vector<Code> &codes) {
    CodeWriter w;
    for (const Code &c : codes) w.Put(c.code, c.width);
    return w.Finish();
}

std::vector<Code> Nine(std::initializer_list<uint16_t> codes) {
    std::vector<Code> out;
    for (uint16_t c : codes) out.push_back({c, 9});
    return out;
}

constexpr uint16_t ESC = 256;

struct StreamCase {
    const char *what;
    std::vector<Code> codes;
    int packed_size;           // -1: the packed stream's length
    Bytes after;               // bytes after the entry's data (what the reader takes past its end)
    int16_t result;
    std::string plain;         // output of a successful case
    bool infozip_agrees;       // also decoded so by Info-ZIP
};

std::vector<Code> Join(std::vector<Code> a, const std::vector<Code> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<StreamCase> StreamCases() {
    std::vector<Code> widen_to_13 = Nine({'a'});
    for (uint8_t w = 9; w < 13; ++w) {
        widen_to_13.push_back({ESC, w});
        widen_to_13.push_back({1, w});
    }
    // 44 literals after a clear reach code 300, whose free link the clear
    // turned into a "defined" word.
    std::vector<Code> to_code_300 = Nine({'a', 300, 'b', ESC, 2});
    for (int i = 0; i < 44; ++i) to_code_300.push_back({'x', 9});

    return {
        {"one 9-bit literal in two bytes", Nine({'A'}), -1, {}, UZ_OK, "A", true},
        {"first code above 255 stands for its low byte", Nine({0x141}), -1, {}, UZ_OK, "A", false},
        {"compressed size 0 still reads the first code", {}, 0, Pack(Nine({'Z'})), UZ_OK, "Z", false},
        {"literals and a table code", Nine({'a', 'b', 257, 'c'}), -1, {}, UZ_OK, "ababc", true},
        {"code read while it is NextFree", Nine({'a', 257, 257}), -1, {}, UZ_OK, "aaaaa", true},
        {"free code above NextFree decoded the same way", Nine({'a', 'b', 300}), -1, {}, UZ_OK, "abbb", false},
        {"codes after a widening at the new width",
         Join(Nine({'a', 'b', ESC, 1}), {{'c', 10}, {257, 10}, {ESC, 10}, {1, 10}, {258, 11}}), -1, {}, UZ_OK,
         "abcabbc", true},
        {"widening at 13 bits", Join(widen_to_13, {{ESC, 13}, {1, 13}}), -1, {}, UZ_BAD_DATA, "", false},
        {"codes at 13 bits", Join(widen_to_13, {{'b', 13}, {257, 13}}), -1, {}, UZ_OK, "abab", true},
        {"sub-code 0", Nine({'a', ESC, 0}), -1, {}, UZ_BAD_DATA, "", false},
        {"sub-code 3", Nine({'a', ESC, 3}), -1, {}, UZ_BAD_DATA, "", false},
        {"sub-code 511", Nine({'a', ESC, 511}), -1, {}, UZ_BAD_DATA, "", false},
        // a, b, ESC take 27 bits; the entry's 4 bytes leave 5 bits for the sub-code.
        {"escape in the last bits, clear read past the end", Nine({'a', 'b', ESC, 2}), 4, {}, UZ_OK, "ab", false},
        {"escape in the last bits, bad sub-code past the end", Nine({'a', 'b', ESC, 3}), 4, {}, UZ_BAD_DATA, "",
         false},
        // 259 ("abc") keeps 257 as its prefix; 258 and 259 are freed and reused in that order.
        {"partial clear frees leaves, reused lowest first",
         Nine({'a', 'b', 257, 'c', ESC, 2, 'd', 258, 259, 257}), -1, {}, UZ_OK, "ababcdcddcab", true},
        {"partial clear before any string", Nine({'a', ESC, 2, 'b', 257}), -1, {}, UZ_OK, "abab", true},
        // After the first clear 259, the only child of 257, lies above NextFree and
        // no longer counts: the second clear frees 257 as well.
        {"children above NextFree do not count", Nine({'a', 'b', 257, 'c', ESC, 2, ESC, 2, 'd', 257}), -1, {},
         UZ_OK, "ababcdcd", false},
        // The clear frees 257, which is PrevCode and becomes NextFree: 'c' makes it its own prefix.
        {"code made its own prefix", Nine({'a', 'b', 257, ESC, 2, 'c', 257}), -1, {}, UZ_BAD_DATA, "", false},
        {"walk into a free code's link", Nine({'a', 300, 'b', 258}), -1, {}, UZ_BAD_DATA, "", false},
        {"free list reaches a code that is no longer free", to_code_300, -1, {}, UZ_BAD_DATA, "", false},
    };
}

TEST(Shrink, StreamsCodeByCode) {
    TempDir dir;
    for (const StreamCase &c : StreamCases()) {
        SCOPED_TRACE(c.what);
        Bytes data = Pack(c.codes);
        ZipEntry e = Shrunk(data, testkit::ToBytes(c.plain));
        e.after_data = c.after;
        if (c.packed_size >= 0) {
            e.set_sizes = true;
            e.packed_size = static_cast<uint32_t>(c.packed_size);
            e.unpacked_size = static_cast<uint32_t>(c.plain.size());
        }
        Outcome o = ExtractAlone(e);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.kept, c.result == UZ_OK);
        if (c.result == UZ_OK) {
            EXPECT_EQ(std::string(o.output.begin(), o.output.end()), c.plain);
        }
        if (c.infozip_agrees && testkit::HaveTools({"unzip"})) ExpectInfoZipGives(e, dir, e.plain);
    }
}

// A header that claims far more compressed data than the archive holds: once
// the archive has ended nothing more is decoded, however large the claim, and
// the output is gone.
TEST(Shrink, ArchiveEndingBeforeTheCompressedSizeStops) {
    TempDir dir;
    ZipEntry e = Shrunk(Pack(Nine({'a', 'a', 'a', 'a'})), testkit::ToBytes("aaaa"));
    e.set_sizes = true;
    e.packed_size = 0xFFFFFFF0u;
    e.unpacked_size = 4;
    testkit::ZipLayout z = testkit::BuildZip({e});
    z.bytes.resize(z.directory_offset);  // the file ends with the entry's data
    const std::string zip = dir / "a.zip", out = dir / "out.bin";
    testkit::WriteFile(zip, z.bytes);
    EXPECT_EQ(UNZIPFILE(zip.c_str(), out.c_str(), 0, nullptr, 0), UZ_READ_ERROR);
    EXPECT_FALSE(testkit::FileExists(out));
}

// The deepest chain a sound stream can make must not trip the stack guard:
// after 'a', every table code up to 8191 is read while it is NextFree, so code
// c stands for c - 255 bytes 'a' and 8191 heads a chain through all of them;
// then 8191 is read once more, now defined (7935 bytes on the stack).
TEST(Shrink, DeepestChainFitsTheStack) {
    CodeWriter w;
    unsigned width = 9;
    w.Put('a', width);
    for (uint32_t c = 257; c <= 8191; ++c) {
        if (c >> width) {
            w.Put(ESC, width);
            w.Put(1, width++);
        }
        w.Put(c, width);
    }
    w.Put(8191, width);
    const size_t length = 7936u * 7937u / 2 + 7936u;

    TempDir dir;
    ZipEntry e = Shrunk(w.Finish(), {});
    e.set_crc = true;
    const Bytes plain(length, 'a');
    e.crc = 0xFFFFFFFFu;
    torvask::UpdateCrc(e.crc, plain.data(), plain.size());  // the table-driven one: 31 MB
    e.crc = ~e.crc;
    e.set_sizes = true;
    e.packed_size = static_cast<uint32_t>(e.stored_data.size());
    e.unpacked_size = static_cast<uint32_t>(length);
    Outcome o = ExtractAlone(e);
    EXPECT_EQ(o.result, UZ_OK);
    EXPECT_TRUE(o.output == plain);
}

TEST(Shrink, SizesAfterTheDataAreRefusedBeforeAnyRead) {
    // At the decoder: nothing read, nothing written.
    TempDir dir;
    extract_fixture::Context context;
    torvask::Extraction *const x = context.x.get();
    ASSERT_TRUE(context.CreateOutput(dir / "o"));
    x->InputTotal = torvask::SIZE_FOLLOWS_DATA;
    EXPECT_EQ(torvask::ShrinkDecode(*x), UZ_UNSUPPORTED);
    EXPECT_EQ(x->InputConsumed, 0);
    EXPECT_FALSE(x->InputEnded);
    context.CloseOutput();
    EXPECT_TRUE(testkit::ReadFile(dir / "o").empty());

    // Through the driver: code 6, and the output is gone.
    Bytes plain = testkit::ToBytes("streamed");
    ZipEntry e = Shrunk(testkit::Shrink(plain), plain);
    e.flags = 0x0008;
    e.zero_local_sizes = true;
    Outcome o = ExtractAlone(e);
    EXPECT_EQ(o.result, UZ_UNSUPPORTED);
    EXPECT_FALSE(o.kept);
}

// A failed write, in a full piece or in the last one, ends the decoding with
// code 2; the CRC has taken the bytes handed to the write all the same.
TEST(Shrink, FailedWriteEndsAtOnce) {
    TempDir dir;
    for (size_t n : {100, 2000}) {
        SCOPED_TRACE(n);
        const Bytes plain = testkit::TextLike(n, n);
        const Bytes data = testkit::Shrink(plain);
        testkit::WriteFile(dir / "in", data);
        testkit::WriteFile(dir / "out", {});

        extract_fixture::Context context;
        torvask::Extraction *const x = context.x.get();
        context.OpenArchive(dir / "in");
        context.OutputRefusingWrites(dir / "out");
        x->InputTotal = static_cast<int32_t>(data.size());
        context.Prepare();
        EXPECT_EQ(torvask::ShrinkDecode(*x), UZ_WRITE_ERROR);
        const Bytes handed(plain.begin(), plain.begin() + std::min<size_t>(n, 767));
        EXPECT_EQ(~x->Crc, testkit::Crc32(handed));
    }
}

// Output leaves in pieces of 767 bytes; lengths around the piece size, with
// the final flush empty for exact multiples.
TEST(Shrink, OutputLengthsAroundThePieceSize) {
    TempDir dir;
    for (size_t n : {766, 767, 768, 2 * 767, 3 * 767, 3 * 767 + 1}) {
        SCOPED_TRACE(n);
        Bytes plain = testkit::TextLike(n, n);
        Outcome o = ExtractAlone(Shrunk(testkit::Shrink(plain), plain));
        EXPECT_EQ(o.result, UZ_OK);
        EXPECT_TRUE(o.output == plain);
    }
}

#ifndef _WIN32
// A cancel noticed in the refill that feeds the last code: the code is
// finished, and the result is still "cancelled". 1821 literals of 9 bits
// make 2049 bytes, the last code taking bits from both sides of byte 2048.
TEST(Shrink, CancelDuringTheLastRefill) {
    TempDir dir;
    std::vector<Code> codes;
    Bytes plain;
    for (int i = 0; i < 1821; ++i) {
        uint8_t b = static_cast<uint8_t>('a' + i % 26);
        codes.push_back({b, 9});
        plain.push_back(b);
    }
    ZipEntry e = Shrunk(Pack(codes), plain);
    ASSERT_EQ(e.stored_data.size(), 2049u);

    constexpr uint16_t kCancelKey = 0x1B;
    EXPECT_EQ(ExtractAlone(e, nullptr, kCancelKey).result, UZ_OK);  // key up
    TvSetKeyDown(kCancelKey, 1);
    Outcome o = ExtractAlone(e, nullptr, kCancelKey);
    TvSetKeyDown(kCancelKey, 0);
    EXPECT_EQ(o.result, UZ_CANCELLED);
    EXPECT_FALSE(o.kept);
}
#endif

// ------------------------------------------------------------ the test shrinker against Info-ZIP

struct EncoderCase {
    const char *what;
    Bytes plain;
    testkit::ShrinkOptions options;
    // Whether the data must make a code that is read while still free. With a
    // table that stays full no code is free once it has filled, so whether one
    // occurs depends on the data.
    bool needs_self_codes = true;
};

// Runs of one byte with random lengths: deep chains, many codes read while free.
Bytes Runs(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bytes out;
    while (out.size() < n) out.insert(out.end(), 1 + rng() % 300, "wxyz"[rng() % 4]);
    out.resize(n);
    return out;
}

TEST(Shrink, EncoderArchivesAgreeWithInfoZip) {
    const uint64_t seed = std::random_device{}();
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));

    std::vector<EncoderCase> cases;
    cases.push_back({"random", testkit::RandomBytes(1 << 20, seed), {}});
    cases.push_back({"text-like", testkit::TextLike(2 << 20, seed), {}});
    cases.push_back({"runs", Runs(3 << 20, seed), {}});
    testkit::ShrinkOptions chosen;
    chosen.clear_at = {3000, 3001, 20000, 150000, 150500, 400000};
    cases.push_back({"clears at chosen points", testkit::TextLike(600000, seed + 1), chosen});
    // Streams that only this library's decoder reads so: code 8192 gets a
    // string, and clears come while freed codes are being reused.
    testkit::ShrinkOptions anywhere = chosen;
    anywhere.infozip_safe = false;
    cases.push_back({"clears while codes are reused", testkit::TextLike(600000, seed + 2), anywhere});
    testkit::ShrinkOptions stay_full;
    stay_full.infozip_safe = false;
    stay_full.clear_when_full = false;
    cases.push_back({"table stays full", testkit::TextLike(300000, seed + 3), stay_full, false});

    TempDir dir;
    for (EncoderCase &c : cases) {
        SCOPED_TRACE(c.what);
        testkit::ShrinkStats stats;
        c.options.stats = &stats;
        ZipEntry e = Shrunk(testkit::Shrink(c.plain, c.options), c.plain);
        EXPECT_EQ(stats.code_size, 13u);
        if (c.needs_self_codes) {
            EXPECT_GT(stats.self_codes, 0u);
        }
        EXPECT_GT(stats.full_table, 0u);
        EXPECT_EQ(stats.partial_clears > 0, c.options.clear_when_full);

        Outcome o = ExtractAlone(e);
        EXPECT_EQ(o.result, UZ_OK);
        EXPECT_TRUE(o.output == c.plain);
        if (c.options.infozip_safe && testkit::HaveTools({"unzip"}))
            ExpectInfoZipGives(e, dir, c.plain);
    }
}

// ------------------------------------------------------------ real archives

// Every entry extracts with its CRC checked; with Info-ZIP at hand, byte for
// byte as `unzip -p` gives it.
TEST(Shrink, RealArchivesMatchInfoZip) {
    const bool compare = testkit::HaveTools({"unzip"});
    const char *archives[] = {"defacto2-df2__PKZ110ES.ZIP", "commons-compress__SHRUNK.ZIP", "zip2__legacy_shrink.zip",
                              "sharpcompress__Zip.shrink.zip"};
    TempDir dir;
    int shrunk = 0;
    for (const char *name : archives) {
        const std::string original = testkit::CorpusFile(name);
        if (original.empty()) GTEST_SKIP() << "corpus not found";
        const std::string zip = testkit::ShortCopy(original, dir);
        for (const testkit::ListedEntry &entry : testkit::CentralDirectory(testkit::ReadFile(zip))) {
            SCOPED_TRACE(std::string(name) + ": " + entry.name);
            const std::string out = dir / "out.bin";
            ASSERT_EQ(UNZIPFILE(zip.c_str(), out.c_str(), entry.header_pos, nullptr, 0), UZ_OK);
            if (compare) {
                std::string expect = testkit::Run("unzip -p " + testkit::Quote(zip) + " " + testkit::Quote(entry.name));
                EXPECT_TRUE(testkit::ReadFile(out) == Bytes(expect.begin(), expect.end()));
            }
            shrunk += entry.method == 1;
        }
    }
    EXPECT_EQ(shrunk, 8 + 2 + 1 + 2);
}

// ------------------------------------------------------------ damaged streams

// Damaged shrunk data ends in a result code: no crash, no hang, nothing read
// or written outside the window (run under the sanitizers as well).
TEST(Shrink, DamagedStreamsEndInAResultCode) {
    const uint64_t seed = std::random_device{}();
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    const Bytes plain = testkit::TextLike(6000, seed);
    testkit::ShrinkOptions clears;
    clears.clear_at = {500, 2000, 4000};
    const Bytes good = testkit::Shrink(plain, clears);

    TempDir dir;
    for (int round = 0; round < 400; ++round) {
        Bytes data;
        if (round % 4 == 0) {
            data = testkit::RandomBytes(1 + rng() % 3000, rng());
        } else if (round % 4 == 1) {
            data = testkit::ShrinkCodeSoup(rng);
        } else {
            data = good;
            for (int k = 1 + rng() % 6; k > 0; --k) data[rng() % data.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
        Outcome o = ExtractAlone(Shrunk(data, plain));
        SCOPED_TRACE(round);
        EXPECT_TRUE(o.result == UZ_OK || o.result == UZ_CRC_ERROR || o.result == UZ_BAD_DATA) << o.result;
        EXPECT_EQ(o.kept, o.result == UZ_OK);
    }
}

}  // namespace
