// torvask.dll bound at run time: every export by name and by ordinal, the
// constants, and walks and extractions that deliver what the engine itself
// delivers (the same engine linked into this program), record for record and
// byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "directory/is_zip.h"
#include "directory/walk.h"
#include "extract/driver.h"
#include "testkit.h"
#include "torvask_dll.h"

namespace {

using testkit::Bytes;

struct Export {
    const char *name;
    WORD ordinal;
};
constexpr Export kExports[] = {
    {"GETUNZIPDLLVERSION", 1}, {"GETFIRSTINZIP", 2}, {"GETNEXTINZIP", 3},        {"CLOSEZIPFILE", 4},
    {"ISZIP", 5},              {"GETSUPPORTEDMETHODS", 6}, {"UNZIPFILE", 7}, {"WEP", 8},
};

FARPROC ByOrdinal(WORD ordinal) { return GetProcAddress(dll::Library().module, MAKEINTRESOURCEA(ordinal)); }

TEST(DllApi, EveryExportByNameAndByOrdinal) {
    const dll::Torvask &t = dll::Library();
    ASSERT_NE(t.module, nullptr) << "LoadLibraryA(torvask.dll) failed, error " << GetLastError();
    ASSERT_TRUE(t.complete());
    for (const Export &e : kExports) {
        FARPROC by_name = GetProcAddress(t.module, e.name);
        EXPECT_NE(by_name, nullptr) << e.name;
        EXPECT_EQ(ByOrdinal(e.ordinal), by_name) << e.name << " is not ordinal " << e.ordinal;
    }
    // Only the eight, and only under their plain names.
    EXPECT_EQ(ByOrdinal(9), nullptr);
    for (const char *name : {"_GETFIRSTINZIP@8", "GETFIRSTINZIP@8", "getfirstinzip", "UnzipFile"})
        EXPECT_EQ(GetProcAddress(t.module, name), nullptr) << name;
}

// The constants through the functions bound by ordinal: a wrong calling
// convention or argument size would show here as a broken stack on i686.
TEST(DllApi, VersionMethodSetAndExitByOrdinal) {
    auto version = dll::As<dll::VersionFn>(ByOrdinal(1));
    auto methods = dll::As<dll::MethodsFn>(ByOrdinal(6));
    auto wep = dll::As<dll::WepFn>(ByOrdinal(8));
    ASSERT_TRUE(version && methods && wep);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(version(), 0x0102);
        EXPECT_EQ(methods(), 0x00000143u);
        EXPECT_EQ(wep(0), 1);
    }
}

// One walk through the DLL and one through the engine of this program, side
// by side. Returns the DLL's records; every result and every record byte but
// the handle must agree.
std::vector<ZIPDIRENTRY> WalkBoth(const std::string &archive, int16_t *first_code) {
    const dll::Torvask &t = dll::Library();
    std::vector<ZIPDIRENTRY> records;
    ZIPDIRENTRY a{}, b{};
    int16_t ra = t.GETFIRSTINZIP(archive.c_str(), &a);
    int16_t rb = torvask::OpenDirectory(archive.c_str(), b);
    *first_code = ra;
    EXPECT_EQ(ra, rb) << archive;
    while (ra == DIR_OK && rb == DIR_OK && records.size() < 100000) {
        EXPECT_EQ(std::memcmp(reinterpret_cast<const char *>(&a) + 4, reinterpret_cast<const char *>(&b) + 4,
                              sizeof a - 4),
                  0)
            << archive << " entry " << records.size() << " (" << a.EntryName << ")";
        records.push_back(a);
        ra = t.GETNEXTINZIP(&a);
        rb = torvask::NextDirectoryEntry(b);
        EXPECT_EQ(ra, rb) << archive << " after entry " << records.size();
    }
    EXPECT_EQ(a.DirBuffer, 0u) << archive << ": the walk was not released";
    t.CLOSEZIPFILE(&a);
    torvask::CloseDirectory(b);
    return records;
}

TEST(DllApi, WalkDeliversEveryEntryAsStored) {
    testkit::ZipEntry plain = testkit::Stored("readme.txt", testkit::ToBytes("hello"));
    plain.external_attributes = 0x81A40000u;  // made on Unix: no DOS attribute byte
    testkit::ZipEntry dos = testkit::Stored("dir/sub/data.bin", testkit::RandomBytes(3000, 7));
    dos.host = 0;
    dos.external_attributes = 0x21;  // archive + read-only
    dos.dos_time = 0x3A2F8C41u;
    testkit::ZipEntry deflated = testkit::Stored("packed.txt", testkit::RandomBytes(10, 8));
    deflated.method = 8;
    deflated.set_sizes = true;
    deflated.packed_size = 10;
    deflated.unpacked_size = 99;
    const testkit::ZipLayout zip = testkit::BuildZip({plain, dos, deflated}, "an archive comment", 0);

    testkit::TempDir dir;
    const std::string archive = dir / "walk.zip";
    testkit::WriteFile(archive, zip.bytes);

    struct Expected {
        const char *name;
        uint32_t date_time, unpacked, packed;
        uint16_t method;
        uint8_t attributes;
    } const expected[] = {
        {"readme.txt", plain.dos_time, 5, 5, 0, 0},
        {"dir\\sub\\data.bin", 0x3A2F8C41u, 3000, 3000, 0, 0x21},
        {"packed.txt", deflated.dos_time, 99, 10, 8, 0},
    };
    int16_t first = 0;
    std::vector<ZIPDIRENTRY> got = WalkBoth(archive, &first);
    EXPECT_EQ(first, DIR_OK);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(got[i].EntryName, expected[i].name);
        EXPECT_EQ(got[i].DateTime, expected[i].date_time);
        EXPECT_EQ(got[i].UnpackedSize, expected[i].unpacked);
        EXPECT_EQ(got[i].PackedSize, expected[i].packed);
        EXPECT_EQ(got[i].HeaderPos, zip.header_pos[i]);
        EXPECT_EQ(got[i].Method, expected[i].method);
        EXPECT_EQ(got[i].DosAttributes, expected[i].attributes);
    }

    // A record still naming the released walk's handle holds nothing: both
    // calls stay harmless.
    ZIPDIRENTRY done = got.back();
    EXPECT_NE(done.DirBuffer, 0u);
    EXPECT_EQ(dll::Library().GETNEXTINZIP(&done), DIR_END);
    dll::Library().CLOSEZIPFILE(&done);
    dll::Library().CLOSEZIPFILE(&done);

    ZIPDIRENTRY none{};
    EXPECT_EQ(dll::Library().GETFIRSTINZIP((dir / "missing.zip").c_str(), &none), DIR_OPEN_FAILED);
}

// Every real archive walked, tested and each of its entries extracted through
// the DLL and through the engine: the same codes and the same bytes.
TEST(DllApi, CorpusAgreesWithTheEngine) {
    std::vector<std::string> corpus = testkit::CorpusFiles();
    if (corpus.empty()) GTEST_SKIP() << "the corpus of real archives is not there";
    testkit::TempDir dir;
    const std::string by_dll = dir / "dll.out", by_engine = dir / "engine.out";
    size_t extracted = 0;
    for (const std::string &path : corpus) {
        SCOPED_TRACE(path);
        const std::string copy = testkit::ShortCopy(path, dir);
        int16_t first = 0;
        for (const ZIPDIRENTRY &e : WalkBoth(copy, &first)) {
            SCOPED_TRACE(e.EntryName);
            DeleteFileA(by_dll.c_str());  // a refused entry leaves no file, and replaces none
            const int16_t code = dll::Library().UNZIPFILE(copy.c_str(), by_dll.c_str(), e.HeaderPos, nullptr, 0);
            EXPECT_EQ(code, torvask::ExtractEntry(copy.c_str(), by_engine.c_str(), e.HeaderPos, nullptr, 0));
            EXPECT_EQ(testkit::FileExists(by_dll), code == UZ_OK);
            if (code == UZ_OK) {
                EXPECT_TRUE(testkit::ReadFile(by_dll) == testkit::ReadFile(by_engine));
                ++extracted;
            }
        }
        EXPECT_EQ(dll::Library().ISZIP(copy.c_str()), torvask::LooksLikeZip(copy.c_str()));
    }
    std::printf("%zu entries extracted alike\n", extracted);
    EXPECT_GT(extracted, corpus.size());  // most archives give more than one
}

}  // namespace
