// The directory walk on archives laid out byte by byte: the entry fields, the
// end-record search, the whole and capped buffers, the release, and records
// whose bookkeeping was damaged or forged.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "directory/dir_buffers.h"
#include "directory/dir_entry.h"
#include "dirwalk.h"
#include "testkit.h"
#include "torvask.h"

using testkit::Bytes;
using testkit::ZipEntry;

namespace {

void Put16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes &b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// An end record (22 bytes, no comment) whose directory offset is `dir_offset`.
Bytes EndRecord(uint32_t dir_offset) {
    Bytes e(22, 0);
    Put32(e, 0, 0x06054B50u);
    Put32(e, 16, dir_offset);
    return e;
}

ZipEntry Named(const std::string &name) { return testkit::Stored(name, testkit::ToBytes("data of " + name)); }

// An entry whose central header is `header_length` bytes long, padded with a comment.
ZipEntry CentralHeaderOf(const std::string &name, size_t header_length) {
    ZipEntry e = Named(name);
    e.comment.assign(header_length - 46 - name.size(), 'c');
    return e;
}

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { held_before_ = torvask::HeldDirectoryBuffers(); }
    void TearDown() override { EXPECT_EQ(torvask::HeldDirectoryBuffers(), held_before_) << "a walk was kept"; }

    std::string Write(const Bytes &bytes, const std::string &name = "a.zip") {
        std::string path = dir_ / name;
        testkit::WriteFile(path, bytes);
        return path;
    }

    testkit::TempDir dir_;
    size_t held_before_ = 0;
};

bool ArchiveHeldOpen(const ZIPDIRENTRY &r) {
    const auto b = torvask::FindDirectoryBuffer(r.DirBuffer);
    return b != nullptr && b->archive.IsOpen();
}

// ------------------------------------------------------------------ entry fields

TEST_F(DirectoryTest, EntryFieldsAreCopiedAsStored) {
    ZipEntry dos = Named("dir/sub/file.txt");
    dos.host = 0;
    dos.external_attributes = 0xABCDEF21u;
    dos.method = 8;
    dos.dos_time = 0x12345678u;
    dos.set_sizes = true;
    dos.packed_size = 0x80000001u;
    dos.unpacked_size = 0xFFFFFFFFu;
    ZipEntry unix_made = Named("x");
    unix_made.host = 3;
    unix_made.external_attributes = 0x81A40021u;
    ZipEntry long_name = Named(std::string(100, 'n'));
    ZipEntry zero_inside = Named(std::string("abc\0def", 7));
    ZipEntry with_extra = Named("e/");
    with_extra.central_extra.assign(9, 0x55);
    with_extra.comment = testkit::ToBytes("a comment");

    testkit::ZipLayout z = testkit::BuildZip({dos, unix_made, long_name, zero_inside, with_extra}, "", 0);
    testkit::Walk w = testkit::WalkArchive(Write(z.bytes));
    ASSERT_EQ(w.first, DIR_OK);
    EXPECT_EQ(w.last, DIR_END);
    ASSERT_EQ(w.entries.size(), 5u);

    const ZIPDIRENTRY &a = w.entries[0];
    EXPECT_STREQ(a.EntryName, "dir\\sub\\file.txt");
    EXPECT_EQ(testkit::Value(a.DosAttributes), 0x21);
    EXPECT_EQ(testkit::Value(a.Method), 8);
    EXPECT_EQ(testkit::Value(a.DateTime), 0x12345678u);
    EXPECT_EQ(testkit::Value(a.PackedSize), 0x80000001u);
    EXPECT_EQ(testkit::Value(a.UnpackedSize), 0xFFFFFFFFu);
    EXPECT_EQ(testkit::Value(w.entries[1].DosAttributes), 0)
        << "attributes of another host system are not DOS attributes";
    EXPECT_EQ(std::string(w.entries[2].EntryName), std::string(79, 'n'));
    EXPECT_STREQ(w.entries[3].EntryName, "abc");
    EXPECT_STREQ(w.entries[4].EntryName, "e\\");
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(testkit::Value(w.entries[i].HeaderPos), z.header_pos[i]) << i;
}

// The last name of a whole directory ends right where the end signature
// starts: it must be delivered without the signature's bytes, and the walk
// must still end on that signature.
TEST_F(DirectoryTest, LastNameEndsAtTheEndSignature) {
    testkit::ZipLayout z = testkit::BuildZip({Named("first"), Named("last")});
    ASSERT_EQ(std::memcmp(&z.bytes[z.end_record_offset - 4], "last", 4), 0);
    std::string path = Write(z.bytes);
    ZIPDIRENTRY r{};
    ASSERT_EQ(GETFIRSTINZIP(path.c_str(), &r), DIR_OK);
    ASSERT_EQ(GETNEXTINZIP(&r), DIR_OK);
    EXPECT_STREQ(r.EntryName, "last");
    EXPECT_EQ(testkit::Value(r.DirPos), r.DirBufferLen - 4);
    EXPECT_EQ(GETNEXTINZIP(&r), DIR_END);
    EXPECT_EQ(testkit::Value(r.DirBuffer), 0u);
    EXPECT_STREQ(r.EntryName, "last") << "the entry fields keep the last entry delivered";
}

// ------------------------------------------------------------------ what ends a walk

// The second header of a two-entry archive is damaged; the walk delivers the
// first entry and then ends.
TEST_F(DirectoryTest, DamagedHeaderEndsTheWalk) {
    struct Case {
        const char *what;
        size_t offset;  // from the start of the second central header
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"zip64 end record signature", 0, {'P', 'K', 6, 6}},
        {"local header signature", 0, {'P', 'K', 3, 4}},
        {"name runs past the directory", 28, {0xFF, 0x00}},
        {"comment runs past the directory", 32, {0x40, 0x00}},
        {"lengths summing past 16 bits", 28, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testkit::ZipLayout z = testkit::BuildZip({Named("one"), Named("two")});
        size_t second = z.directory_offset + 46 + 3;
        std::copy(c.bytes.begin(), c.bytes.end(), z.bytes.begin() + static_cast<long>(second + c.offset));
        testkit::Walk w = testkit::WalkArchive(Write(z.bytes));
        EXPECT_EQ(w.first, DIR_OK);
        EXPECT_EQ(w.last, DIR_END);
        ASSERT_EQ(w.entries.size(), 1u);
        EXPECT_STREQ(w.entries[0].EntryName, "one");
    }
}

TEST_F(DirectoryTest, RepeatedCallsAfterTheEndAndOnZeroedRecords) {
    std::string path = Write(testkit::BuildZip({Named("only")}).bytes);
    ZIPDIRENTRY r{};
    ASSERT_EQ(GETFIRSTINZIP(path.c_str(), &r), DIR_OK);
    EXPECT_EQ(GETNEXTINZIP(&r), DIR_END);
    EXPECT_EQ(GETNEXTINZIP(&r), DIR_END);
    CLOSEZIPFILE(&r);
    CLOSEZIPFILE(&r);
    EXPECT_STREQ(r.EntryName, "only");

    ZIPDIRENTRY zeroed{};
    EXPECT_EQ(GETNEXTINZIP(&zeroed), DIR_END);
    CLOSEZIPFILE(&zeroed);
    ZIPDIRENTRY untouched{};
    EXPECT_EQ(std::memcmp(&zeroed, &untouched, sizeof zeroed), 0);

    ASSERT_EQ(GETFIRSTINZIP(path.c_str(), &r), DIR_OK);
    CLOSEZIPFILE(&r);
    EXPECT_EQ(testkit::Value(r.DirBuffer), 0u);
    EXPECT_EQ(GETNEXTINZIP(&r), DIR_END);
}

// ------------------------------------------------------------------ the end-record search

TEST_F(DirectoryTest, ShortAndEmptyFiles) {
    struct Case {
        const char *what;
        Bytes bytes;
        int16_t expected;
    };
    Bytes junk45(45, 'j'), junk46(46, 'j');
    Bytes end21 = EndRecord(0);
    end21.pop_back();
    auto with_end = [](Bytes b, uint32_t dir_offset) {
        Bytes e = EndRecord(dir_offset);
        b.insert(b.end(), e.begin(), e.end());
        return b;
    };
    const Case cases[] = {
        {"0 bytes", {}, DIR_OPEN_FAILED},
        {"1 byte", Bytes(1, 'P'), DIR_OPEN_FAILED},
        {"21 bytes holding a signature", end21, DIR_OPEN_FAILED},
        {"22 bytes: an end record only", EndRecord(0), DIR_NO_ENTRIES},
        {"end record at offset 45", with_end(junk45, 45), DIR_NO_ENTRIES},
        {"end record at offset 46, empty directory", with_end(junk46, 46), DIR_END},
        {"end record at offset 46, offset into junk", with_end(junk46, 3), DIR_END},
        {"directory offset 4 bytes behind the end record", with_end(junk46, 50), DIR_END},
        {"directory offset 5 bytes behind the end record", with_end(junk46, 51), DIR_OPEN_FAILED},
        {"directory offset far behind the file", with_end(junk46, 0xFFFFFFF0u), DIR_OPEN_FAILED},
        {"directory offset before the file's end, past the end record", with_end(junk46, 60), DIR_OPEN_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Write(c.bytes);
        ZIPDIRENTRY r{};
        r.UnpackedSize = 12345;
        EXPECT_EQ(GETFIRSTINZIP(path.c_str(), &r), c.expected);
        EXPECT_EQ(testkit::Value(r.DirBuffer), 0u);
        if (c.bytes.empty()) {
            EXPECT_EQ(testkit::Value(r.UnpackedSize), 0u);
        }
    }
}

TEST_F(DirectoryTest, FailedOpenLeavesTheRecordAlone) {
    ZIPDIRENTRY r{};
    r.DirBuffer = 0xDEADBEEFu;  // a caller's garbage: not a live walk
    ZIPDIRENTRY before = r;
    EXPECT_EQ(GETFIRSTINZIP((dir_ / "missing.zip").c_str(), &r), DIR_OPEN_FAILED);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    std::string empty = Write({}, "empty.zip");
    EXPECT_EQ(GETFIRSTINZIP(empty.c_str(), &r), DIR_OPEN_FAILED);
    EXPECT_EQ(testkit::Value(r.DirBuffer), 0xDEADBEEFu);
    EXPECT_EQ(GETNEXTINZIP(&r), DIR_END);
    CLOSEZIPFILE(&r);
}

TEST_F(DirectoryTest, NamesOverSeventyNineCharactersAndEmptyNamesAreRefused) {
    std::string ok = dir_.path() + "/";
    ok += std::string(79 - ok.size() - 4, 'a') + ".zip";
    ASSERT_EQ(ok.size(), 79u);
    testkit::WriteFile(ok, testkit::BuildZip({Named("x")}).bytes);
    std::string too_long = dir_.path() + "/" + std::string(80 - dir_.path().size() - 5, 'a') + ".zip";
    ASSERT_EQ(too_long.size(), 80u);
    testkit::WriteFile(too_long, testkit::BuildZip({Named("x")}).bytes);

    ZIPDIRENTRY r{};
    EXPECT_EQ(GETFIRSTINZIP(ok.c_str(), &r), DIR_OK);
    CLOSEZIPFILE(&r);
    EXPECT_EQ(GETFIRSTINZIP(too_long.c_str(), &r), DIR_OPEN_FAILED);
    EXPECT_EQ(GETFIRSTINZIP("", &r), DIR_OPEN_FAILED);
    EXPECT_EQ(GETFIRSTINZIP(nullptr, &r), DIR_OPEN_FAILED);
}

// A second archive's end record in the comment of the first: the search takes
// the signature with the highest offset that leaves room for the 22 fixed
// bytes. The decoy points at the second central header, so which record was
// taken shows in the first entry delivered.
TEST_F(DirectoryTest, SearchTakesTheLastSignatureThatFits) {
    for (size_t behind : {0, 1, 2, 3000, 4100, 9000}) {
        for (size_t decoy_from_end : {22, 21}) {
            SCOPED_TRACE("filler " + std::to_string(behind) + ", decoy " + std::to_string(decoy_from_end) +
                         " bytes before the end");
            testkit::ZipLayout probe = testkit::BuildZip({Named("a"), Named("b")});
            uint32_t second_header = probe.directory_offset + 46 + 1;
            Bytes decoy = EndRecord(second_header);
            std::string comment(behind, 'c');
            comment.append(decoy.begin(), decoy.end());
            comment.resize(comment.size() - 22 + decoy_from_end);  // cut the decoy's tail
            testkit::ZipLayout z = testkit::BuildZip({Named("a"), Named("b")}, comment);
            ASSERT_EQ(z.bytes.size() - decoy_from_end, z.end_record_offset + 22 + behind);
            testkit::Walk w = testkit::WalkArchive(Write(z.bytes));
            ASSERT_EQ(w.first, DIR_OK);
            EXPECT_STREQ(w.entries[0].EntryName, decoy_from_end == 22 ? "b" : "a");
        }
    }
}

// The real end record stands some way before the last window; the signature
// lands on every offset around the first window boundary (straddling it), and
// further back than one window reaches. Small archives pull the second window
// back to the file's start, where it rereads everything; behind 8 KB of
// entries it stands where the step puts it, and a signature 4097 to 4117
// bytes before the end (comments of 4075 to 4095 bytes) lies only in the
// part that the first two windows share.
TEST_F(DirectoryTest, SearchCrossesWindowBoundaries) {
    std::vector<size_t> comments = {4070, 4072, 4073, 4074, 4096, 4097, 8148, 8150, 65535};
    for (size_t comment = 4075; comment <= 4095; ++comment) comments.push_back(comment);
    for (size_t data : {0, 8192}) {
        for (size_t comment : comments) {
            SCOPED_TRACE(std::to_string(data) + " bytes of data, comment of " + std::to_string(comment));
            ZipEntry big = testkit::Stored("b", testkit::RandomBytes(data, comment));
            testkit::ZipLayout z = testkit::BuildZip({Named("a"), big}, std::string(comment, 'c'));
            testkit::Walk w = testkit::WalkArchive(Write(z.bytes));
            EXPECT_EQ(w.first, DIR_OK);
            ASSERT_EQ(w.entries.size(), 2u);
            EXPECT_STREQ(w.entries[1].EntryName, "b");
        }
    }
}

TEST_F(DirectoryTest, FileWithoutSignatureIsReadBackToItsStart) {
    // A signature in the first 21 bytes of the file's first window is the only
    // place left for it; here there is none at all.
    Bytes bytes = testkit::RandomBytes(3u << 20, 7);
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (bytes[i] == 'P' && bytes[i + 1] == 'K') bytes[i] = 'p';
    ZIPDIRENTRY r{};
    EXPECT_EQ(GETFIRSTINZIP(Write(bytes).c_str(), &r), DIR_OPEN_FAILED);
    EXPECT_EQ(testkit::Value(r.DirBuffer), 0u);
    EXPECT_EQ(testkit::Value(r.UnpackedSize), 3u << 20) << "the archive's size stays as scratch";
}

#ifndef _WIN32
// Positions are 64-bit on the way to the file system: a directory that stands
// 3 GiB into the file (behind a sparse hole) is found and walked. The archive's
// size then also passes the 2^31 mark where a signed 32-bit position turns.
TEST_F(DirectoryTest, DirectoryBeyondTwoGigabytes) {
    constexpr uint64_t kAt = 3ull << 30;
    testkit::ZipLayout z = testkit::BuildZip({Named("far/away"), Named("beyond")});
    Bytes tail(z.bytes.begin() + z.directory_offset, z.bytes.end());
    for (size_t i = 0; i < 2; ++i) Put32(tail, 42 + i * (46 + 8), static_cast<uint32_t>(kAt - 1000 + i));
    Put32(tail, tail.size() - 22 + 16, static_cast<uint32_t>(kAt));
    std::string path = dir_ / "far.zip";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    bool written =
        fseeko(f, static_cast<off_t>(kAt), SEEK_SET) == 0 && std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
    ASSERT_EQ(std::fclose(f), 0);
    if (!written) GTEST_SKIP() << "no room for a sparse file of 3 GiB here";

    testkit::Walk w = testkit::WalkArchive(path);
    ASSERT_EQ(w.first, DIR_OK);
    EXPECT_EQ(w.last, DIR_END);
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_STREQ(w.entries[1].EntryName, "beyond");
    EXPECT_EQ(testkit::Value(w.entries[1].HeaderPos), kAt - 999);
}
#endif

// ------------------------------------------------------------------ whole and capped buffers

TEST_F(DirectoryTest, DirectoryOf63999BytesIsWholeAnd64000Capped) {
    for (uint32_t dir_length : {63999u, 64000u}) {
        SCOPED_TRACE(dir_length);
        // One central header of dir_length - 4 bytes, then the end signature.
        testkit::ZipLayout z = testkit::BuildZip({CentralHeaderOf("a", dir_length - 4)});
        ASSERT_EQ(z.end_record_offset - z.directory_offset + 4, dir_length);
        std::string path = Write(z.bytes);
        ZIPDIRENTRY r{};
        ASSERT_EQ(GETFIRSTINZIP(path.c_str(), &r), DIR_OK);
        EXPECT_EQ(testkit::Value(r.DirBufferLen), dir_length == 64000u ? 64000u : 63999u);
        EXPECT_EQ(ArchiveHeldOpen(r), dir_length == 64000u);
        EXPECT_STREQ(r.EntryName, "a");
        EXPECT_EQ(GETNEXTINZIP(&r), DIR_END);
        EXPECT_FALSE(ArchiveHeldOpen(r));
    }
}

// The second header straddles the 64000th byte: it is delivered whole after a
// refill, and the position then stands behind it at the buffer's start.
TEST_F(DirectoryTest, HeaderStraddlingTheCapIsDeliveredAfterARefill) {
    ZipEntry second = Named("second/name");
    second.central_extra.assign(30, 0x11);
    second.comment = testkit::ToBytes("second comment");
    const size_t second_length = 46 + second.name.size() + 30 + 14;
    std::vector<ZipEntry> entries = {CentralHeaderOf("first", 63990), second};
    for (int i = 0; i < 3000; ++i) entries.push_back(Named("more" + std::to_string(i)));
    testkit::ZipLayout z = testkit::BuildZip(entries, "archive comment");
    testkit::Walk w = testkit::WalkArchive(Write(z.bytes));
    ASSERT_EQ(w.first, DIR_OK);
    EXPECT_EQ(w.last, DIR_END);
    ASSERT_EQ(w.entries.size(), entries.size());
    EXPECT_EQ(testkit::Value(w.entries[0].DirBufferLen), 64000u);
    EXPECT_EQ(testkit::Value(w.entries[0].DirPos), 63990u);
    EXPECT_STREQ(w.entries[1].EntryName, "second\\name");
    EXPECT_EQ(testkit::Value(w.entries[1].DirPos), second_length);
    for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(testkit::Value(w.entries[i].HeaderPos), z.header_pos[i]) << i;
        if (i >= 2) {
            ASSERT_EQ(std::string(w.entries[i].EntryName), entries[i].name) << i;
        }
    }
}

// Headers of one length, so that every filling of a capped buffer holds a
// header at each multiple of that length. The last header's comment runs over
// the end record to the end of the file: the walk then stands where a short
// refill stopped, on bytes that no read brought in. They must end the walk,
// not be taken for the headers that stood there in an earlier filling (which
// would never end: refills at the end of the file bring nothing new).
TEST_F(DirectoryTest, ShortRefillDeliversNoStaleEntries) {
    constexpr size_t kHeader = 46 + 5;
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 1500; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "e%04d", i);
        entries.push_back(Named(name));
    }
    const std::string end_comment(kHeader - 22, 'c');  // end record as long as one header
    testkit::ZipLayout z = testkit::BuildZip(entries, end_comment);
    ASSERT_EQ(z.end_record_offset - z.directory_offset, entries.size() * kHeader);
    Put16(z.bytes, z.end_record_offset - kHeader + 32, kHeader);  // last comment: the end record

    testkit::Walk w = testkit::WalkArchive(Write(z.bytes), 2 * entries.size());
    ASSERT_EQ(w.first, DIR_OK);
    EXPECT_EQ(w.last, DIR_END);
    ASSERT_EQ(w.entries.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(std::string(w.entries[i].EntryName), entries[i].name);
}

TEST_F(DirectoryTest, HeaderLongerThanTheCapEndsTheWalk) {
    ZipEntry huge = Named("h");
    huge.central_extra.assign(65535, 0x22);
    huge.comment.assign(65535, 'c');
    testkit::Walk w = testkit::WalkArchive(Write(testkit::BuildZip({huge}).bytes));
    EXPECT_EQ(w.first, DIR_END);
}

// ------------------------------------------------------------------ handles and damaged records

TEST_F(DirectoryTest, StaleAndForgedHandlesCountAsNil) {
    std::string path = Write(testkit::BuildZip({Named("a"), Named("b"), Named("c")}).bytes);
    ZIPDIRENTRY first{};
    ASSERT_EQ(GETFIRSTINZIP(path.c_str(), &first), DIR_OK);
    ZIPDIRENTRY stale = first;
    CLOSEZIPFILE(&first);

    ZIPDIRENTRY live{};
    ASSERT_EQ(GETFIRSTINZIP(path.c_str(), &live), DIR_OK);  // may take the freed slot
    const size_t held = torvask::HeldDirectoryBuffers();
    for (uint32_t forged : {stale.DirBuffer, live.DirBuffer ^ 0x10000u, live.DirBuffer + 1, 0xFFFFFFFFu, 1u}) {
        SCOPED_TRACE(forged);
        ZIPDIRENTRY r = live;
        r.DirBuffer = forged;
        EXPECT_EQ(GETNEXTINZIP(&r), DIR_END);
        CLOSEZIPFILE(&r);
        EXPECT_EQ(torvask::HeldDirectoryBuffers(), held);
    }
    ASSERT_EQ(GETNEXTINZIP(&live), DIR_OK);
    EXPECT_STREQ(live.EntryName, "b");
    CLOSEZIPFILE(&live);
}

// A kept copy of a closed record stays nil however many walks follow (here
// more than a 16-bit count of them): it never reads a later walk's entries,
// and its close never releases that walk.
TEST_F(DirectoryTest, KeptCopyOfAClosedRecordStaysNil) {
    std::string path = Write(testkit::BuildZip({Named("a"), Named("b")}).bytes);
    ZIPDIRENTRY stale{};
    ASSERT_EQ(GETFIRSTINZIP(path.c_str(), &stale), DIR_OK);
    const ZIPDIRENTRY kept = stale;
    CLOSEZIPFILE(&stale);
    const size_t held = torvask::HeldDirectoryBuffers();
    size_t matched = 0;
    for (size_t walk = 0; walk < 70000; ++walk) {
        ZIPDIRENTRY live{};
        ASSERT_EQ(GETFIRSTINZIP(path.c_str(), &live), DIR_OK);
        ZIPDIRENTRY copy = kept;
        if (GETNEXTINZIP(&copy) != DIR_END) ++matched;
        CLOSEZIPFILE(&copy);
        if (torvask::HeldDirectoryBuffers() != held + 1) ++matched;
        CLOSEZIPFILE(&live);
    }
    EXPECT_EQ(matched, 0u);
}

// Bookkeeping that does not fit the buffer behind the handle ends the walk and
// releases it; nothing is read outside the buffer.
TEST_F(DirectoryTest, DamagedBookkeepingEndsTheWalk) {
    std::string path = Write(testkit::BuildZip({Named("a"), Named("b")}).bytes);
    struct Case {
        const char *what;
        void (*damage)(ZIPDIRENTRY &);
    };
    const Case cases[] = {
        {"position past the buffer", [](ZIPDIRENTRY &r) { r.DirPos = static_cast<uint16_t>(r.DirBufferLen + 1); }},
        {"position far past the buffer", [](ZIPDIRENTRY &r) { r.DirPos = 0xFFFF; }},
        {"length of a capped buffer", [](ZIPDIRENTRY &r) { r.DirBufferLen = 64000; }},
        {"longer buffer", [](ZIPDIRENTRY &r) { r.DirBufferLen = 0xFFFF; }},
        {"shorter buffer", [](ZIPDIRENTRY &r) { r.DirBufferLen = 10; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZIPDIRENTRY r{};
        ASSERT_EQ(GETFIRSTINZIP(path.c_str(), &r), DIR_OK);
        c.damage(r);
        EXPECT_EQ(GETNEXTINZIP(&r), DIR_END);
        EXPECT_EQ(testkit::Value(r.DirBuffer), 0u);
        EXPECT_STREQ(r.EntryName, "a");
    }
}

// Walks on several threads at once, each on its own record, some released
// early: they share the table of buffers and nothing else.
TEST_F(DirectoryTest, WalksOnSeveralThreads) {
    std::vector<ZipEntry> many;
    for (int i = 0; i < 1500; ++i) many.push_back(Named("entry" + std::to_string(i)));
    const std::vector<ZipEntry> few = {Named("a"), Named("b"), Named("c")};
    const std::string whole = Write(testkit::BuildZip(few).bytes, "whole.zip");
    const std::string capped = Write(testkit::BuildZip(many).bytes, "capped.zip");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 12; ++round) {
                const std::vector<ZipEntry> &entries = (t + round) % 2 == 0 ? many : few;
                size_t limit = round % 3 == 0 ? 2 : SIZE_MAX;  // released early
                testkit::Walk w = testkit::WalkArchive(&entries == &many ? capped : whole, limit);
                bool ok = w.first == DIR_OK && w.entries.size() == std::min(entries.size(), limit) &&
                          w.entries.back().EntryName == entries[w.entries.size() - 1].name;
                if (!ok) ++wrong;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
