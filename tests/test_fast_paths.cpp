// The word-at-a-time decoding loops against the byte-exact paths: the same
// streams decoded with the fast loops off and on must give the same result,
// the same output bytes and CRC, and the same reader state at every refill
// (input taken, position in the buffer and in the window, bytes flushed so
// far), so refills, notices and flushes happen at the same points. Streams
// come from Python's zlib and the test imploder and shrinker in many shapes,
// then cut short and damaged.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "deflate_streams.h"
#include "extract_fixture.h"
#include "implode_encoder.h"
#include "methods/decoders.h"
#include "methods/fast_loops.h"
#include "shrink_encoder.h"
#include "stream/context.h"
#include "stream/reader.h"
#include "testkit.h"
#include "tools.h"
#include "torvask_posix.h"

namespace {

using testkit::Bytes;
using torvask::Extraction;

// Reader state at one refill: input taken, InPos, WinPos, bytes flushed.
using RefillState = std::array<int64_t, 4>;

struct Trace {
    int16_t result = 0;
    Bytes output;
    uint32_t crc = 0;
    bool ended = false;
    std::vector<RefillState> refills;
};

Extraction *current = nullptr;
std::string current_output;
Trace *current_trace = nullptr;

// Receives the notice sent before each read; clearing LastPercent makes the
// next refill send one too.
intptr_t Recorder(void *, uint32_t message, uintptr_t, intptr_t) {
    if (message != TORVASK_WM_COMMAND) return 0;
    struct stat st {};
    const int64_t flushed = ::stat(current_output.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    current_trace->refills.push_back({current->InputConsumed, current->InPos, current->WinPos, flushed});
    current->LastPercent = -1;
    return 0;
}

// Decodes `stream` (followed by the three bytes that follow an entry's data)
// with the given decoder, recording every refill. The entry's compressed
// size is the stream's length unless `input_total` says otherwise.
Trace Decode(int16_t (*decoder)(Extraction &), const Bytes &stream, bool fast, const testkit::TempDir &dir,
             uint16_t flags = 0, int32_t output_total = torvask::SIZE_FOLLOWS_DATA, int32_t input_total = -1) {
    Trace t;
    Bytes file = stream;
    file.insert(file.end(), {0x50, 0x4B, 0x07});
    testkit::WriteFile(dir / "in", file);
    current_output = dir / "out";
    extract_fixture::Context context;
    Extraction *const x = context.x.get();
    context.OpenArchive(dir / "in");
    context.CreateOutput(current_output);
    x->InputTotal = input_total >= 0 ? input_total : static_cast<int32_t>(stream.size());
    x->OutputTotal = output_total;
    x->EntryFlags = flags;
    // The implode loop reads no window byte that it has not written; deflate
    // reads the zeros that the driver leaves in it.
    if (decoder == torvask::ImplodeDecode) std::memset(x->Window, 0xA5, sizeof x->Window);
    void *window = TvCreateWindow(Recorder, 0);
    context.Prepare(window, 1);
    x->LastPercent = -1;
    current = x;
    current_trace = &t;
    {
        const torvask::FastDecodingScope scope(fast);
        t.result = decoder(*x);
    }
    context.CloseOutput();
    TvDestroyWindow(window);
    t.output = testkit::ReadFile(current_output);
    t.crc = x->Crc;
    t.ended = x->InputEnded;
    return t;
}

void ExpectSameTrace(int16_t (*decoder)(Extraction &), const Bytes &stream, const testkit::TempDir &dir,
                     uint16_t flags = 0, int32_t output_total = torvask::SIZE_FOLLOWS_DATA,
                     int32_t input_total = -1) {
    const Trace exact = Decode(decoder, stream, false, dir, flags, output_total, input_total);
    const Trace fast = Decode(decoder, stream, true, dir, flags, output_total, input_total);
    EXPECT_EQ(fast.result, exact.result);
    EXPECT_EQ(fast.crc, exact.crc);
    EXPECT_EQ(fast.ended, exact.ended);
    EXPECT_TRUE(fast.output == exact.output) << "outputs differ: " << fast.output.size() << " vs " << exact.output.size();
    EXPECT_EQ(fast.refills, exact.refills);
}

// A generator from a fresh seed, printed so that a failure can be replayed.
std::mt19937_64 SeededRng() {
    const uint64_t seed = std::random_device{}();
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    return std::mt19937_64(seed);
}

// Raw deflate streams from Python's zlib over data that exercises long and
// short distances (1 to 7 repeat their pattern), window wraps and every
// block type; `file` lists them one per line.
std::vector<Bytes> ZlibStreams(const testkit::TempDir &dir) {
    const std::string script = dir / "make.py";
    testkit::WriteFile(script, testkit::ToBytes(R"PY(
import random, sys, zlib
d = sys.argv[1]
rng = random.Random(9)
words = [b'claim ', b'patient ', b'form ', b'the ', b'of ', b'\n', b'1500 ', b'total ']
text = b''.join(rng.choice(words) for _ in range(40000))
noise = bytes(rng.getrandbits(8) for _ in range(70000))
runs = b''.join(bytes([rng.getrandbits(8)]) * rng.randrange(1, 300) for _ in range(2000))
periods = b''.join(bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 8))) * rng.randrange(1, 60)
                   for _ in range(3000))
mixed = b''.join(rng.choice([text[i:i + 5000], noise[i:i + 3000], runs[i:i + 4000], periods[i:i + 4000]])
                 for i in range(0, 60000, 2500))
far = noise[:32000] + text[:500] + noise[:32768] + noise[:40000]
cases = []
for data in (text, noise, runs, periods, mixed, far):
    for level, strategy in ((1, zlib.Z_DEFAULT_STRATEGY), (6, zlib.Z_DEFAULT_STRATEGY), (9, zlib.Z_DEFAULT_STRATEGY),
                            (6, zlib.Z_HUFFMAN_ONLY), (6, zlib.Z_RLE), (6, zlib.Z_FIXED), (0, zlib.Z_DEFAULT_STRATEGY)):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
        cases.append(c.compress(data) + c.flush())
c = zlib.compressobj(6, zlib.DEFLATED, -9)
cases.append(c.compress(mixed) + c.flush())
for i, s in enumerate(cases):
    open('%s/s%03d' % (d, i), 'wb').write(s)
print(len(cases))
)PY"));
    int status = 0;
    const std::string out = testkit::Run("python3 " + testkit::Quote(script) + " " + testkit::Quote(dir.path()), &status);
    std::vector<Bytes> streams;
    if (status != 0) return streams;
    const int n = std::atoi(out.c_str());
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%03d", i);
        streams.push_back(testkit::ReadFile(dir / name));
    }
    return streams;
}

TEST(FastDeflate, SameResultsOutputAndRefillsAsTheExactPath) {
    if (!testkit::HaveTools({"python3"})) GTEST_SKIP() << "python3 not available";
    testkit::TempDir dir;
    const std::vector<Bytes> streams = ZlibStreams(dir);
    ASSERT_FALSE(streams.empty());
    std::mt19937_64 rng = SeededRng();
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "stream " << i);
        const Bytes &s = streams[i];
        ExpectSameTrace(torvask::DeflateDecode, s, dir);
        // Shifted by a stored block in front, so that other codes straddle
        // the ends of the 2048-byte buffers.
        for (int k = 0; k < 2; ++k) {
            const Bytes front = testkit::RandomBytes(rng() % 2048, rng());
            Bytes shifted = {0, static_cast<uint8_t>(front.size()), static_cast<uint8_t>(front.size() >> 8),
                             static_cast<uint8_t>(~front.size()), static_cast<uint8_t>(~front.size() >> 8)};
            shifted.insert(shifted.end(), front.begin(), front.end());
            shifted.insert(shifted.end(), s.begin(), s.end());
            ExpectSameTrace(torvask::DeflateDecode, shifted, dir);
        }
        // Cut short: the input ends inside a buffer, wherever that falls.
        ExpectSameTrace(torvask::DeflateDecode, Bytes(s.begin(), s.begin() + static_cast<long>(rng() % s.size())),
                        dir);
        // Damaged: a few bytes changed; any outcome, as long as both agree.
        for (int k = 0; k < 2; ++k) {
            Bytes bad = s;
            for (int j = 0; j < 1 + k; ++j) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            ExpectSameTrace(torvask::DeflateDecode, bad, dir);
        }
    }
}

// Codes as long as deflate allows: 15-bit length codes with 5 extra bits and
// 15-bit distance codes with 13 extra bits (48 bits a pair), mixed with
// literals of 1 to 14 bits, so that the longest pairs straddle the ends of
// the input buffers at every bit offset.
TEST(FastDeflate, LongestCodesAcrossBufferEnds) {
    using deflate_streams::Code;
    std::mt19937_64 rng = SeededRng();
    // Lengths 1, 2, ..., 14, 15, 15: a complete code.
    const unsigned lit_symbols[16] = {65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 256, 284, 285};
    std::vector<uint16_t> lit_lengths(286, 0), dist_lengths(30, 0);
    for (unsigned i = 0; i < 16; ++i) lit_lengths[lit_symbols[i]] = static_cast<uint16_t>(i < 15 ? i + 1 : 15);
    for (unsigned i = 0; i < 14; ++i) dist_lengths[i] = static_cast<uint16_t>(i + 1);
    dist_lengths[28] = 15;
    dist_lengths[29] = 15;
    const Code lit(lit_lengths), dist(dist_lengths);

    testkit::TempDir dir;
    for (int round = 0; round < 3; ++round) {
        deflate_streams::Stream st;
        st.DynamicHeader(true, lit, dist);
        for (int i = 0; i < 12000; ++i) {
            if (rng() % 3 == 0) {
                st.Literal(lit, static_cast<uint8_t>(65 + rng() % 13));
            } else {
                st.Match(lit, dist, 227 + static_cast<unsigned>(rng() % 31), 24577 + static_cast<unsigned>(rng() % 8192));
            }
        }
        st.End(lit);
        const Bytes expected = st.plain.Output();
        const Bytes stream = st.Finish();
        const Trace exact = Decode(torvask::DeflateDecode, stream, false, dir);
        ASSERT_EQ(exact.result, UZ_OK);
        EXPECT_TRUE(exact.output == expected);
        ExpectSameTrace(torvask::DeflateDecode, stream, dir);
    }
}

// A distance code whose codes are all longer than the flat table's width
// (incomplete, as a distance code may be): the builder widens its first level
// to the shortest code, and the fast loop must walk every distance.
TEST(FastDeflate, DistanceCodesLongerThanTheFlatTable) {
    using deflate_streams::Code;
    // 226 literals of 8 bits and the other 60 codes of 9: complete.
    std::vector<uint16_t> lit_lengths(286, 9), dist_lengths(30, 10);
    std::fill(lit_lengths.begin(), lit_lengths.begin() + 226, uint16_t{8});
    const Code lit(lit_lengths), dist(dist_lengths);

    deflate_streams::Stream st;
    st.DynamicHeader(true, lit, dist);
    for (int i = 0; i < 40; ++i) st.Literal(lit, static_cast<uint8_t>('a' + i % 7));
    for (int i = 0; i < 300; ++i) st.Match(lit, dist, 3 + static_cast<unsigned>(i % 200), 1 + static_cast<unsigned>(i % 40));
    st.End(lit);
    const Bytes expected = st.plain.Output();
    const Bytes stream = st.Finish();
    testkit::TempDir dir;
    const Trace fast = Decode(torvask::DeflateDecode, stream, true, dir);
    EXPECT_EQ(fast.result, UZ_OK);
    EXPECT_TRUE(fast.output == expected);
    ExpectSameTrace(torvask::DeflateDecode, stream, dir);
}

// An output that cannot be written: both paths stop with the write error at
// the flush, whether the window fills on a literal or inside a match.
TEST(FastDeflate, FailedFlushIsAWriteErrorOnBothPaths) {
    if (!testkit::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    using deflate_streams::FixedDistanceCode;
    using deflate_streams::FixedLiteralCode;
    testkit::TempDir dir;
    for (bool fill_on_match : {false, true}) {
        SCOPED_TRACE(fill_on_match ? "window filled by a match" : "window filled by a literal");
        deflate_streams::Stream st;
        st.Header(true, 1);
        st.Literal(FixedLiteralCode(), 'a');
        unsigned out = 1;
        while (out + 258 < 32768) {
            st.Match(FixedLiteralCode(), FixedDistanceCode(), 258, 1);
            out += 258;
        }
        if (fill_on_match) {
            st.Match(FixedLiteralCode(), FixedDistanceCode(), 258, 1);
        } else {
            for (; out < 32768; ++out) st.Literal(FixedLiteralCode(), 'b');
        }
        // Then an invalid code: a loop that went on after the failed flush
        // would end with bad data.
        for (int i = 0; i < 100; ++i) st.Literal(FixedLiteralCode(), 'c');
        FixedLiteralCode().Put(st.bits, 286);
        for (int i = 0; i < 100; ++i) st.Literal(FixedLiteralCode(), 'c');  // the fast loop is still on
        const Bytes stream = st.Finish();
        testkit::WriteFile(dir / "in", stream);
        for (bool fast : {false, true}) {
            extract_fixture::Context context;
            Extraction *const x = context.x.get();
            context.OpenArchive(dir / "in");
            ASSERT_TRUE(context.CreateOutput("/dev/full"));
            x->InputTotal = static_cast<int32_t>(stream.size());
            x->OutputTotal = torvask::SIZE_FOLLOWS_DATA;
            const torvask::FastDecodingScope scope(fast);
            EXPECT_EQ(torvask::DeflateDecode(*x), UZ_WRITE_ERROR) << (fast ? "fast" : "exact");
        }
    }
}

// Random bytes as deflate: mostly refused early, sometimes long runs of
// nonsense codes through both paths.
TEST(FastDeflate, RandomBytesAgree) {
    testkit::TempDir dir;
    std::mt19937_64 rng = SeededRng();
    for (int i = 0; i < 200; ++i) {
        Bytes s = testkit::RandomBytes(1 + rng() % 20000, rng());
        s[0] = static_cast<uint8_t>((s[0] & ~6) | (i % 2 ? 2 : 4));  // fixed or dynamic first block
        ExpectSameTrace(torvask::DeflateDecode, s, dir);
    }
}

// Text, noise, long runs of one byte (longest matches, long strings) and
// short patterns, in pieces of random length, up to at least `size` bytes.
Bytes Pieces(size_t size, std::mt19937_64 &rng) {
    Bytes plain;
    while (plain.size() < size) {
        const size_t n = 500 + rng() % 6000;
        Bytes piece;
        switch (rng() % 4) {
            case 0: piece = testkit::TextLike(n, rng()); break;
            case 1: piece = testkit::RandomBytes(n / 4, rng()); break;
            case 2: piece = Bytes(n, static_cast<uint8_t>(rng())); break;
            default:
                for (size_t i = 0; i < n; ++i) piece.push_back(static_cast<uint8_t>(i / (1 + rng() % 40) % 7));
        }
        plain.insert(plain.end(), piece.begin(), piece.end());
    }
    return plain;
}

// The implode loop's fast steps against its byte-exact steps, for the four
// variants, over text, noise, long runs and short patterns, whole, cut
// short and damaged.
TEST(FastImplode, SameResultsOutputAndRefillsAsTheExactPath) {
    testkit::TempDir dir;
    std::mt19937_64 rng = SeededRng();
    for (int variant = 0; variant < 4; ++variant) {
        const bool literal_tree = variant & 1, window8k = variant & 2;
        SCOPED_TRACE(testing::Message() << "literal tree " << literal_tree << ", 8K " << window8k);
        const Bytes plain = Pieces(150000, rng);
        const Bytes packed = testkit::Implode(plain, literal_tree, window8k);
        const uint16_t flags = testkit::ImplodeFlags(literal_tree, window8k);
        const int32_t size = static_cast<int32_t>(plain.size());
        const Trace exact = Decode(torvask::ImplodeDecode, packed, false, dir, flags, size);
        ASSERT_EQ(exact.result, UZ_OK);
        EXPECT_TRUE(exact.output == plain);
        ExpectSameTrace(torvask::ImplodeDecode, packed, dir, flags, size);
        ExpectSameTrace(torvask::ImplodeDecode, Bytes(packed.begin(), packed.begin() + static_cast<long>(rng() % packed.size())),
                        dir, flags, size);
        for (int k = 0; k < 3; ++k) {
            Bytes bad = packed;
            bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            ExpectSameTrace(torvask::ImplodeDecode, bad, dir, flags, size);
        }
    }
}

// A complete code of n lengths, shuffled: `steps` values take 1, 2, ...,
// `steps` bits and the rest 15 or 16, so that most codes are longer than the
// fast steps look up at once.
std::vector<uint8_t> SkewedLengths(size_t n, unsigned steps, std::mt19937_64 &rng) {
    std::vector<uint8_t> lengths;
    for (unsigned k = 1; k <= steps; ++k) lengths.push_back(static_cast<uint8_t>(k));
    const size_t rest = n - steps, of15 = (size_t{1} << (16 - steps)) - rest;  // fills the last 2^-steps
    lengths.insert(lengths.end(), of15, 15);
    lengths.insert(lengths.end(), rest - of15, 16);
    std::shuffle(lengths.begin(), lengths.end(), rng);
    return lengths;
}

// Hand-made streams over trees with codes up to 16 bits, with matches of
// every length and distance from the first byte on (so also before it), for
// the four variants: both paths agree, whole and with fewer bytes expected.
TEST(FastImplode, LongCodesAndFarMatchesAgree) {
    testkit::TempDir dir;
    std::mt19937_64 rng = SeededRng();
    for (int variant = 0; variant < 4; ++variant) {
        const bool literal_tree = variant & 1, window8k = variant & 2;
        SCOPED_TRACE(testing::Message() << "literal tree " << literal_tree << ", 8K " << window8k);
        const testkit::ImplodeTrees trees{SkewedLengths(256, 8, rng), SkewedLengths(64, 10, rng),
                                          SkewedLengths(64, 10, rng)};
        testkit::ImplodeWriter w(literal_tree, window8k, trees);
        int32_t total = 0;
        while (total < 100000) {
            if (rng() % 2) {
                w.Literal(static_cast<uint8_t>(rng()));
                ++total;
                continue;
            }
            const unsigned distance = 1 + static_cast<unsigned>(rng() % 3 ? rng() % 16 : rng() % w.MaxDistance());
            const unsigned span = rng() % 4 ? 20 : w.MaxMatch() - w.MinMatch() + 1;
            const unsigned length = w.MinMatch() + static_cast<unsigned>(rng() % span);
            w.Match(distance, length);
            total += static_cast<int32_t>(length);
        }
        const Bytes packed = w.Finish();
        const uint16_t flags = testkit::ImplodeFlags(literal_tree, window8k);
        ASSERT_EQ(Decode(torvask::ImplodeDecode, packed, false, dir, flags, total).result, UZ_OK);
        ExpectSameTrace(torvask::ImplodeDecode, packed, dir, flags, total);
        ExpectSameTrace(torvask::ImplodeDecode, packed, dir, flags, total / 2);
    }
}

// The shrink loop's direct string writes and word reads against the
// byte-exact steps: text, noise, runs longer than the 767-byte output piece
// and short patterns; with clears only when the table is full, with clears
// at chosen points while freed codes are being reused (so that the lengths
// the loop keeps for codes above the free-list head go stale), and with a
// table left full. Whole, cut short, claiming more than the archive holds,
// and damaged.
TEST(FastShrink, SameResultsOutputAndRefillsAsTheExactPath) {
    testkit::TempDir dir;
    std::mt19937_64 rng = SeededRng();
    const Bytes plain = Pieces(200000, rng);
    testkit::ShrinkOptions when_full, reused, stay_full;
    reused.infozip_safe = false;
    for (size_t at = 1000 + rng() % 5000; at < plain.size(); at += 1000 + rng() % 20000) reused.clear_at.push_back(at);
    stay_full.infozip_safe = false;
    stay_full.clear_when_full = false;
    const testkit::ShrinkOptions *options[] = {&when_full, &reused, &stay_full};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(testing::Message() << "options " << k);
        const Bytes packed = testkit::Shrink(plain, *options[k]);
        const Trace exact = Decode(torvask::ShrinkDecode, packed, false, dir);
        ASSERT_EQ(exact.result, UZ_OK);
        EXPECT_TRUE(exact.output == plain);
        ExpectSameTrace(torvask::ShrinkDecode, packed, dir);
        const Bytes cut(packed.begin(), packed.begin() + static_cast<long>(rng() % packed.size()));
        ExpectSameTrace(torvask::ShrinkDecode, cut, dir);
        ExpectSameTrace(torvask::ShrinkDecode, cut, dir, 0, torvask::SIZE_FOLLOWS_DATA,
                        static_cast<int32_t>(cut.size() + 1 + rng() % 5000));
        for (int j = 0; j < 3; ++j) {
            Bytes bad = packed;
            bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            ExpectSameTrace(torvask::ShrinkDecode, bad, dir);
        }
    }
}

// Codes at random and random bytes: chains that loop, run into free codes or
// outgrow the stack, bad sub-codes, widenings past 13 bits, through both paths.
TEST(FastShrink, CodeSoupsAndRandomBytesAgree) {
    testkit::TempDir dir;
    std::mt19937_64 rng = SeededRng();
    for (int i = 0; i < 300; ++i) {
        const Bytes s = i % 3 == 0 ? testkit::RandomBytes(1 + rng() % 6000, rng()) : testkit::ShrinkCodeSoup(rng);
        ExpectSameTrace(torvask::ShrinkDecode, s, dir);
    }
}

// Byte-built streams where a partial clear frees a code in the chain of a
// defined code above the free-list head, and the next string reuses it: the
// string of the code above changes, or its chain turns into a loop; and
// strings made from a free code, whose chains run into its link. Literals
// after the codes keep them inside the fast loop's reach.
TEST(FastShrink, ChainsChangedOrBroken) {
    struct Case {
        const char *what;
        std::vector<uint16_t> codes;
        int16_t result;
        std::string plain;  // output of the codes, before the padding
    };
    const uint16_t a = 'a', b = 'b', c = 'c', d = 'd', p = 'p', q = 'q', r = 'r', x = 'x', esc = 256, clear = 2;
    // 261 ("abcd") keeps 259 ("abc") and 259 keeps 257 ("ab") through the
    // first clear, which makes 258 the head; the second clear (last code 257)
    // no longer counts 259 and frees 257.
    const Case cases[] = {
        // 257 goes to "dx": 259 now stands for "dxc", as long as before.
        {"same length, other bytes", {a, b, 257, c, 259, d, esc, clear, esc, clear, x, 259, 259}, UZ_OK,
         "ababcabcdxdxcdxc"},
        // 266 ("pqr") is kept by 268; 257 goes to "pqrx": 259 is "pqrxc", two
        // bytes longer than before.
        {"longer", {a, b, 257, c, 259, d, p, q, r, 263, r, 266, 266, esc, clear, esc, clear, x, 259, 259}, UZ_OK,
         "ababcabcdpqrpqrpqrpqrxpqrxcpqrxc"},
        // 257 goes to "abc" + "x" with 259 as its prefix: 259 and 257 loop.
        {"a loop", {a, b, 257, c, 259, 259, esc, clear, esc, clear, x, 259}, UZ_BAD_DATA, ""},
        // The clear frees 257, the previous code, and makes it the head:
        // 'c' gives 257 to itself as its prefix.
        {"previous code freed, then its own prefix", {a, b, 257, esc, clear, c, 257}, UZ_BAD_DATA, ""},
        // The first code is a table code, still free: 257 is made from it.
        {"first code a free code", {300, b, 257}, UZ_BAD_DATA, ""},
        // 300 is read while free but is not the head: it stays free, and 258
        // is made from it.
        {"free code read off the head", {a, 300, b, 258}, UZ_BAD_DATA, ""},
    };
    testkit::TempDir dir;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        testkit::CodeWriter w;
        for (uint16_t code : k.codes) w.Put(code, 9);
        for (int i = 0; i < 20; ++i) w.Put('z', 9);
        const Bytes stream = w.Finish();
        const Trace exact = Decode(torvask::ShrinkDecode, stream, false, dir);
        EXPECT_EQ(exact.result, k.result);
        if (k.result == UZ_OK) {
            EXPECT_EQ(std::string(exact.output.begin(), exact.output.end() - 20), k.plain);
        }
        ExpectSameTrace(torvask::ShrinkDecode, stream, dir);
    }
}

}  // namespace

#endif
