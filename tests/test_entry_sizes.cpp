// Entry sizes are unsigned 32-bit: local headers that give a compressed or
// uncompressed size of 2^31 or more, in small archives built byte by byte.
// An entry whose header claims more data than the archive holds (0xFFFFFFFF
// bytes, CRC field 0) never reports success; it used to read as -1, so that
// nothing was copied or decoded and the CRC of nothing (0) matched. Where the
// data is all there, a size of 2^31 or more changes nothing: the reader reads
// on, the stream ends by itself and the CRC decides. Every case runs with the
// word-at-a-time loops on and off. test_large_entries extracts real entries
// of just over 2 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "deflate_streams.h"
#include "extract_fixture.h"
#include "implode_encoder.h"
#include "methods/fast_loops.h"
#include "shrink_encoder.h"
#include "testkit.h"

namespace {

using testkit::Bytes;
using testkit::ZipEntry;

constexpr uint32_t CLAIM = 0xFFFFFFFFu;  // the largest size a local header can give
constexpr uint32_t HALF = 0x80000000u;   // the smallest that a signed 32-bit size takes for negative

// A fixed-code deflate stream of literals and matches, long enough (8 KB)
// for several refills and for the fast loop.
ZipEntry Deflated() {
    using namespace deflate_streams;
    std::mt19937_64 rng(5);
    const Bytes text = testkit::TextLike(20000, 6);
    Stream s;
    s.Header(true, 1);
    size_t t = 0;
    while (s.bits.BitLength() < 8 * 8192) {
        const size_t have = s.plain.Output().size();
        if (have < 3 || rng() % 3 != 0) {
            s.Literal(FixedLiteralCode(), text[t++ % text.size()]);
        } else {
            const unsigned distance = 1 + static_cast<unsigned>(rng() % std::min<size_t>(have, 32768));
            s.Match(FixedLiteralCode(), FixedDistanceCode(), 3 + static_cast<unsigned>(rng() % 256), distance);
        }
    }
    s.End(FixedLiteralCode());
    ZipEntry e;
    e.name = "e.bin";
    e.method = 8;
    e.plain = s.plain.Output();
    e.stored_data = s.Finish();
    return e;
}

ZipEntry StoredEntry() { return extract_fixture::StoredOf(1000, 3); }

ZipEntry Imploded() { return testkit::ImplodedEntry("e.bin", testkit::TextLike(30000, 4), true, true); }

ZipEntry Shrunk() {
    const Bytes plain = testkit::TextLike(30000, 7);
    ZipEntry e;
    e.name = "e.bin";
    e.method = 1;
    e.stored_data = testkit::Shrink(plain);
    e.plain = plain;
    return e;
}

// How much of the entry's data the archive holds.
enum class Held {
    None,      // the archive ends after the local header
    Half,      // the archive ends halfway through the data
    All,       // the data, then the central directory and end record
};

struct SizeCase {
    const char *what;
    ZipEntry (*make)();
    Held held;
    uint32_t packed, unpacked;  // the sizes the local header gives; 0 for the true one
    bool right_crc;             // the CRC field holds the content's CRC, else 0
    int16_t result;
};

const SizeCase cases[] = {
    // The header claims 0xFFFFFFFF bytes that the archive does not hold.
    {"stored, no data", StoredEntry, Held::None, CLAIM, CLAIM, false, UZ_READ_ERROR},
    {"stored, half the data", StoredEntry, Held::Half, CLAIM, CLAIM, false, UZ_READ_ERROR},
    {"stored, the data then the directory", StoredEntry, Held::All, CLAIM, CLAIM, false, UZ_READ_ERROR},
    {"stored, 2^31 claimed", StoredEntry, Held::All, HALF, HALF, false, UZ_READ_ERROR},
    // Nothing to read: the reader hands out the local header's bytes again.
    // Their 'P' opens a stored block whose LEN and NLEN disagree, and as tree
    // descriptions they do not give the lengths of the trees.
    {"deflated, no data", Deflated, Held::None, CLAIM, CLAIM, false, UZ_BAD_DATA},
    {"deflated, half the data", Deflated, Held::Half, CLAIM, CLAIM, false, UZ_READ_ERROR},
    {"imploded, no data", Imploded, Held::None, CLAIM, CLAIM, false, UZ_BAD_DATA},
    {"imploded, half the data", Imploded, Held::Half, CLAIM, CLAIM, false, UZ_READ_ERROR},
    {"imploded, 2^32 - 1 bytes expected of whole data", Imploded, Held::All, 0, CLAIM, false, UZ_READ_ERROR},
    {"imploded, 2^31 bytes expected of whole data", Imploded, Held::All, 0, HALF, false, UZ_READ_ERROR},
    {"shrunk, no data", Shrunk, Held::None, CLAIM, CLAIM, false, UZ_READ_ERROR},
    {"shrunk, half the data", Shrunk, Held::Half, CLAIM, CLAIM, false, UZ_READ_ERROR},

    // The data is all there: sizes of 2^31 or more that the method does not
    // need, or that only let the reader read on, change nothing.
    {"stored, 2^32 - 1 uncompressed (not used)", StoredEntry, Held::All, 0, CLAIM, true, UZ_OK},
    {"deflated, 2^32 - 1 compressed", Deflated, Held::All, CLAIM, 0, true, UZ_OK},
    {"deflated, 2^31 compressed, 2^32 - 1 uncompressed", Deflated, Held::All, HALF, CLAIM, true, UZ_OK},
    {"imploded, 2^32 - 1 compressed (narrow distance table)", Imploded, Held::All, CLAIM, 0, true, UZ_OK},
    {"imploded, 2^31 compressed", Imploded, Held::All, HALF, 0, true, UZ_OK},
    // Shrunk data has no end code: only the compressed size stops it, and 0x7FFFFFFF stays "not given".
    {"shrunk, 0x7FFFFFFF compressed", Shrunk, Held::All, 0x7FFFFFFF, 0, true, UZ_UNSUPPORTED},
};

using extract_fixture::Outcome;

Outcome Extract(const extract_fixture::Scene &scene, bool fast) {
    const torvask::FastDecodingScope scope(fast);
    return extract_fixture::Extract(scene.archive, scene.output, 0);
}

TEST(EntrySizes, UnsignedSizesInTheLocalHeader) {
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.what);
        ZipEntry e = c.make();
        const size_t data_size = e.stored_data.size();
        e.set_sizes = true;
        e.packed_size = c.packed != 0 ? c.packed : static_cast<uint32_t>(data_size);
        e.unpacked_size = c.unpacked != 0 ? c.unpacked : static_cast<uint32_t>(e.plain.size());
        if (!c.right_crc) {
            e.set_crc = true;
            e.crc = 0;
        }
        Bytes archive = testkit::BuildZip({e}).bytes;
        const size_t data_start = 30 + e.name.size();
        if (c.held == Held::None) archive.resize(data_start);
        if (c.held == Held::Half) archive.resize(data_start + data_size / 2);

        extract_fixture::Scene scene;
        scene.Write(archive);
        for (bool fast : {true, false}) {
            SCOPED_TRACE(fast ? "fast loops" : "byte-exact paths");
            const Outcome o = Extract(scene, fast);
            EXPECT_EQ(o.result, c.result);
            EXPECT_EQ(o.kept, o.result == UZ_OK);
            if (o.result == UZ_OK) {
                EXPECT_TRUE(o.output == e.plain) << "the output differs";
            }
            std::remove(scene.output.c_str());
        }
    }
}

}  // namespace
