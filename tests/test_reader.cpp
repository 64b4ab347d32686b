// The input reader, the CRC-32, the output window's flush and the stored copy,
// each on an extraction context built here: the refill rule (when a refill
// still reads and when it ends the input), what is delivered after the end,
// the bit order, and the CRC over pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "extract_fixture.h"
#include "methods/decoders.h"
#include "stream/context.h"
#include "stream/reader.h"
#include "stream/window.h"
#include "testkit.h"

namespace {

using testkit::Bytes;
using torvask::Extraction;
using torvask::INPUT_BUFFER_SIZE;
using torvask::SIZE_FOLLOWS_DATA;

using Reader = extract_fixture::ReaderOn;

// The second refill of an entry reads on while no more than InputTotal + 2
// bytes have been taken; past that it ends the input without reading and
// hands out the old block again.
TEST(Reader, RefillRule) {
    struct Case {
        uint32_t input_total;
        bool second_block_read;
    };
    const Case cases[] = {
        {2046, true},                // 2048 taken, 2046 + 2 allowed: reads
        {2045, false},               // 2048 > 2047: ends
        {0, false},                  // the first block is read, the second is not
        {SIZE_FOLLOWS_DATA, true},   // sizes after the data: every refill reads
        {0x80000000u, true},         // sizes are unsigned: 2^31 is no negative size
        {0xFFFFFFFFu, true},         // 2^32 - 1 + 2 is formed without wrapping
    };
    const Bytes data = testkit::RandomBytes(3 * INPUT_BUFFER_SIZE, 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input_total);
        Reader r(data, c.input_total);
        EXPECT_EQ(torvask::ReadInputByte(*r.x), data[0]);
        EXPECT_EQ(r.x->InputConsumed, 2048);
        r.Skip(INPUT_BUFFER_SIZE - 1);
        uint8_t next = torvask::ReadInputByte(*r.x);
        if (c.second_block_read) {
            EXPECT_EQ(next, data[2048]);
            EXPECT_EQ(r.x->InputConsumed, 4096);
            EXPECT_FALSE(r.x->InputEnded);
        } else {
            EXPECT_EQ(next, data[0]);
            EXPECT_EQ(r.x->InputConsumed, 2048);
            EXPECT_TRUE(r.x->InputEnded);
            EXPECT_EQ(r.x->InLast, 2047);
        }
    }
}

// At the end of the archive file: a short block is delivered as it is, the
// next read gets nothing and counts 2048, and the buffer's 2048 old bytes
// (the short block over the rest of the block before) come again, index 0 to
// 2047, before the reader refills once more.
TEST(Reader, AfterTheEndTheOldBlockComesAgain) {
    const Bytes data = testkit::RandomBytes(3000, 11);
    Reader r(data, SIZE_FOLLOWS_DATA);
    r.Skip(INPUT_BUFFER_SIZE);
    EXPECT_EQ(torvask::ReadInputByte(*r.x), data[2048]);
    EXPECT_EQ(r.x->InLast, 951);
    EXPECT_FALSE(r.x->InputEnded);
    r.Skip(951);

    Bytes expect(data.begin() + 2048, data.end());
    expect.insert(expect.end(), data.begin() + 952, data.begin() + 2048);
    Bytes got;
    for (size_t i = 0; i < INPUT_BUFFER_SIZE; ++i) got.push_back(torvask::ReadInputByte(*r.x));
    EXPECT_TRUE(r.x->InputEnded);
    EXPECT_EQ(r.x->InputConsumed, 3000 + 2048);
    EXPECT_EQ(got, expect);
    torvask::ReadInputByte(*r.x);
    EXPECT_EQ(r.x->InputConsumed, 3000 + 2 * 2048);
    EXPECT_EQ(r.x->InPos, 1);
}

// The count of bytes taken stops at 2^32 - 1 instead of wrapping: after it,
// a size up to 2^32 - 4 still ends the input (the count is past size + 2),
// and a larger one leaves the reads free, as a size that follows the data.
TEST(Reader, CountStopsAtTheTopOf32Bits) {
    struct Case {
        uint32_t input_total;
        bool third_block_read;
    };
    const Case cases[] = {
        {0xFFFFFFFCu, false},
        {0xFFFFFFFDu, true},
        {0xFFFFFFFFu, true},
    };
    const Bytes data = testkit::RandomBytes(3 * INPUT_BUFFER_SIZE, 8);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input_total);
        Reader r(data, c.input_total);
        r.x->InputConsumed = 0xFFFFFFFFu - 3000;  // as if nearly 4 GiB had been read
        EXPECT_EQ(torvask::ReadInputByte(*r.x), data[0]);
        EXPECT_EQ(r.x->InputConsumed, 0xFFFFFFFFu - 3000 + 2048);
        r.Skip(INPUT_BUFFER_SIZE - 1);
        EXPECT_EQ(torvask::ReadInputByte(*r.x), data[2048]);  // 2^32 - 953 <= every size + 2
        EXPECT_EQ(r.x->InputConsumed, 0xFFFFFFFFu);           // not 1095
        EXPECT_FALSE(r.x->InputEnded);
        r.Skip(INPUT_BUFFER_SIZE - 1);
        const uint8_t next = torvask::ReadInputByte(*r.x);
        EXPECT_EQ(next, c.third_block_read ? data[4096] : data[2048]);
        EXPECT_EQ(r.x->InputEnded, !c.third_block_read);
        EXPECT_EQ(r.x->InputConsumed, 0xFFFFFFFFu);
    }
}

// A run read whole takes up where the refills stopped: the bytes already
// fetched ahead of the buffer first, then the archive's; a run the archive
// cannot fill is refused and counts nothing.
TEST(Reader, RunReadWholeFollowsTheRefills) {
    const Bytes data = testkit::RandomBytes(20000, 9);
    Reader r(data, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(torvask::ReadInputByte(*r.x), data[0]);  // one refill; more is held ahead
    Bytes run(15000);
    ASSERT_TRUE(torvask::ReadInputRun(*r.x, run.data(), 15000));
    EXPECT_TRUE(std::equal(run.begin(), run.end(), data.begin() + INPUT_BUFFER_SIZE));
    EXPECT_EQ(r.x->InputConsumed, INPUT_BUFFER_SIZE + 15000u);
    EXPECT_FALSE(torvask::ReadInputRun(*r.x, run.data(), 3000));  // 2952 are left
    EXPECT_EQ(r.x->InputConsumed, INPUT_BUFFER_SIZE + 15000u);
}

// Bits come least significant first: 0x01 0x80 is the bit 1, fourteen zeros,
// and the bit 1.
TEST(Reader, BitsLeastSignificantFirst) {
    Reader r(Bytes{0x01, 0x80, 0xFF, 0x00, 0x00}, 5);
    torvask::RequireBits(*r.x, 0);
    EXPECT_EQ(r.x->BitCount, 0);
    EXPECT_EQ(r.x->InputConsumed, 0);  // nothing asked for, nothing read

    torvask::RequireBits(*r.x, 16);
    EXPECT_EQ(r.x->BitBuf & torvask::BitMask[16], 0x8001u);
    std::string bits;
    for (int i = 0; i < 16; ++i) {
        torvask::RequireBits(*r.x, 1);
        bits += static_cast<char>('0' + (r.x->BitBuf & torvask::BitMask[1]));
        torvask::DropBits(*r.x, 1);
    }
    EXPECT_EQ(bits, "1000000000000001");

    // Fifteen bits held and sixteen wanted: one byte more, 23 bits, none lost.
    torvask::RequireBits(*r.x, 1);
    torvask::DropBits(*r.x, 1);
    torvask::RequireBits(*r.x, 15);
    EXPECT_EQ(r.x->BitCount, 15);
    torvask::RequireBits(*r.x, 16);
    EXPECT_EQ(r.x->BitCount, 23);
    torvask::DropBits(*r.x, 0);
    EXPECT_EQ(r.x->BitCount, 23);
    EXPECT_EQ(r.x->BitBuf, 0x007Fu);
    EXPECT_FALSE(r.x->InputEnded);
}

TEST(Reader, BitMaskIsTwoToTheIMinusOne) {
    for (unsigned i = 0; i <= 16; ++i) EXPECT_EQ(torvask::BitMask[i], (1u << i) - 1) << i;
}

uint32_t Crc(const Bytes &data) {
    uint32_t c = 0xFFFFFFFFu;
    torvask::UpdateCrc(c, data.data(), data.size());
    return ~c;
}

TEST(Crc, KnownValues) {
    EXPECT_EQ(Crc(Bytes{}), 0u);
    EXPECT_EQ(Crc(testkit::ToBytes("a")), 0xE8B7BE43u);
    EXPECT_EQ(Crc(testkit::ToBytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc(testkit::ToBytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

// Fed in pieces of any size, the register ends where one call over the whole
// leaves it, and that is the CRC-32 that the bitwise reference computes.
TEST(Crc, PiecesEqualOneCall) {
    const uint64_t seed = std::random_device{}();
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    const Bytes data = testkit::RandomBytes(100000, seed);
    uint32_t c = 0xFFFFFFFFu;
    for (size_t at = 0; at < data.size();) {
        size_t n = std::min<size_t>(data.size() - at, rng() % 5000);
        torvask::UpdateCrc(c, data.data() + at, n);
        at += n;
    }
    EXPECT_EQ(~c, Crc(data));
    EXPECT_EQ(~c, testkit::Crc32(data));
}

// Every length up to a few hundred bytes, from every offset within 16 bytes:
// the lengths where the wide paths start and stop, checked bit by bit.
TEST(Crc, EveryLengthAndAlignment) {
    const Bytes data = testkit::RandomBytes(700, 11);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t n = 0; n + offset <= 660; n += (n < 300 ? 1 : 37)) {
            const Bytes piece(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + n));
            ASSERT_EQ(Crc(piece), testkit::Crc32(piece)) << "offset " << offset << " length " << n;
        }
    }
}

// A context with an output file and a window full of known bytes.
struct Writer : extract_fixture::Context {
    testkit::TempDir dir;
    Bytes pattern = testkit::RandomBytes(torvask::WINDOW_SIZE, 3);

    explicit Writer(const std::string &output = "") {
        CreateOutput(output.empty() ? dir / "out" : output);
        std::copy(pattern.begin(), pattern.end(), x->Window);
        Prepare();
    }
    Bytes Head(size_t n) const { return Bytes(pattern.begin(), pattern.begin() + static_cast<long>(n)); }
    // The first n bytes of the window, flushed.
    bool Flush(uint32_t n) {
        x->WinPos = static_cast<uint16_t>(n);
        return torvask::FlushWindow(*x);
    }
};

TEST(FlushWindow, WritesAndFeedsTheCrc) {
    Writer w;
    EXPECT_TRUE(w.Flush(0));
    EXPECT_EQ(w.x->Crc, 0xFFFFFFFFu);
    EXPECT_TRUE(w.Flush(100));
    EXPECT_TRUE(w.Flush(torvask::WINDOW_SIZE));
    EXPECT_EQ(w.x->WinPos, 0);  // the window starts over
    w.CloseOutput();

    Bytes expect;
    expect.reserve(100 + w.pattern.size());
    expect.insert(expect.end(), w.pattern.begin(), w.pattern.begin() + 100);
    expect.insert(expect.end(), w.pattern.begin(), w.pattern.end());
    EXPECT_EQ(testkit::ReadFile(w.dir / "out"), expect);
    EXPECT_EQ(~w.x->Crc, testkit::Crc32(expect));
    EXPECT_TRUE(std::equal(w.pattern.begin(), w.pattern.end(), w.x->Window));  // a flush leaves the window be
}

// A failed write is reported, and the CRC still takes the block asked for.
TEST(FlushWindow, FailedWriteIsFalse) {
    Writer w;
    w.CloseOutput();
    EXPECT_FALSE(w.Flush(100));
    EXPECT_EQ(~w.x->Crc, testkit::Crc32(w.Head(100)));
}

TEST(FlushWindow, FullDiskIsFalse) {
    if (!testkit::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    Writer w("/dev/full");
    ASSERT_TRUE(w.files.OutFile.IsOpen());
    EXPECT_FALSE(w.Flush(100));
}

// The stored copy on its own: chunks to the output and the CRC, and its
// three failures.
TEST(CopyStored, Outcomes) {
    struct Case {
        const char *what;
        size_t file_size;
        uint32_t input_total;
        bool full_disk;
        int16_t result;
        size_t written;
    };
    const Case cases[] = {
        {"empty entry", 100, 0, false, UZ_OK, 0},
        {"two chunks", 40000, 40000, false, UZ_OK, 40000},
        {"part of the file", 40000, 32769, false, UZ_OK, 32769},
        {"file ends inside the data", 40000, 40001, false, UZ_READ_ERROR, 32768},
        {"sizes follow the data: runs to the end", 40000, SIZE_FOLLOWS_DATA, false, UZ_READ_ERROR, 32768},
        {"a size of 2^31: copied until the file ends", 40000, 0x80000000u, false, UZ_READ_ERROR, 32768},
        {"a size of 2^32 - 1: copied until the file ends", 40000, 0xFFFFFFFFu, false, UZ_READ_ERROR, 32768},
        {"write fails", 40000, 40000, true, UZ_WRITE_ERROR, 0},
        {"write of a whole window fails, no shorter run after it", 32768, 32768, true, UZ_WRITE_ERROR, 0},
    };
    const Bytes data = testkit::RandomBytes(40000, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.full_disk && !testkit::FileExists("/dev/full")) continue;
        Writer w(c.full_disk ? "/dev/full" : "");
        testkit::WriteFile(w.dir / "in", Bytes(data.begin(), data.begin() + static_cast<long>(c.file_size)));
        w.OpenArchive(w.dir / "in");
        w.x->InputTotal = c.input_total;
        EXPECT_EQ(torvask::CopyStored(*w.x), c.result);
        if (c.full_disk) continue;
        w.CloseOutput();
        Bytes head(data.begin(), data.begin() + static_cast<long>(c.written));
        EXPECT_EQ(testkit::ReadFile(w.dir / "out"), head);
        if (c.result == UZ_OK) {
            EXPECT_EQ(~w.x->Crc, testkit::Crc32(head));
        }
    }
}

}  // namespace
