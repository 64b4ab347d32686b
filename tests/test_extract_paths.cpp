// The output path creation: the token splitter, the walk over the levels of
// an output name (made when missing, entered when there, stopped by a level
// that is a file), and what the driver does with it: a file whose folders are
// missing gets them, a name ending in a separator makes folders and nothing
// else.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/out_path.h"
#include "extract_fixture.h"
#ifndef _WIN32
#include "torvask_posix.h"
#endif

namespace {

using extract_fixture::Scene;
using testkit::Bytes;

std::vector<std::string> Tokens(std::string s) {
    std::vector<std::string> out;
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    char *rest = nullptr;
    for (char *t = torvask::NextPathToken(buf.data(), '\\', &rest); t != nullptr;
         t = torvask::NextPathToken(nullptr, '\\', &rest))
        out.push_back(t);
    EXPECT_EQ(torvask::NextPathToken(nullptr, '\\', &rest), nullptr);
    return out;
}

TEST(NextPathToken, SplitsAtEachSeparator) {
    struct Case {
        const char *string;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"a\\bc\\d", {"a", "bc", "d"}},
        {"a\\\\b", {"a", "", "b"}},   // runs are not merged
        {"\\a", {"", "a"}},
        {"a\\", {"a", ""}},
        {"abc", {"abc"}},
        {"", {""}},
        {"a/b", {"a/b"}},             // only the separator given splits
    };
    for (const Case &c : cases) EXPECT_EQ(Tokens(c.string), c.tokens) << c.string;
}

// Runs a case in a fresh folder that is also the current directory, so that a
// relative name or a stray level would land where the test can see it.
class OutputPath : public ::testing::Test {
protected:
    void SetUp() override {
        saved = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override { std::filesystem::current_path(saved); }
    // Every entry below the folder, relative, '/' between levels, sorted.
    std::vector<std::string> Tree() const {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir.path())) {
            std::string rel = std::filesystem::relative(e.path(), dir.path()).generic_string();
            out.push_back(e.is_directory() ? rel + "/" : rel);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string Abs(const std::string &name) const { return dir.path() + "/" + name; }
    // Empties the folder, then makes `entries` in it: "x/" a folder, "x" a file.
    void Prepare(const std::vector<std::string> &entries) const {
        for (const auto &e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
        for (const std::string &b : entries) {
            if (b.back() == '/') {
                std::filesystem::create_directory(Abs(b));
            } else {
                testkit::WriteFile(Abs(b), Bytes{1});
            }
        }
    }

    std::filesystem::path saved;
    testkit::TempDir dir;
};

TEST_F(OutputPath, Walk) {
    struct Case {
        const char *what;
        std::vector<std::string> before;  // made first: "x/" a folder, "x" a file
        std::string name;                  // below the folder
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"two missing levels", {}, "a\\b\\f", {"a/", "a/b/"}},
        {"'/' separates too", {}, "a/b/f", {"a/", "a/b/"}},
        {"mixed separators", {}, "a/b\\c/f", {"a/", "a/b/", "a/b/c/"}},
        {"ends in '\\': every level made", {}, "a\\b\\", {"a/", "a/b/"}},
        {"ends in '/' after a '\\'", {}, "a\\b/", {"a/", "a/b/"}},
        {"existing levels entered", {"a/"}, "a\\b\\f", {"a/", "a/b/"}},
        {"all levels there", {"a/", "a/b/"}, "a\\b\\f", {"a/", "a/b/"}},
        {"a level that is a file ends the walk", {"a/", "a/f1"}, "a\\f1\\c\\f", {"a/", "a/f1"}},
        {"two separators in a row", {}, "a\\\\b\\f", {"a/", "a/b/"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Prepare(c.before);
        torvask::MakeOutputPath(Abs(c.name).c_str());
        EXPECT_EQ(Tree(), c.after);

        // The same name relative to the current directory makes the same.
        Prepare(c.before);
        torvask::MakeOutputPath(c.name.c_str());
        EXPECT_EQ(Tree(), c.after);
    }
}

#ifndef _WIN32
// A name that starts with a separator is walked from the root, not from the
// current directory; a drive letter names a drive that does not exist here,
// which ends the walk before anything is made.
TEST_F(OutputPath, RootAndDriveOnPosix) {
    std::string backslashed = Abs("r\\s\\f");
    for (char &ch : backslashed)
        if (ch == '/') ch = '\\';
    torvask::MakeOutputPath(backslashed.c_str());
    EXPECT_EQ(Tree(), (std::vector<std::string>{"r/", "r/s/"}));

    std::filesystem::remove_all(Abs("r"));
    torvask::MakeOutputPath("q:\\x\\f");
    torvask::MakeOutputPath("q:x\\y\\f");
    EXPECT_TRUE(Tree().empty());
}
#endif

// Through UNZIPFILE: missing folders of an output file are made and the file
// written; a name ending in a separator makes the folders and nothing else,
// not even after checking the header, method and encryption first.
TEST(OutputPathDriver, FoldersForTheOutput) {
    const Bytes content = testkit::RandomBytes(1000, 12);
    testkit::ZipEntry entry = testkit::Stored("e", content);
    entry.dos_time = 0x0A210000u;  // 1985-01-01: a made folder never gets it
    struct Case {
        const char *what;
        std::string output;
        uint16_t method, flags;
        int result;
        std::vector<std::string> folders;
        bool file;
    };
    const Case cases[] = {
        {"file in two missing folders", "a\\b\\out", 0, 0, UZ_OK, {"a", "a/b"}, true},
        {"file in two missing folders, '/'", "a/b/out", 0, 0, UZ_OK, {"a", "a/b"}, true},
        {"name ends in '\\'", "a\\b\\", 0, 0, UZ_OK, {"a", "a/b"}, false},
        {"name ends in '/'", "a/b/", 0, 0, UZ_OK, {"a", "a/b"}, false},
        {"folders only, whatever the method would give", "a\\b\\", 8, 0, UZ_OK, {"a", "a/b"}, false},
        {"method comes first", "a\\b\\", 9, 0, UZ_UNSUPPORTED, {}, false},
        {"encryption comes first", "a\\b\\", 0, 1, UZ_ENCRYPTED, {}, false},
        {"a level is a file", "e.txt\\b\\out", 0, 0, UZ_WRITE_ERROR, {}, false},
        {"a level is a file, folder name", "e.txt\\b\\", 0, 0, UZ_OK, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        testkit::WriteFile(s.dir / "e.txt", Bytes{1});
        entry.method = c.method;
        entry.flags = c.flags;
        s.Write(testkit::BuildZip({entry}));
        const std::string out = s.dir / c.output;
#ifndef _WIN32
        static int notices;
        notices = 0;
        void *window = TvCreateWindow([](void *, uint32_t, uintptr_t, intptr_t) -> intptr_t { return ++notices; }, 0);
        EXPECT_EQ(s.ExtractTo(out, 0, window, 1), c.result);
        TvDestroyWindow(window);
        EXPECT_EQ(notices, c.file ? 2 : 0);  // a chunk of 100 %, then the final one
#else
        EXPECT_EQ(s.ExtractTo(out, 0), c.result);
#endif
        for (const std::string &f : c.folders) {
            EXPECT_TRUE(testkit::IsDir(s.dir / f)) << f;
            EXPECT_NE(extract_fixture::ModifiedAsDos(s.dir / f), entry.dos_time) << f;
        }
        if (c.folders.empty()) {
            EXPECT_FALSE(testkit::FileExists(s.dir / "a"));
        }
        EXPECT_EQ(testkit::IsDir(s.dir / "e.txt"), false);
        const std::string written = s.dir / "a/b/out";
        if (c.file) {
            EXPECT_EQ(testkit::ReadFile(written), content);
            EXPECT_EQ(extract_fixture::ModifiedAsDos(written), entry.dos_time);
        } else {
            EXPECT_FALSE(testkit::FileExists(written));
        }
    }
}

}  // namespace
