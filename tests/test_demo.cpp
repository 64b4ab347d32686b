// The example caller, run as a user runs it: its listing of the sample archive
// against zipinfo's, its extraction against unzip's, and its refusal of entry
// names that lead outside the target folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"
#include "tools.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

#if defined(TORVASK_DEMO) && defined(TORVASK_SAMPLE) && !defined(_WIN32)

namespace {

// One entry as both zipinfo and the example caller report it, brought to a common form so the two
// listings compare field by field: `date_time` uses zipinfo's -T shape and `attributes` holds the
// DOS attribute byte.
struct Listed {
    std::string name;  // with '/' between levels
    unsigned long unpacked = 0, packed = 0;
    std::string method;
    std::string date_time;  // yyyymmdd.hhmmss
    unsigned attributes = 0;
    // Every field must match; EXPECT_EQ on two vectors of these relies on this operator.
    bool operator==(const Listed &o) const {
        return name == o.name && unpacked == o.unpacked && packed == o.packed && method == o.method &&
               date_time == o.date_time && attributes == o.attributes;
    }
};

// Printed by gtest when the listings differ; `attributes` is written in hex to match the caller's
// 0xAA column.
std::ostream &operator<<(std::ostream &os, const Listed &e) {
    return os << e.name << " " << e.unpacked << "/" << e.packed << " " << e.method << " " << e.date_time << " 0x"
              << std::hex << e.attributes << std::dec;
}

// Splits on '\n'; a last line without a newline is still kept, and empty text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool HaveSample() { return testkit::FileExists(TORVASK_SAMPLE); }

// Runs the example caller with its standard error merged into the captured text, so refusal
// messages and usage show up in `out`; `args` goes in unquoted, so callers quote any paths
// themselves.
std::string Demo(const std::string &args, int *status) {
    return testkit::Run(testkit::Quote(TORVASK_DEMO) + " " + args + " 2>&1", status);
}

// zipinfo's method abbreviations in the caller's words.
std::string MethodWord(const std::string &abbreviation) {
    if (abbreviation == "stor") return "stored";
    if (abbreviation == "shrk") return "shrunk";
    // Implode abbreviations vary with the entry's settings, so only the first letter is checked.
    if (abbreviation[0] == 'i') return "imploded";  // i4:2, i8:3, ...
    if (abbreviation.compare(0, 3, "def") == 0) return "deflated";
    return abbreviation;
}

}  // namespace

TEST(Demo, ListAgreesWithZipinfo) {
    if (!testkit::HaveTools({"zipinfo"})) GTEST_SKIP() << "zipinfo not installed";
    if (!HaveSample()) GTEST_SKIP() << "no sample archive";
    testkit::TempDir dir;
    const std::string sample = testkit::Quote(testkit::ShortCopy(TORVASK_SAMPLE, dir, "sample.zip"));

    // zipinfo -l -T: attributes, version, host, size, flags, packed, method, yyyymmdd.hhmmss, name.
    std::vector<Listed> expected;
    // The format skips attributes, version and host, reads the size, skips the flags, then reads
    // packed size, method and stamp; %n records where the name starts and does not count toward
    // the 4. Header and total rows fail the count, or fail the stamp check of 15 characters with
    // '.' at index 8.
    for (const std::string &line : Lines(testkit::Run("zipinfo -l -T " + sample))) {
        char method[16], stamp[16];
        unsigned long unpacked, packed;
        int name_at = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %lu %*s %lu %15s %15s %n", &unpacked, &packed, method, stamp,
                        &name_at) != 4 ||
            name_at == 0 || std::strlen(stamp) != 15 || stamp[8] != '.')
            continue;  // not an entry's row
        Listed e;
        e.unpacked = unpacked;
        e.packed = packed;
        e.method = MethodWord(method);
        e.date_time = stamp;
        e.name = line.substr(static_cast<size_t>(name_at));
        expected.push_back(e);
    }
    // The DOS attribute byte, from zipinfo -v, entry by entry.
    const std::string attr_label = "MS-DOS file attributes (";
    // Attribute lines are matched to `expected` purely by position, so zipinfo -v must list
    // entries in the same order as zipinfo -l.
    size_t i = 0;
    for (const std::string &line : Lines(testkit::Run("zipinfo -v " + sample))) {
        size_t at = line.find(attr_label);
        // stoul with base 16 stops at the first non-hex character, so any text after the number
        // inside the parentheses is ignored.
        if (at != std::string::npos && i < expected.size())
            expected[i++].attributes = static_cast<unsigned>(std::stoul(line.substr(at + attr_label.size()), nullptr, 16));
    }
    // Every listed entry received an attribute byte; fewer labels than rows would leave some at 0.
    ASSERT_EQ(i, expected.size());
    ASSERT_GE(expected.size(), 5u);

    int status = -1;
    std::string out = Demo("list " + sample, &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<Listed> listed;
    unsigned long long total_unpacked = 0, total_packed = 0;
    size_t count = 0;
    for (const std::string &line : Lines(out)) {
        // length, packed, method, yyyy-mm-dd hh:mm:ss, 0xAA, name
        char method[16], word[16];
        unsigned long unpacked, packed;
        unsigned y, mo, d, h, mi, se, attributes;
        unsigned long long all_unpacked, all_packed, entries;
        int name_at = 0;
        // An entry row yields exactly 10 conversions; a positive `name_at` proves the scan reached
        // the name.
        if (std::sscanf(line.c_str(), "%lu %lu %15s %u-%u-%u %u:%u:%u 0x%x %n", &unpacked, &packed, method, &y, &mo,
                        &d, &h, &mi, &se, &attributes, &name_at) == 10 &&
            name_at > 0) {
            Listed e;
            e.unpacked = unpacked;
            e.packed = packed;
            e.method = method;
            char stamp[32];
            // Rebuilds zipinfo's stamp with zero padding, so 7:05:09 becomes 070509 after the '.'.
            std::snprintf(stamp, sizeof stamp, "%04u%02u%02u.%02u%02u%02u", y, mo, d, h, mi, se);
            e.date_time = stamp;
            e.attributes = attributes;
            e.name = line.substr(static_cast<size_t>(name_at));
            for (char &c : e.name)
                if (c == '\\') c = '/';  // the library hands names over with '\'
            listed.push_back(e);
        } else if (std::sscanf(line.c_str(), "%llu %llu %llu %15s", &all_unpacked, &all_packed, &entries, word) == 4 &&
                   std::strncmp(word, "entr", 4) == 0) {
            total_unpacked = all_unpacked;
            total_packed = all_packed;
            count = static_cast<size_t>(entries);
        }
    }
    // Compared in order, so the caller must list entries in zipinfo's order.
    EXPECT_EQ(listed, expected) << out;
    unsigned long long sum_unpacked = 0, sum_packed = 0;
    // The comma operator adds to both sums in one statement.
    for (const Listed &e : expected) sum_unpacked += e.unpacked, sum_packed += e.packed;
    EXPECT_EQ(count, expected.size());
    EXPECT_EQ(total_unpacked, sum_unpacked);
    EXPECT_EQ(total_packed, sum_packed);

    // Every method of the library stands in the sample, and a directory.
    std::map<std::string, int> methods;
    // operator[] starts a missing method at 0, so a method that never occurs fails the EXPECT_GT
    // below.
    for (const Listed &e : expected) ++methods[e.method];
    for (const char *method : {"stored", "shrunk", "imploded", "deflated"}) EXPECT_GT(methods[method], 0) << method;
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const Listed &e) { return e.name.back() == '/'; }));
}

TEST(Demo, ExtractAgreesWithUnzip) {
    if (!testkit::HaveTools({"unzip"})) GTEST_SKIP() << "unzip not installed";
    if (!HaveSample()) GTEST_SKIP() << "no sample archive";
    testkit::TempDir dir;
    const std::string sample = testkit::Quote(testkit::ShortCopy(TORVASK_SAMPLE, dir, "sample.zip"));
    // Separate folders for the caller's output and unzip's, so the two trees can be compared
    // afterwards.
    const std::string ours = dir / "ours", theirs = dir / "theirs";
    int status = -1;
    std::string out = Demo("extract " + sample + " " + testkit::Quote(ours), &status);
    EXPECT_EQ(status, 0) << out;
    testkit::Run("unzip -qq " + sample + " -d " + testkit::Quote(theirs), &status);
    ASSERT_EQ(status, 0);

    size_t files = 0;
    // unzip's tree is the reference: each of its paths is looked up at the same relative path
    // under `ours`.
    for (const auto &item : fs::recursive_directory_iterator(theirs)) {
        const fs::path rel = fs::relative(item.path(), theirs);
        SCOPED_TRACE(rel.string());
        const fs::path mine = fs::path(ours) / rel;
        if (item.is_directory()) {
            EXPECT_TRUE(fs::is_directory(mine));
            continue;
        }
        ++files;
        ASSERT_TRUE(fs::is_regular_file(mine));
        EXPECT_TRUE(testkit::ReadFile(mine.string()) == testkit::ReadFile(item.path().string()));
        EXPECT_EQ(fs::last_write_time(mine), fs::last_write_time(item.path()));  // the entry's DOS time
    }
    // Counting our regular files catches extras that unzip did not create, which the walk above
    // cannot see.
    size_t ours_count = 0;
    for (const auto &item : fs::recursive_directory_iterator(ours)) ours_count += item.is_regular_file();
    EXPECT_EQ(ours_count, files);
    EXPECT_GE(files, 4u);
}

// Names that would land outside the target folder are refused with a message;
// the others are extracted, and the exit status tells that not all were.
TEST(Demo, RefusesNamesOutsideTheFolder) {
    testkit::TempDir dir;
    // An entry named with this absolute path would write straight here, bypassing the target
    // folder.
    const std::string outside = dir / "outside.txt";  // where an absolute entry would go
    // Only "first.txt" and "sub/last..txt" are acceptable; ".." in the latter is part of a name,
    // not a level. The other six each escape in a different way.
    std::vector<testkit::ZipEntry> entries = {
        testkit::Stored("first.txt", testkit::ToBytes("first")),
        testkit::Stored("..\\up.txt", testkit::ToBytes("up")),
        testkit::Stored(outside, testkit::ToBytes("absolute")),
        testkit::Stored("\\rooted.txt", testkit::ToBytes("rooted")),
        testkit::Stored("sub/../../deep.txt", testkit::ToBytes("deep")),
        testkit::Stored("C:\\drive.txt", testkit::ToBytes("drive")),
        testkit::Stored("sub/.. /dots.txt", testkit::ToBytes("dots")),
        testkit::Stored("sub/last..txt", testkit::ToBytes("last")),
    };
    const std::string archive = dir / "crafted.zip";
    testkit::WriteFile(archive, testkit::BuildZip(entries).bytes);
    fs::create_directory(dir / "in");
    const std::string target = dir / "in/out";

    int status = -1;
    std::string out = Demo("extract " + testkit::Quote(archive) + " " + testkit::Quote(target), &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("2 of 8 extracted, 6 refused"), std::string::npos) << out;
    // Names appear with '\' because the library hands them over that way; the absolute entry is
    // checked through its file instead.
    for (const char *name : {"..\\up.txt", "\\rooted.txt", "sub\\..\\..\\deep.txt", "C:\\drive.txt", "sub\\.. \\dots.txt"})
        EXPECT_NE(out.find(std::string("refused ") + name), std::string::npos) << name << "\n" << out;
    EXPECT_EQ(testkit::ReadFile(target + "/first.txt"), testkit::ToBytes("first"));
    EXPECT_EQ(testkit::ReadFile(target + "/sub/last..txt"), testkit::ToBytes("last"));
    for (const std::string &stray : {dir / "in/up.txt", outside, dir / "in/deep.txt", dir / "deep.txt"})
        EXPECT_FALSE(testkit::FileExists(stray)) << stray;
}

// --help is a request: the usage on standard output, status 0. A wrong call
// gets it on standard error, status 2, and nothing on standard output.
TEST(Demo, UsageOnRequestAndOnWrongCalls) {
    const struct {
        const char *args;
        int status;
    } cases[] = {{"--help", 0}, {"", 2}, {"-h", 2}, {"list", 2}, {"list a.zip b", 2}, {"frobnicate a.zip", 2},
                 {"--help list", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string command = testkit::Quote(TORVASK_DEMO) + " " + c.args;
        int status = -1, status_err = -1;
        // The first run keeps only standard output and the second only standard error: "2>&1
        // >/dev/null" points stderr at the pipe before stdout goes to /dev/null.
        const std::string out = testkit::Run(command + " 2>/dev/null", &status);
        const std::string err = testkit::Run(command + " 2>&1 >/dev/null", &status_err);
        // `status` is read as a wait status, so a crash shows here rather than as a wrong exit
        // code.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        // Both runs must end the same way, so redirection does not change the outcome.
        EXPECT_EQ(status_err, status);
        const std::string &usage = c.status == 0 ? out : err;
        // rfind with position 0 is a starts-with test on the usage text.
        EXPECT_EQ(usage.rfind("usage: torvask-demo list ARCHIVE\n", 0), 0u) << usage;
        EXPECT_EQ((c.status == 0 ? err : out), "");
    }
}

#else

// Keeps the suite's report explicit when the caller, the sample, or a POSIX host is absent.
TEST(Demo, NeedsTheCallerAndThePosixTools) { GTEST_SKIP() << "the example caller is not built here"; }

#endif
