// The example caller, run as a user runs it: its listing of the sample archive
// against zipinfo's, its extraction against unzip's, and its refusal of entry
// names that lead outside the target folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"

namespace fs = std::filesystem;

#if defined(TORVASK_DEMO) && defined(TORVASK_SAMPLE) && !defined(_WIN32)

namespace {

struct Listed {
    std::string name;  // with '/' between levels
    unsigned long unpacked = 0, packed = 0;
    std::string method;
    std::string date_time;  // yyyymmdd.hhmmss
    unsigned attributes = 0;
    bool operator==(const Listed &o) const {
        return name == o.name && unpacked == o.unpacked && packed == o.packed && method == o.method &&
               date_time == o.date_time && attributes == o.attributes;
    }
};

std::ostream &operator<<(std::ostream &os, const Listed &e) {
    return os << e.name << " " << e.unpacked << "/" << e.packed << " " << e.method << " " << e.date_time << " 0x"
              << std::hex << e.attributes << std::dec;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool HaveSample() { return testkit::FileExists(TORVASK_SAMPLE); }

std::string Demo(const std::string &args, int *status) {
    return testkit::Run(testkit::Quote(TORVASK_DEMO) + " " + args + " 2>&1", status);
}

// zipinfo's method abbreviations in the caller's words.
std::string MethodWord(const std::string &abbreviation) {
    if (abbreviation == "stor") return "stored";
    if (abbreviation == "shrk") return "shrunk";
    if (abbreviation[0] == 'i') return "imploded";  // i4:2, i8:3, ...
    if (abbreviation.compare(0, 3, "def") == 0) return "deflated";
    return abbreviation;
}

}  // namespace

TEST(Demo, ListAgreesWithZipinfo) {
    if (!testkit::HaveTool("zipinfo")) GTEST_SKIP() << "zipinfo not installed";
    if (!HaveSample()) GTEST_SKIP() << "no sample archive";
    const std::string sample = testkit::Quote(TORVASK_SAMPLE);

    // zipinfo -l -T: attributes, version, host, size, flags, packed, method, yyyymmdd.hhmmss, name.
    std::vector<Listed> expected;
    std::regex row(R"(^\S+\s+\S+\s+\S+\s+(\d+)\s+\S+\s+(\d+)\s+(\S+)\s+(\d{8}\.\d{6})\s(.*)$)");
    std::smatch m;
    for (const std::string &line : Lines(testkit::Run("zipinfo -l -T " + sample))) {
        if (!std::regex_match(line, m, row)) continue;
        Listed e;
        e.unpacked = std::stoul(m[1]);
        e.packed = std::stoul(m[2]);
        e.method = MethodWord(m[3]);
        e.date_time = m[4];
        e.name = m[5];
        expected.push_back(e);
    }
    // The DOS attribute byte, from zipinfo -v, entry by entry.
    std::regex attr(R"(MS-DOS file attributes \(([0-9A-Fa-f]+) hex\))");
    size_t i = 0;
    for (const std::string &line : Lines(testkit::Run("zipinfo -v " + sample)))
        if (std::regex_search(line, m, attr) && i < expected.size())
            expected[i++].attributes = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
    ASSERT_EQ(i, expected.size());
    ASSERT_GE(expected.size(), 5u);

    int status = -1;
    std::string out = Demo("list " + sample, &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<Listed> listed;
    unsigned long long total_unpacked = 0, total_packed = 0;
    std::regex demo_row(
        R"(^\s*(\d+)\s+(\d+)\s+(\S+)\s+(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\s+0x([0-9A-F]{2})\s+(.*)$)");
    std::regex demo_total(R"(^\s*(\d+)\s+(\d+)\s+(\d+) entr(y|ies)$)");
    size_t count = 0;
    for (const std::string &line : Lines(out)) {
        if (std::regex_match(line, m, demo_row)) {
            Listed e;
            e.unpacked = std::stoul(m[1]);
            e.packed = std::stoul(m[2]);
            e.method = m[3];
            e.date_time = m[4].str() + m[5].str() + m[6].str() + "." + m[7].str() + m[8].str() + m[9].str();
            e.attributes = static_cast<unsigned>(std::stoul(m[10], nullptr, 16));
            e.name = m[11];
            for (char &c : e.name)
                if (c == '\\') c = '/';  // the library hands names over with '\'
            listed.push_back(e);
        } else if (std::regex_match(line, m, demo_total)) {
            total_unpacked = std::stoull(m[1]);
            total_packed = std::stoull(m[2]);
            count = std::stoul(m[3]);
        }
    }
    EXPECT_EQ(listed, expected) << out;
    unsigned long long sum_unpacked = 0, sum_packed = 0;
    for (const Listed &e : expected) sum_unpacked += e.unpacked, sum_packed += e.packed;
    EXPECT_EQ(count, expected.size());
    EXPECT_EQ(total_unpacked, sum_unpacked);
    EXPECT_EQ(total_packed, sum_packed);

    // Every method of the library stands in the sample, and a directory.
    std::map<std::string, int> methods;
    for (const Listed &e : expected) ++methods[e.method];
    for (const char *method : {"stored", "shrunk", "imploded", "deflated"}) EXPECT_GT(methods[method], 0) << method;
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const Listed &e) { return e.name.back() == '/'; }));
}

TEST(Demo, ExtractAgreesWithUnzip) {
    if (!testkit::HaveTool("unzip")) GTEST_SKIP() << "unzip not installed";
    if (!HaveSample()) GTEST_SKIP() << "no sample archive";
    testkit::TempDir dir;
    const std::string ours = dir / "ours", theirs = dir / "theirs";
    int status = -1;
    std::string out = Demo("extract " + testkit::Quote(TORVASK_SAMPLE) + " " + testkit::Quote(ours), &status);
    EXPECT_EQ(status, 0) << out;
    testkit::Run("unzip -qq " + testkit::Quote(TORVASK_SAMPLE) + " -d " + testkit::Quote(theirs), &status);
    ASSERT_EQ(status, 0);

    size_t files = 0;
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
    size_t ours_count = 0;
    for (const auto &item : fs::recursive_directory_iterator(ours)) ours_count += item.is_regular_file();
    EXPECT_EQ(ours_count, files);
    EXPECT_GE(files, 4u);
}

// Names that would land outside the target folder are refused with a message;
// the others are extracted, and the exit status tells that not all were.
TEST(Demo, RefusesNamesOutsideTheFolder) {
    testkit::TempDir dir;
    const std::string outside = dir / "outside.txt";  // where an absolute entry would go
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
    for (const char *name : {"..\\up.txt", "\\rooted.txt", "sub\\..\\..\\deep.txt", "C:\\drive.txt", "sub\\.. \\dots.txt"})
        EXPECT_NE(out.find(std::string("refused ") + name), std::string::npos) << name << "\n" << out;
    EXPECT_EQ(testkit::ReadFile(target + "/first.txt"), testkit::ToBytes("first"));
    EXPECT_EQ(testkit::ReadFile(target + "/sub/last..txt"), testkit::ToBytes("last"));
    for (const std::string &stray : {dir / "in/up.txt", outside, dir / "in/deep.txt", dir / "deep.txt"})
        EXPECT_FALSE(testkit::FileExists(stray)) << stray;
}

#else

TEST(Demo, NeedsTheCallerAndThePosixTools) { GTEST_SKIP() << "the example caller is not built here"; }

#endif
