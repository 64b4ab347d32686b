// UNZIPFILE's result codes and what each leaves behind, on archives laid out
// byte by byte: the order of the checks decides the code, no output is made
// or replaced before the output step, and every failure after it erases the
// output (also a file that bore its name before). Then the local header as
// the only source of the data position, the date and time and the CRC.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "extract/driver.h"
#include "extract_fixture.h"

namespace {

using extract_fixture::Scene;
using extract_fixture::StoredOf;
using testkit::Bytes;
using testkit::ZipEntry;

const Bytes OLD_OUTPUT = testkit::ToBytes("a file that bore the output's name");

enum class Output { Untouched, Gone, Written };

// One call: the archive, the names and the header position that a case sets up.
struct Trial {
    Scene scene;
    std::string archive = scene.archive;
    std::string output = scene.output;
    uint32_t pos = 0;
    Bytes content = testkit::RandomBytes(40000, 4);

    ZipEntry Entry() const { return testkit::Stored("e.bin", content); }
    void Lay(const ZipEntry &e) {
        testkit::ZipLayout zip = testkit::BuildZip({e});
        scene.Write(zip);
        pos = zip.header_pos[0];
    }
    void LayWith(const std::function<void(ZipEntry &)> &change) {
        ZipEntry e = Entry();
        change(e);
        Lay(e);
    }
    // Writes the archive with byte `at` set to `value`.
    void Patch(size_t at, uint8_t value) {
        Bytes b = testkit::ReadFile(archive);
        b.at(at) = value;
        scene.Write(b);
    }
    // A name of exactly `length` characters inside the scene's folder.
    std::string NameOfLength(size_t length, const std::string &stem) const {
        std::string name = scene.dir / stem;
        if (name.size() < length) name += std::string(length - name.size(), 'x');
        return name;
    }
};

struct Case {
    const char *what;
    std::function<void(Trial &)> setup;
    int result;
    Output output;
};

bool MakeReadOnly(const std::string &path) {
#ifdef _WIN32
    return _chmod(path.c_str(), _S_IREAD) == 0;
#else
    return chmod(path.c_str(), 0444) == 0;
#endif
}

// The local header's name and extra lengths put the data past the archive's
// end: 3 for every method, before the output is touched. Before, a deflated
// entry decoded the buffer's stale bytes and gave 4.
void DataPastTheEnd(Trial &t, uint16_t method) {
    t.LayWith([method](ZipEntry &e) {
        e.method = method;
        e.local_extra = Bytes(1000, 0);
    });
    Bytes b = testkit::ReadFile(t.archive);
    t.scene.Write(Bytes(b.begin(), b.begin() + 30 + 5 + 100));
}

const Case CASES[] = {
    {"stored entry", [](Trial &t) { t.Lay(t.Entry()); }, UZ_OK, Output::Written},
    {"entry after others", [](Trial &t) {
         testkit::ZipLayout zip = testkit::BuildZip({StoredOf(100, 1, "a"), StoredOf(0, 2, "b"), t.Entry()});
         t.scene.Write(zip);
         t.pos = zip.header_pos[2];
     }, UZ_OK, Output::Written},

    // Archive name and local header.
    {"archive missing", [](Trial &t) { t.archive = t.scene.dir / "none.zip"; }, UZ_READ_ERROR, Output::Untouched},
    {"archive is a folder", [](Trial &t) {
         t.archive = t.scene.dir / "folder.zip";
         ASSERT_TRUE(torvask::platform::MakeDirectory(t.archive.c_str()));
     }, UZ_READ_ERROR, Output::Untouched},
    {"archive name empty", [](Trial &t) { t.archive = ""; }, UZ_READ_ERROR, Output::Untouched},
    {"archive name of 79 characters", [](Trial &t) {
         t.Lay(t.Entry());
         t.archive = t.NameOfLength(79, "a");
         std::rename(t.scene.archive.c_str(), t.archive.c_str());
     }, UZ_OK, Output::Written},
    {"archive name of 80 characters", [](Trial &t) {
         t.Lay(t.Entry());
         t.archive = t.NameOfLength(80, "a");
         std::rename(t.scene.archive.c_str(), t.archive.c_str());
     }, UZ_READ_ERROR, Output::Untouched},
    {"bad signature", [](Trial &t) { t.Lay(t.Entry()); t.Patch(t.pos + 3, 5); }, UZ_BAD_DATA, Output::Untouched},
    {"header at a central header", [](Trial &t) {
         testkit::ZipLayout zip = testkit::BuildZip({t.Entry()});
         t.scene.Write(zip);
         t.pos = zip.directory_offset;
     }, UZ_BAD_DATA, Output::Untouched},
    {"header position at the end", [](Trial &t) {
         t.Lay(t.Entry());
         t.pos = static_cast<uint32_t>(testkit::ReadFile(t.archive).size());
     }, UZ_BAD_DATA, Output::Untouched},
    {"header position 2^32 - 1", [](Trial &t) { t.Lay(t.Entry()); t.pos = 0xFFFFFFFFu; }, UZ_BAD_DATA, Output::Untouched},
    {"header cut short", [](Trial &t) {
         t.Lay(t.Entry());
         Bytes b = testkit::ReadFile(t.archive);
         t.scene.Write(Bytes(b.begin(), b.begin() + 29));
     }, UZ_BAD_DATA, Output::Untouched},

    // Method and encryption, in this order, before any output.
    {"method 2", [](Trial &t) { t.LayWith([](ZipEntry &e) { e.method = 2; }); }, UZ_UNSUPPORTED, Output::Untouched},
    {"method 32 (bit 0 modulo 32)", [](Trial &t) { t.LayWith([](ZipEntry &e) { e.method = 32; }); },
     UZ_UNSUPPORTED, Output::Untouched},
    {"method 9", [](Trial &t) { t.LayWith([](ZipEntry &e) { e.method = 9; }); }, UZ_UNSUPPORTED, Output::Untouched},
    {"method 33 (bit 1 modulo 32)", [](Trial &t) { t.LayWith([](ZipEntry &e) { e.method = 33; }); },
     UZ_UNSUPPORTED, Output::Untouched},
    {"method 40 (bit 8 modulo 32)", [](Trial &t) { t.LayWith([](ZipEntry &e) { e.method = 40; }); },
     UZ_UNSUPPORTED, Output::Untouched},
    {"method 0xFFFF", [](Trial &t) { t.LayWith([](ZipEntry &e) { e.method = 0xFFFF; }); }, UZ_UNSUPPORTED,
     Output::Untouched},
    {"encrypted deflate", [](Trial &t) { t.LayWith([](ZipEntry &e) { e.method = 8; e.flags = 1; }); },
     UZ_ENCRYPTED, Output::Untouched},
    {"encrypted stored", [](Trial &t) { t.LayWith([](ZipEntry &e) { e.flags = 1; }); }, UZ_ENCRYPTED,
     Output::Untouched},
    {"encrypted method 2", [](Trial &t) { t.LayWith([](ZipEntry &e) { e.method = 2; e.flags = 1; }); },
     UZ_UNSUPPORTED, Output::Untouched},
    {"encrypted method 32", [](Trial &t) { t.LayWith([](ZipEntry &e) { e.method = 32; e.flags = 1; }); },
     UZ_UNSUPPORTED, Output::Untouched},

    // The output. (Every case starts with a file of the output's name, so the
    // cases that write replace it.)
    {"output an existing directory", [](Trial &t) {
         t.Lay(t.Entry());
         t.output = t.scene.dir / "sub";
         ASSERT_TRUE(torvask::platform::MakeDirectory(t.output.c_str()));
     }, UZ_WRITE_ERROR, Output::Untouched},
    {"output name empty", [](Trial &t) { t.Lay(t.Entry()); t.output = ""; }, UZ_WRITE_ERROR, Output::Untouched},
    {"output name of 79 characters", [](Trial &t) {
         t.Lay(t.Entry());
         t.output = t.NameOfLength(79, "o");
     }, UZ_OK, Output::Written},
    {"output name of 80 characters", [](Trial &t) {
         t.Lay(t.Entry());
         t.output = t.NameOfLength(80, "o");
     }, UZ_WRITE_ERROR, Output::Untouched},
    {"folder name of 80 characters", [](Trial &t) {
         t.Lay(t.Entry());
         t.output = t.NameOfLength(79, "d") + "/";
     }, UZ_WRITE_ERROR, Output::Untouched},

    // Failures after the output exists erase it.
    {"CRC mismatch", [](Trial &t) { t.LayWith([](ZipEntry &e) { e.set_crc = true; e.crc = ~e.crc; }); },
     UZ_CRC_ERROR, Output::Gone},
    {"CRC of another entry", [](Trial &t) {
         t.LayWith([&t](ZipEntry &e) { e.set_crc = true; e.crc = testkit::Crc32(Bytes(t.content.begin() + 1, t.content.end())); });
     }, UZ_CRC_ERROR, Output::Gone},
    {"stored data cut short", [](Trial &t) {
         t.Lay(t.Entry());
         Bytes b = testkit::ReadFile(t.archive);
         t.scene.Write(Bytes(b.begin(), b.begin() + 30 + 5 + 35000));
     }, UZ_READ_ERROR, Output::Gone},
    {"stored, sizes after the data", [](Trial &t) {
         t.LayWith([](ZipEntry &e) {
             e.flags = 8;
             e.zero_local_sizes = true;
             e.after_data = Bytes{'P', 'K', 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         });
     }, UZ_READ_ERROR, Output::Gone},
    {"data past the end, stored", [](Trial &t) { DataPastTheEnd(t, 0); }, UZ_READ_ERROR, Output::Untouched},
    {"data past the end, shrunk", [](Trial &t) { DataPastTheEnd(t, 1); }, UZ_READ_ERROR, Output::Untouched},
    {"data past the end, imploded", [](Trial &t) { DataPastTheEnd(t, 6); }, UZ_READ_ERROR, Output::Untouched},
    {"data past the end, deflated", [](Trial &t) { DataPastTheEnd(t, 8); }, UZ_READ_ERROR, Output::Untouched},
    {"data ending at the archive's end", [](Trial &t) {
         t.content.clear();
         t.Lay(t.Entry());
         Bytes b = testkit::ReadFile(t.archive);
         t.scene.Write(Bytes(b.begin(), b.begin() + 30 + 5));
     }, UZ_OK, Output::Written},

    // A shrunk stream has no end mark: with its sizes after the data it is
    // refused beside the method test, so before its encryption and before the
    // output. Before, the decoder refused it after the output was replaced.
    {"shrunk, sizes after the data", [](Trial &t) {
         t.LayWith([](ZipEntry &e) { e.method = 1; e.flags = 8; e.zero_local_sizes = true; });
     }, UZ_UNSUPPORTED, Output::Untouched},
    {"shrunk, sizes after the data, encrypted", [](Trial &t) {
         t.LayWith([](ZipEntry &e) { e.method = 1; e.flags = 9; e.zero_local_sizes = true; });
     }, UZ_UNSUPPORTED, Output::Untouched},
};

TEST(Driver, ResultCodes) {
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        Trial t;
        testkit::WriteFile(t.output, OLD_OUTPUT);
        c.setup(t);
        if (testing::Test::HasFatalFailure()) continue;
        EXPECT_EQ(UNZIPFILE(t.archive.c_str(), t.output.c_str(), t.pos, nullptr, 0), c.result);
        EXPECT_EQ(torvask::ExtractBusy.load(), 0u);
        switch (c.output) {
            case Output::Untouched:
                if (testkit::FileExists(t.scene.output)) {
                    EXPECT_EQ(testkit::ReadFile(t.scene.output), OLD_OUTPUT);
                } else {
                    ADD_FAILURE() << "the file that bore the output's name was erased";
                }
                if (t.output != t.scene.output && !t.output.empty()) {
                    EXPECT_TRUE(!testkit::FileExists(t.output) || testkit::IsDir(t.output));
                }
                break;
            case Output::Gone:
                EXPECT_FALSE(testkit::FileExists(t.output));
                break;
            case Output::Written:
                ASSERT_TRUE(testkit::FileExists(t.output));
                EXPECT_EQ(testkit::ReadFile(t.output), t.content);
                break;
        }
    }
}

// A read-only file of the output's name is not replaced.
TEST(Driver, ReadOnlyOutput) {
    Trial t;
    t.Lay(t.Entry());
    testkit::WriteFile(t.output, OLD_OUTPUT);
    if (!MakeReadOnly(t.output)) GTEST_SKIP() << "no read-only files here";
    EXPECT_EQ(t.scene.Extract(t.pos), UZ_WRITE_ERROR);
    EXPECT_EQ(testkit::ReadFile(t.output), OLD_OUTPUT);
}

// The data start behind the local header's own name and extra field, whatever
// the central directory says; 65535 + 65535 bytes are both skipped in full.
TEST(Driver, DataPositionFromTheLocalHeader) {
    struct Case {
        size_t name_length, local_extra, central_extra;
    };
    const Case cases[] = {{5, 0, 40}, {5, 40, 0}, {300, 7, 1}, {65535, 65535, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name_length << " + " << c.local_extra);
        Trial t;
        ZipEntry e = t.Entry();
        e.name = std::string(c.name_length, 'n');
        e.local_extra = testkit::RandomBytes(c.local_extra, 8);
        e.central_extra = Bytes(c.central_extra, 0);
        t.Lay(e);
        EXPECT_EQ(t.scene.Extract(t.pos), UZ_OK);
        EXPECT_EQ(testkit::ReadFile(t.output), t.content);
    }
}

// The output carries the local header's date and time, as local time, also
// where the central directory gives another.
TEST(Driver, DateAndTimeFromTheLocalHeader) {
    auto dos = [](int y, int mo, int d, int h, int mi, int s) {
        return static_cast<uint32_t>(((y - 1980) << 9 | mo << 5 | d) << 16 | (h << 11 | mi << 5 | s / 2));
    };
    const uint32_t times[] = {dos(2019, 6, 15, 10, 20, 30), dos(2003, 1, 2, 3, 4, 6), dos(1999, 12, 31, 23, 59, 58)};
    for (uint32_t when : times) {
        SCOPED_TRACE(when);
        Trial t;
        ZipEntry e = t.Entry();
        e.dos_time = when;
        testkit::ZipLayout zip = testkit::BuildZip({e});
        const uint32_t central_time = dos(2010, 3, 4, 5, 6, 8);
        for (int i = 0; i < 4; ++i)
            zip.bytes[zip.directory_offset + 12 + i] = static_cast<uint8_t>(central_time >> (8 * i));
        t.scene.Write(zip);
        EXPECT_EQ(t.scene.Extract(0), UZ_OK);
        EXPECT_EQ(extract_fixture::ModifiedAsDos(t.output), when);
    }
}

#ifndef _WIN32
// The local time of an entry is read with the rules of its own date: in New
// York 4 hours behind UTC in summer and 5 in winter, in Berlin 2 and 1,
// whatever the zone's offset on the day of extraction. (Windows: test_dll_host.)
TEST(Driver, DateAndTimeAcrossDaylightSavingTime) {
    struct Case {
        const char *zone;
        int month, day, hour;
        int utc_offset_hours;  // local minus UTC on that date
    } const cases[] = {
        {"America/New_York", 7, 4, 12, -4},
        {"America/New_York", 1, 15, 12, -5},
        {"America/New_York", 12, 31, 22, -5},
        {"Europe/Berlin", 7, 4, 12, 2},
        {"Europe/Berlin", 1, 15, 0, 1},
    };
    const char *saved = std::getenv("TZ");
    const std::string saved_zone = saved ? saved : "";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " month " + std::to_string(c.month));
        setenv("TZ", c.zone, 1);
        tzset();
        Trial t;
        ZipEntry e = t.Entry();
        e.dos_time = static_cast<uint32_t>((2017 - 1980) << 9 | c.month << 5 | c.day) << 16 |
                     static_cast<uint32_t>(c.hour << 11 | 30 << 5 | 10 / 2);
        t.Lay(e);
        ASSERT_EQ(t.scene.Extract(t.pos), UZ_OK);
        std::tm local{};
        local.tm_year = 2017 - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = 30;
        local.tm_sec = 10;
        struct stat st;
        ASSERT_EQ(stat(t.output.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, timegm(&local) - c.utc_offset_hours * 3600);
    }
    if (saved)
        setenv("TZ", saved_zone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
#endif

// An entry whose CRC and sizes follow its data takes the CRC from the four
// bytes after the data, or from the four after a descriptor signature.
TEST(Driver, CrcAfterTheData) {
    const Bytes content = testkit::RandomBytes(5000, 6);
    const uint32_t crc = testkit::Crc32(content);
    auto le = [](uint32_t v) {
        return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 24)};
    };
    auto cat = [](Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Bytes sizes = cat(le(5005), le(5000));
    struct Case {
        const char *what;
        Bytes after;
        int result;
    };
    const Case cases[] = {
        {"CRC right after the data", cat(le(crc), sizes), UZ_OK},
        {"signature, then the CRC", cat(cat(le(0x08074B50u), le(crc)), sizes), UZ_OK},
        {"another CRC", cat(le(crc ^ 1), sizes), UZ_CRC_ERROR},
        {"signature, then another CRC", cat(cat(le(0x08074B50u), le(crc ^ 1)), sizes), UZ_CRC_ERROR},
        {"CRC one byte late", cat(Bytes{0}, cat(le(crc), sizes)), UZ_CRC_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Trial t;
        ZipEntry e;
        e.name = "d.bin";
        e.method = 8;
        e.flags = 8;
        e.zero_local_sizes = true;
        e.stored_data = extract_fixture::DeflateStoredBlocks(content);
        e.plain = content;
        e.after_data = c.after;
        t.Lay(e);
        int result = t.scene.Extract(t.pos);
        EXPECT_EQ(result, c.result);
        if (c.result == UZ_OK) {
            EXPECT_EQ(testkit::ReadFile(t.output), content);
        } else {
            EXPECT_FALSE(testkit::FileExists(t.output));
        }
    }
}

}  // namespace
