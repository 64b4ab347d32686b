// Entries of just over 2 GiB, stored and deflated, each in an archive of just
// over 2 GiB: the walk gives their sizes and positions, UNZIPFILE extracts
// them with 0, every byte is right and the percentages climb to 100. A size
// of 2^31 or more used to read as negative, and both failed at once having
// read nothing. The archives are sparse (zeros are holes, with a marker every
// MiB so that a chunk out of place shows), but each output takes 2 GiB of
// disk: files go as soon as they are checked. Label `large`: the native lane
// only.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deflate_streams.h"
#include "dirwalk.h"
#include "testkit.h"
#include "tools.h"
#include "torvask.h"
#include "torvask_posix.h"

namespace {

using testkit::Bytes;

constexpr uint64_t CONTENT_SIZE = (uint64_t{1} << 31) + 3 * 65535 + 1234;  // just over 2 GiB
constexpr uint64_t MARK_STEP = uint64_t{1} << 20;
constexpr size_t MARK_SIZE = 16;
constexpr size_t CHUNK = 1 << 20;
constexpr uint32_t STORED_BLOCK = 65535;  // the largest deflate stored block

// The content: zeros, and at every MiB a marker that names its offset.
std::array<uint8_t, MARK_SIZE> Marker(uint64_t at) {
    std::array<uint8_t, MARK_SIZE> m{'t', 'o', 'r', 'v', 'a', 's', 'k', '!'};
    for (int i = 0; i < 8; ++i) m[8 + i] = static_cast<uint8_t>(at >> (8 * i));
    return m;
}

// Bytes [from, from + n) of the content into `to`.
void FillContent(uint64_t from, uint8_t *to, size_t n) {
    std::memset(to, 0, n);
    for (uint64_t mark = from / MARK_STEP * MARK_STEP; mark < from + n && mark < CONTENT_SIZE; mark += MARK_STEP) {
        const auto m = Marker(mark);
        for (size_t i = 0; i < MARK_SIZE; ++i)
            if (mark + i >= from && mark + i < from + n && mark + i < CONTENT_SIZE) to[mark + i - from] = m[i];
    }
}

// CRC-32 with a byte table, written here so that it shares nothing with the library's.
struct Crc {
    uint32_t table[256];
    uint32_t reg = 0xFFFFFFFFu;
    Crc() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            table[i] = c;
        }
    }
    void Add(const uint8_t *p, size_t n) {
        uint32_t c = reg;
        for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
        reg = c;
    }
    uint32_t Value() const { return ~reg; }
};

// A sparse file written piece by piece at given offsets.
class SparseFile {
public:
    explicit SparseFile(const std::string &path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
    ~SparseFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0 && ok_; }
    void At(uint64_t pos, const uint8_t *p, size_t n) {
        while (n > 0) {
            const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(pos));
            if (w <= 0) {
                ok_ = false;
                return;
            }
            p += w;
            n -= static_cast<size_t>(w);
            pos += static_cast<uint64_t>(w);
        }
    }
    void At(uint64_t pos, const Bytes &b) { At(pos, b.data(), b.size()); }
    // The content's markers in [from, from + n), placed at `pos` onwards.
    void Content(uint64_t pos, uint64_t from, uint64_t n) {
        for (uint64_t mark = (from + MARK_STEP - 1) / MARK_STEP * MARK_STEP; mark < from + n; mark += MARK_STEP) {
            const auto m = Marker(mark);
            const size_t take = static_cast<size_t>(std::min<uint64_t>(MARK_SIZE, from + n - mark));
            At(pos + (mark - from), m.data(), take);
        }
        // A marker cut at `from` by the piece before.
        const uint64_t before = from / MARK_STEP * MARK_STEP;
        if (before < from && from < before + MARK_SIZE) {
            const auto m = Marker(before);
            const size_t skip = static_cast<size_t>(from - before);
            At(pos, m.data() + skip, static_cast<size_t>(std::min<uint64_t>(MARK_SIZE - skip, n)));
        }
    }

private:
    int fd_;
    bool ok_ = true;
};

// The large entry's header; its data is written apart.
testkit::ZipEntry Big(uint16_t method, uint32_t crc, uint64_t packed, uint64_t unpacked) {
    testkit::ZipEntry e;
    e.name = "big.bin";
    e.method = method;
    e.set_crc = true;
    e.crc = crc;
    e.set_sizes = true;
    e.packed_size = static_cast<uint32_t>(packed);
    e.unpacked_size = static_cast<uint32_t>(unpacked);
    return e;
}

// A small stored entry behind the large one: its local header lies past 2 GiB.
const Bytes kTail = testkit::ToBytes("the entry behind the large one\n");

std::vector<uint16_t> notices;
intptr_t Receiver(void *, uint32_t message, uintptr_t, intptr_t lparam) {
    if (message == TORVASK_WM_COMMAND) notices.push_back(*reinterpret_cast<uint16_t *>(lparam));
    return 0;
}

class LargeEntries : public ::testing::Test {
protected:
    void SetUp() override {
        struct statvfs fs;
        if (::statvfs(dir_.path().c_str(), &fs) == 0 && uint64_t{fs.f_bavail} * fs.f_frsize < (uint64_t{5} << 30))
            GTEST_SKIP() << "needs 5 GiB free in " << dir_.path() << " (set TMPDIR elsewhere)";
    }
    static void SetUpTestSuite() {
        // The content's CRC, for both entries (the deflated one goes on from it).
        std::vector<uint8_t> chunk(CHUNK);
        for (uint64_t at = 0; at < CONTENT_SIZE; at += CHUNK) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(CHUNK, CONTENT_SIZE - at));
            FillContent(at, chunk.data(), n);
            content_crc_.Add(chunk.data(), n);
        }
    }

    // Writes the archive: `big`, whose data `data` writes from the position
    // it is given, then the tail entry and the directory.
    template <typename WriteData>
    testkit::ZipLayout WriteArchive(testkit::ZipEntry big, WriteData data) {
        big.absent_data = big.packed_size;
        const testkit::ZipLayout z = testkit::BuildZip({big, testkit::Stored("tail.txt", kTail)});
        EXPECT_LT(uint64_t{z.end_record_offset}, uint64_t{1} << 32);
        const uint64_t data_pos = 30 + big.name.size();
        SparseFile f(archive_);
        f.At(0, z.bytes.data(), data_pos);
        data(f, data_pos);
        f.At(data_pos + big.packed_size, z.bytes.data() + data_pos, z.bytes.size() - data_pos);
        EXPECT_TRUE(f.Ok()) << "cannot write " << archive_;
        return z;
    }

    // Walks the archive, extracts both entries and checks them: the large
    // one's output is the content, then `after_content`. Each file goes as
    // soon as it is checked.
    void Check(const testkit::ZipEntry &big, const testkit::ZipLayout &z, const Bytes &after_content) {
        const testkit::Walk walk = testkit::WalkArchive(archive_);
        ASSERT_EQ(walk.first, DIR_OK);
        EXPECT_EQ(walk.last, DIR_END);
        ASSERT_EQ(walk.entries.size(), 2u);
        EXPECT_EQ(testkit::Value(walk.entries[0].PackedSize), big.packed_size);
        EXPECT_EQ(testkit::Value(walk.entries[0].UnpackedSize), big.unpacked_size);
        EXPECT_EQ(testkit::Value(walk.entries[0].Method), big.method);
        EXPECT_EQ(testkit::Value(walk.entries[1].HeaderPos), z.header_pos[1]);
        EXPECT_GT(z.header_pos[1], 0x80000000u);

        void *window = TvCreateWindow(Receiver, 0);
        notices.clear();
        EXPECT_EQ(UNZIPFILE(archive_.c_str(), output_.c_str(), z.header_pos[0], window, 1), UZ_OK);
        TvDestroyWindow(window);
        // Every percentage from 1 to 99 once, in order, then at most a 100
        // from the input and the driver's final 100.
        ASSERT_GE(notices.size(), 100u);
        EXPECT_EQ(notices.back(), 100);
        for (size_t i = 0; i + 1 < notices.size(); ++i) EXPECT_EQ(notices[i], std::min<size_t>(i + 1, 100));
        ExpectOutput(after_content);
        std::remove(output_.c_str());

        EXPECT_EQ(UNZIPFILE(archive_.c_str(), output_.c_str(), z.header_pos[1], nullptr, 0), UZ_OK);
        EXPECT_TRUE(testkit::FileExists(output_) && testkit::ReadFile(output_) == kTail);
        std::remove(output_.c_str());

        if (testkit::HaveTools({"unzip"})) {
            int status = -1;
            testkit::Run("unzip -tqq " + testkit::Quote(archive_) + " >/dev/null 2>&1", &status);
            EXPECT_EQ(status, 0) << "unzip -t fails on the archive itself";
        }
        std::remove(archive_.c_str());
    }

    // The output is the content followed by `after_content`.
    void ExpectOutput(const Bytes &after_content) {
        FILE *f = std::fopen(output_.c_str(), "rb");
        ASSERT_NE(f, nullptr) << "no output";
        std::vector<uint8_t> got(CHUNK), want(CHUNK);
        uint64_t at = 0;
        size_t bad_chunks = 0;
        for (; at < CONTENT_SIZE; at += CHUNK) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(CHUNK, CONTENT_SIZE - at));
            if (std::fread(got.data(), 1, n, f) != n) break;
            FillContent(at, want.data(), n);
            if (std::memcmp(got.data(), want.data(), n) != 0 && ++bad_chunks <= 3)
                ADD_FAILURE() << "the output differs in the MiB at " << at;
        }
        EXPECT_EQ(at, (CONTENT_SIZE + CHUNK - 1) / CHUNK * CHUNK) << "the output ends early";
        Bytes rest(after_content.size() + 1);
        rest.resize(std::fread(rest.data(), 1, rest.size(), f));
        EXPECT_TRUE(rest == after_content) << "the bytes after the content differ";
        std::fclose(f);
    }

    static Crc content_crc_;
    testkit::TempDir dir_;
    std::string archive_ = dir_ / "big.zip";
    std::string output_ = dir_ / "out.bin";
};

Crc LargeEntries::content_crc_;

TEST_F(LargeEntries, Stored) {
    const testkit::ZipEntry big = Big(0, content_crc_.Value(), CONTENT_SIZE, CONTENT_SIZE);
    const testkit::ZipLayout z =
        WriteArchive(big, [](SparseFile &f, uint64_t data_pos) { f.Content(data_pos, 0, CONTENT_SIZE); });
    Check(big, z, {});
}

// The content in stored blocks, so that the compressed size is over 2 GiB
// too, then a final fixed-code block of literals and matches that reach back
// into it, decoded by the fast loop with more than 2 GiB written.
TEST_F(LargeEntries, Deflated) {
    using namespace deflate_streams;
    std::mt19937_64 rng(12);
    const Bytes text = testkit::TextLike(4000, 13);
    Bytes after;  // the output of the final block
    auto output_at = [&](uint64_t p) {
        if (p >= CONTENT_SIZE) return after[static_cast<size_t>(p - CONTENT_SIZE)];
        uint8_t b;
        FillContent(p, &b, 1);
        return b;
    };
    Stream last;
    last.Header(true, 1);
    for (int i = 0; i < 4000; ++i) {
        if (rng() % 2) {
            last.Literal(FixedLiteralCode(), text[static_cast<size_t>(i)]);
            after.push_back(text[static_cast<size_t>(i)]);
        } else {
            // Distances near the window's size land on the markers now and then.
            const unsigned distance =
                rng() % 4 ? 32768 - static_cast<unsigned>(rng() % 64) : 1 + static_cast<unsigned>(rng() % 300);
            const unsigned length = 3 + static_cast<unsigned>(rng() % 256);
            last.Match(FixedLiteralCode(), FixedDistanceCode(), length, distance);
            for (unsigned k = 0; k < length; ++k) after.push_back(output_at(CONTENT_SIZE + after.size() - distance));
        }
    }
    last.End(FixedLiteralCode());
    const Bytes last_block = last.Finish();

    const uint64_t blocks = (CONTENT_SIZE + STORED_BLOCK - 1) / STORED_BLOCK;
    const uint64_t packed = CONTENT_SIZE + 5 * blocks + last_block.size();
    Crc crc = content_crc_;
    crc.Add(after.data(), after.size());
    const testkit::ZipEntry big = Big(8, crc.Value(), packed, CONTENT_SIZE + after.size());
    ASSERT_GT(big.packed_size, 0x80000000u);
    const testkit::ZipLayout z = WriteArchive(big, [&](SparseFile &f, uint64_t data_pos) {
        uint64_t pos = data_pos;
        for (uint64_t from = 0; from < CONTENT_SIZE; from += STORED_BLOCK) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(STORED_BLOCK, CONTENT_SIZE - from));
            // BFINAL 0, BTYPE 00 (stored), then LEN and NLEN.
            const uint8_t header[5] = {0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                       static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)};
            f.At(pos, header, sizeof header);
            f.Content(pos + 5, from, n);
            pos += 5 + n;
        }
        f.At(pos, last_block);
    });
    Check(big, z, after);
}

}  // namespace

#endif
