// The directory walk against Info-ZIP's zipinfo on archives that zip made and
// on the real archives of the corpus, and on random and damaged bytes: every
// input gives one of the four codes and leaves nothing held.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "directory/dir_buffers.h"
#include "dirwalk.h"
#include "testkit.h"
#include "tools.h"
#include "torvask.h"

#ifndef _WIN32
#include <dirent.h>
#endif

using testkit::Bytes;

namespace {

// ------------------------------------------------------------------ zipinfo's view

struct InfoEntry {
    // One entry as zipinfo -v lists it; a field whose line never appears keeps its default, so it
    // then differs from what the walk delivers and the comparison fails.
    std::string name;
    uint64_t offset = 0, packed = 0, unpacked = 0;
    // Stays -1 when the method text is not one MethodNumber knows, and no entry of the walk can
    // match that.
    int method = -1;
    std::string modified;  // "2008 Jan 21 07:36:02"
    // Set only when the origin text begins with "MS-DOS"; the attributes are read as hex and are
    // compared only for such entries.
    bool dos_origin = false;
    unsigned dos_attributes = 0;
};

struct Info {
    // The status stays -1 until the shell run sets it, and the count stays -1 without a "central
    // directory contains" line, so either way ExpectWalkMatchesZipinfo's first checks fail.
    int status = -1;
    long count = -1;  // as the end record states it
    std::vector<InfoEntry> entries;
};

// Strips leading spaces and trailing spaces and carriage returns: "  abc \r" gives "abc", and an
// all-blank line gives an empty string.
std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(" \r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// What follows `label` on a line of zipinfo -v, trimmed; false when the line is another.
bool Field(const std::string &line, const char *label, std::string *value) {
    // The label must stand at the start of the trimmed line; for "  compressed size: 1234 bytes"
    // the value is "1234 bytes", and strtoull later stops at the space, giving 1234.
    std::string t = Trim(line);
    std::string l = label;
    if (t.compare(0, l.size(), l) != 0) return false;
    *value = Trim(t.substr(l.size()));
    return true;
}

// Maps zipinfo's method wording to the method number stored in the header, by exact match of the
// whole text.
int MethodNumber(const std::string &text) {
    static const struct {
        const char *text;
        int method;
    } names[] = {
        {"none (stored)", 0},
        {"shrunk", 1},
        {"reduced (factor 1)", 2},
        {"reduced (factor 2)", 3},
        {"reduced (factor 3)", 4},
        {"reduced (factor 4)", 5},
        {"imploded", 6},
        {"deflated", 8},
        {"deflated (enhanced-64k)", 9},
        {"bzipped", 12},
    };
    for (const auto &n : names)
        if (text == n.text) return n.method;
    return -1;
}

// Reads zipinfo -v line by line: a "Central directory entry #" line opens a new entry and asks for
// its name on the next real line, and later labelled lines fill that entry; stderr is discarded
// and the exit status kept.
Info Zipinfo(const std::string &path) {
    Info info;
    std::istringstream out(testkit::Run("zipinfo -v " + testkit::Quote(path) + " 2>/dev/null", &info.status));
    std::string line, v;
    bool want_name = false;
    while (std::getline(out, line)) {
        if (line.rfind("Central directory entry #", 0) == 0) {
            info.entries.emplace_back();
            want_name = true;
            continue;
        }
        // Checked before the empty test, so the count is taken from the summary that precedes the
        // first entry; atol stops at the first non-digit.
        if (Field(line, "central directory contains", &v)) info.count = std::atol(v.c_str());
        if (info.entries.empty()) continue;
        InfoEntry &e = info.entries.back();
        if (want_name) {
            // Separator lines, blank lines and "There are an extra" notes stand between the entry
            // line and the name, and are skipped without using up the wait for the name.
            if (line.rfind("---", 0) == 0 || Trim(line).empty() || Trim(line).rfind("There are an extra", 0) == 0)
                continue;
            // zipinfo indents the name by two characters; a line shorter than that is kept whole.
            e.name = line.substr(line.size() >= 2 ? 2 : 0);
            want_name = false;
        } else if (Field(line, "offset of local header from start of archive:", &v)) {
            e.offset = std::strtoull(v.c_str(), nullptr, 10);
        } else if (Field(line, "compression method:", &v)) {
            e.method = MethodNumber(v);
        } else if (Field(line, "compressed size:", &v)) {
            e.packed = std::strtoull(v.c_str(), nullptr, 10);
        } else if (Field(line, "uncompressed size:", &v)) {
            e.unpacked = std::strtoull(v.c_str(), nullptr, 10);
        } else if (Field(line, "file last modified on (DOS date/time):", &v)) {
            e.modified = v;
        } else if (Field(line, "file system or operating system of origin:", &v)) {
            e.dos_origin = v.rfind("MS-DOS", 0) == 0;
        } else if (Field(line, "MS-DOS file attributes (", &v)) {
            e.dos_attributes = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 16));
        }
    }
    return info;
}

std::string DosDateTime(uint32_t dt) {
    static const char *months[] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The high half is the date, the low half the time; for 0x12345678 the date 0x1234 gives year
    // 1980+9, month 1 and day 20, the time 0x5678 gives 10:51 and 24*2 seconds, so "1989 Jan 20
    // 10:51:48".
    unsigned date = dt >> 16, time = dt & 0xFFFF, month = (date >> 5) & 15;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%u %s %u %02u:%02u:%02u", 1980 + (date >> 9), months[month <= 12 ? month : 0],
                  date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return buf;
}

// Our name as zipinfo shows it: names made on DOS are shown from code page 437.
std::string AsZipinfoShows(const std::string &ours, bool dos_origin, const testkit::TempDir &tmp) {
    // Only a name with a byte of 0x80 or more, from an entry of DOS origin, is converted; iconv
    // reads it from a file so that no byte passes through the shell's quoting.
    bool plain = true;
    for (unsigned char c : ours) plain = plain && c < 0x80;
    if (plain || !dos_origin) return ours;
    std::string raw = tmp / "name.bin";
    testkit::WriteFile(raw, testkit::ToBytes(ours));
    return testkit::Run("iconv -f CP437 -t UTF-8 " + testkit::Quote(raw));
}

// zipinfo's name with '/' turned into '\' and cut at 79 bytes, as the walk delivers it.
std::string AsDelivered(std::string name) {
    // The walk's separators are backslashes, and its name field holds at most 79 bytes.
    for (char &c : name)
        if (c == '/') c = '\\';
    return name.substr(0, 79);
}

// Expects the walk to deliver exactly the entries that zipinfo lists.
void ExpectWalkMatchesZipinfo(const std::string &path) {
    SCOPED_TRACE(path);
    Info info = Zipinfo(path);
    ASSERT_EQ(info.status, 0);
    // The entries listed must agree with the count the end record states, or the listing itself is
    // incomplete.
    ASSERT_EQ(static_cast<long>(info.entries.size()), info.count);
    testkit::TempDir tmp;
    testkit::Walk w = testkit::WalkArchive(path);
    ASSERT_EQ(w.first, DIR_OK);
    ASSERT_EQ(w.last, DIR_END);
    ASSERT_EQ(w.entries.size(), info.entries.size());
    for (size_t i = 0; i < info.entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i) + " " + info.entries[i].name);
        const ZIPDIRENTRY &r = w.entries[i];
        const InfoEntry &e = info.entries[i];
        std::string shown = AsZipinfoShows(r.EntryName, e.dos_origin, tmp);
        // A name that conversion left unchanged is compared with zipinfo's name after the slash
        // and length rules; a converted one is compared with zipinfo's text as it stands.
        bool plain_name = shown == r.EntryName;
        EXPECT_EQ(shown, plain_name ? AsDelivered(e.name) : e.name);
        EXPECT_EQ(testkit::Value(r.HeaderPos), e.offset);
        EXPECT_EQ(testkit::Value(r.PackedSize), e.packed);
        EXPECT_EQ(testkit::Value(r.UnpackedSize), e.unpacked);
        EXPECT_EQ(testkit::Value(r.Method), e.method);
        EXPECT_EQ(DosDateTime(r.DateTime), e.modified);
        // Attributes of entries made on another host system are expected as 0.
        EXPECT_EQ(testkit::Value(r.DosAttributes), e.dos_origin ? e.dos_attributes : 0u);
    }
}

class DirectoryCrossCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole fixture is skipped without zipinfo; the buffer count is taken after the check,
        // for TearDown to compare.
        if (!testkit::HaveTools({"zipinfo"})) GTEST_SKIP() << "zipinfo is not available here";
        held_before_ = torvask::HeldDirectoryBuffers();
    }
    void TearDown() override { EXPECT_EQ(torvask::HeldDirectoryBuffers(), held_before_); }

    // Runs a shell command in the temporary folder; fails the test when it fails.
    void Shell(const std::string &command) {
        int status = 0;
        // Output is discarded; a nonzero exit fails the test and shows the command, but ASSERT
        // only returns from this helper.
        testkit::Run("cd " + testkit::Quote(dir_.path()) + " && " + command + " >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0) << command;
    }

    testkit::TempDir dir_;
    size_t held_before_ = 0;
};

// ------------------------------------------------------------------ archives made by zip

TEST_F(DirectoryCrossCheck, ArchivesMadeByZip) {
    // The long folder names make each of the 3000 headers at least 46 + 70 bytes, so the directory
    // of many.zip is far over the 64000-byte cap.
    Shell("mkdir -p tree/a_folder_with_a_rather_long_name/and_another_level tree/dos");
    for (int i = 0; i < 3000; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "tree/a_folder_with_a_rather_long_name/and_another_level/file_%05d.txt", i);
        testkit::WriteFile(dir_ / name, testkit::TextLike(static_cast<size_t>(i % 7) * 100, i));
    }
    testkit::WriteFile(dir_ / "tree/dos/readme.txt", testkit::TextLike(5000, 1));
    testkit::WriteFile(dir_ / "tree/dos/random.bin", testkit::RandomBytes(3000, 2));
    testkit::WriteFile(dir_ / "comment.txt", testkit::ToBytes("An archive comment\nof two lines\n"));
    testkit::WriteFile(dir_ / "junk.bin", testkit::RandomBytes(777, 3));

    Shell("zip -q -r many.zip tree");
    Shell("cd tree/dos && zip -q -k ../../dos.zip readme.txt random.bin");  // made on DOS: attributes kept
    Shell("zip -q -r -z commented.zip tree/dos < comment.txt");
    // zip -A moves the stored offsets past the 777 prepended bytes, which the check on the first
    // header position relies on.
    Shell("zip -q -r plain.zip tree/dos && cat junk.bin plain.zip > prefixed.zip && zip -q -A prefixed.zip");

    // The big directory goes through the capped buffer and its refills.
    std::string many = dir_ / "many.zip";
    ZIPDIRENTRY r{};
    ASSERT_EQ(GETFIRSTINZIP(many.c_str(), &r), DIR_OK);
    EXPECT_EQ(testkit::Value(r.DirBufferLen), 64000u);
    CLOSEZIPFILE(&r);

    for (const char *name : {"many.zip", "dos.zip", "commented.zip", "prefixed.zip"})
        ExpectWalkMatchesZipinfo(dir_ / name);
    testkit::Walk prefixed = testkit::WalkArchive(dir_ / "prefixed.zip");
    ASSERT_FALSE(prefixed.entries.empty());
    EXPECT_GE(testkit::Value(prefixed.entries[0].HeaderPos), 777u)
        << "offsets as stored, behind the data before the first entry";
}

// ------------------------------------------------------------------ the corpus

// Archives of the corpus that zipinfo does not take as they are, with the
// result that the walk's rules give them.
const struct {
    // The file's base name, the code GETFIRSTINZIP must return for it, and the reason shown in the
    // trace.
    const char *file;
    int16_t first;
    const char *why;
} kDamagedCorpus[] = {
    {"jszip__all_prepended_bytes.zip", DIR_END, "directory offset not moved by the prepended bytes"},
    {"libzip__junk-at-start.zip", DIR_END, "directory offset not moved by the prepended bytes"},
    {"libzip__testempty.zip", DIR_NO_ENTRIES, "only an end record, at offset 0"},
    {"libzip__bogus.zip", DIR_OPEN_FAILED, "no end record"},
    {"libzip__testfile-truncated.zip", DIR_OPEN_FAILED, "no end record"},
    {"libzip__incons-cdoffset.zip", DIR_OPEN_FAILED, "directory offset behind the end record"},
};

TEST_F(DirectoryCrossCheck, Corpus) {
    std::vector<std::string> files = testkit::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "the corpus is not here";
    for (const std::string &path : files) {
        std::string base = path.substr(path.find_last_of('/') + 1);
        // Finds the row of kDamagedCorpus for this base name, or nullptr when the file is not
        // listed there.
        const auto *damaged = [&]() -> decltype(&kDamagedCorpus[0]) {
            for (const auto &d : kDamagedCorpus)
                if (base == d.file) return &d;
            return nullptr;
        }();
        const std::string copy = testkit::ShortCopy(path, dir_);
        SCOPED_TRACE(base);
        // Every unlisted corpus file must be walked exactly as zipinfo lists it.
        if (damaged == nullptr) {
            ExpectWalkMatchesZipinfo(copy);
            continue;
        }
        SCOPED_TRACE(damaged->why);
        // A listed file must still be one zipinfo refuses, and its walk must start with the listed
        // code and hold no buffer.
        EXPECT_NE(Zipinfo(copy).status, 0);
        ZIPDIRENTRY r{};
        EXPECT_EQ(GETFIRSTINZIP(copy.c_str(), &r), damaged->first);
        EXPECT_EQ(testkit::Value(r.DirBuffer), 0u);
    }
}

// ------------------------------------------------------------------ bad input

size_t OpenFiles() {
#ifdef _WIN32
    return 0;
#else
    // Counts the entries of /proc/self/fd, which include "." and ".." and opendir's own
    // descriptor; that offset is the same before and after, so only a leaked descriptor changes
    // the difference. On Windows the count is always 0 and the check passes.
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
#endif
}

class DirectoryBadInput : public ::testing::Test {
protected:
    void SetUp() override {
        seed_ = static_cast<uint64_t>(std::time(nullptr));
        // The seed comes from the clock unless TORVASK_SEED gives one, and is printed so a failing
        // run can be repeated.
        if (const char *s = std::getenv("TORVASK_SEED")) seed_ = std::strtoull(s, nullptr, 10);
        std::printf("seed %llu (set TORVASK_SEED to repeat)\n", static_cast<unsigned long long>(seed_));
        held_before_ = torvask::HeldDirectoryBuffers();
        files_before_ = OpenFiles();
    }

    // Walks `bytes` as an archive to its end: one of the four codes, and
    // afterwards neither a buffer nor an open file held.
    void WalkAnyBytes(const Bytes &bytes) {
        std::string path = dir_ / "any.zip";
        std::remove(path.c_str());  // a fresh file: rewriting one in place may wait for the disk
        testkit::WriteFile(path, bytes);
        // No header is shorter than 46 bytes, so a file of this size holds at most size/46 of
        // them; the cap bounds a walk that would never end, and the checks below catch it.
        testkit::Walk w = testkit::WalkArchive(path, bytes.size() / 46 + 2);
        ASSERT_TRUE(w.first == DIR_OK || w.first == DIR_END || w.first == DIR_OPEN_FAILED || w.first == DIR_NO_ENTRIES)
            << w.first;
        // A walk that opened must end on DIR_END; one that failed to open takes no step, so its
        // last code is its first.
        ASSERT_EQ(w.last, w.first == DIR_OK ? int16_t{DIR_END} : w.first) << "a walk that does not end";
        ASSERT_EQ(torvask::HeldDirectoryBuffers(), held_before_);
        ASSERT_EQ(OpenFiles(), files_before_);
    }

    testkit::TempDir dir_;
    uint64_t seed_ = 0;
    size_t held_before_ = 0, files_before_ = 0;
};

void Plant32(Bytes &b, size_t at, uint32_t v) {
    // Little-endian, and clipped at the end of the buffer, so a value planted in the last three
    // bytes is written only in part.
    for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(DirectoryBadInput, RandomBytesWithPlantedSignatures) {
    std::mt19937_64 rng(seed_);
    for (int round = 0; round < 1500; ++round) {
        // One round in ten is 60000 to 79999 bytes long, reaching the 64000-byte cap; the rest
        // stay under 600.
        size_t size = round % 10 == 0 ? 60000 + rng() % 20000 : rng() % 600;
        Bytes b = testkit::RandomBytes(size, rng());
        // End records and central headers where the walk will look for them.
        for (int k = static_cast<int>(rng() % 4); k > 0 && size >= 22; --k) {
            // Places an end record 0 to 299 bytes before the last 22: with size 100 and a draw of
            // 10 it starts at 68, and it never starts before offset 0.
            size_t at = size - 22 - rng() % std::min<size_t>(size - 21, 300);
            Plant32(b, at, 0x06054B50u);
            // One time in three the directory offset is any 32-bit value; otherwise it stays below
            // at + 5, at most 4 bytes into the end record, which covers both sides of the accepted
            // limit.
            uint32_t dir = rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % (at + 5));
            Plant32(b, at + 16, dir);
            if (dir < size) Plant32(b, dir, 0x02014B50u);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        WalkAnyBytes(b);
        // A fatal failure inside WalkAnyBytes only returns from it, so the loop stops here at the
        // first failing round.
        if (HasFatalFailure()) return;
    }
}

TEST_F(DirectoryBadInput, MutatedArchives) {
    std::vector<Bytes> bases;
    std::vector<testkit::ZipEntry> small, big;
    for (int i = 0; i < 4; ++i)
        small.push_back(testkit::Stored("small/" + std::to_string(i), testkit::TextLike(50, i)));
    // 1400 headers of at least 46 + 11 bytes put this directory over the 64000-byte cap.
    for (int i = 0; i < 1400; ++i) big.push_back(testkit::Stored("big_entry_" + std::to_string(i), {}));
    bases.push_back(testkit::BuildZip(small, "a comment").bytes);
    bases.push_back(testkit::BuildZip(big).bytes);
    for (const std::string &f : testkit::CorpusFiles()) {
        Bytes b = testkit::ReadFile(f);
        if (b.size() < 100000) bases.push_back(b);
    }
    std::mt19937_64 rng(seed_);
    for (int round = 0; round < 2000; ++round) {
        Bytes b = bases[rng() % bases.size()];
        // An empty corpus file is skipped, since the damage below takes positions modulo the
        // file's size.
        if (b.empty()) continue;
        // Damage falls mostly on the directory and the end record, at the back.
        for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) {
            // Half the time damage stays within the last 200 bytes, where the directory and end
            // record lie; otherwise it may fall anywhere in the file.
            size_t span = std::min<size_t>(b.size(), rng() % 2 ? 200 : b.size());
            size_t at = b.size() - 1 - rng() % span;
            // One write in three is 0xFF, which pushes any length field it hits to its maximum.
            b[at] = rng() % 3 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(0xFF);
        }
        // One round in eight also truncates the file to a random shorter length, possibly to
        // nothing.
        if (rng() % 8 == 0) b.resize(rng() % b.size());
        SCOPED_TRACE("round " + std::to_string(round));
        WalkAnyBytes(b);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
