// ISZIP: the name screen, the directory test and the first four bytes, as one
// table of names against one folder of small files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit.h"
#include "torvask.h"

namespace fs = std::filesystem;
using testkit::Bytes;

namespace {

// Names in the table are relative, so that the folder's own path (which may
// hold a '.', or be long) plays no part.
using testkit::InsideFolder;

struct Case {
    const char *what;
    std::string name;
    uint8_t expected;
};

}  // namespace

TEST(IsZip, NameScreenDirectoryAndSignature) {
    testkit::TempDir dir;
    InsideFolder inside(dir.path());

    const Bytes zip = testkit::BuildZip({testkit::Stored("a.txt", testkit::ToBytes("hello"))}).bytes;
    for (const char *name : {"archive", "a.exe", "A.EXE", "x.exe.zip", "a.exes", "good.zip"})
        testkit::WriteFile(name, zip);
    ASSERT_TRUE(fs::create_directory("data.zip"));
    testkit::WriteFile("short.zip", testkit::ToBytes("PK\x03"));
    testkit::WriteFile("empty.zip", testkit::BuildZip({}).bytes);
    testkit::WriteFile("prefixed.zip", testkit::BuildZip({testkit::Stored("a.txt", testkit::ToBytes("hi"))}, "", 16).bytes);
    const std::string longest = std::string(75, 'l') + ".zip";  // 79 characters: still taken
    const std::string too_long = std::string(76, 'l') + ".zip";
    testkit::WriteFile(longest, zip);
    testkit::WriteFile(too_long, zip);

    const std::vector<Case> cases = {
        {"an archive", "good.zip", 1},
        {"no '.' anywhere", "archive", 0},
        {"lower-case .exe", "a.exe", 0},
        {"upper-case .EXE is judged by its bytes", "A.EXE", 1},
        {".exe inside the name", "x.exe.zip", 0},
        {".exe as the start of a longer extension", "a.exes", 0},
        {"a directory with a '.'", "data.zip", 0},
        {"a directory with a trailing backslash", "data.zip\\", 0},
        {"one trailing backslash is dropped", "good.zip\\", 1},
        {"a second trailing backslash stays", "good.zip\\\\", 0},
        {"a trailing '/' stays", "good.zip/", 0},
        {"a file of 3 bytes", "short.zip", 0},
        {"an empty archive begins with the end record", "empty.zip", 0},
        {"data before the first entry", "prefixed.zip", 0},
        {"no such file", "missing.zip", 0},
        {"an empty name", "", 0},
        {"79 characters", longest, 1},
        {"80 characters are refused, not cut", too_long, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": \"" + c.name + "\"");
        EXPECT_EQ(ISZIP(c.name.c_str()), c.expected);
    }
    EXPECT_TRUE(fs::equivalent(fs::current_path(), dir.path()));  // nothing changed the current directory

#ifdef _WIN32
    // The same file and folder named with their drive letter.
    const std::string full = fs::absolute("good.zip").string();
    ASSERT_EQ(full[1], ':');
    ASSERT_LE(full.size(), 70u);
    EXPECT_EQ(ISZIP(full.c_str()), 1);
    EXPECT_EQ(ISZIP((full + "\\").c_str()), 1);
    EXPECT_EQ(ISZIP((fs::absolute("data.zip").string() + "\\").c_str()), 0);
#endif
}
