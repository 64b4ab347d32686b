// Stored and deflated entries of archives that Info-ZIP zip made, and of the
// real archives of the corpus, extracted by UNZIPFILE and compared byte for byte with what
// Info-ZIP unzip gives for the same entry, with the local header's date and
// time on the output. Needs zip and unzip: skipped without them (a failure
// under CI) and on Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "extract_fixture.h"
#include "tools.h"

namespace {

using testkit::Bytes;

// Names that unzip would take as a pattern or that a shell would mangle.
bool PlainName(const std::string &name) {
    for (unsigned char ch : name)
        if (ch < 0x20 || ch >= 0x80 || std::string("*?[]\\'").find(static_cast<char>(ch)) != std::string::npos)
            return false;
    return !name.empty() && name.back() != '/';
}

// Extracts every plain stored or deflated entry of `archive` whose local
// header is where the directory says and compares it with unzip's output;
// returns how many it compared. A stored entry whose sizes follow its data
// has no size to copy by and runs into the end of the archive (3).
int CompareEntries(const std::string &archive, const std::string &output) {
    const Bytes zip = testkit::ReadFile(archive);
    int compared = 0;
    for (const testkit::ListedEntry &e : testkit::CentralDirectory(zip)) {
        if ((e.method != 0 && e.method != 8) || (e.flags & 1) != 0 || !PlainName(e.name)) continue;
        if (e.header_pos + 30 > zip.size() || testkit::Get32(zip, e.header_pos) != 0x04034B50u) continue;  // offsets not adjusted
        SCOPED_TRACE(e.name);
        const int result = UNZIPFILE(archive.c_str(), output.c_str(), e.header_pos, nullptr, 0);
        if (e.method == 0 && (e.flags & 8) != 0) {
            EXPECT_EQ(result, UZ_READ_ERROR);
            EXPECT_FALSE(testkit::FileExists(output));
            continue;
        }
        if (result != UZ_OK) {
            ADD_FAILURE() << "not extracted: " << result;
            continue;
        }
        int status = 0;
        std::string expect = testkit::Run("unzip -p " + testkit::Quote(archive) + " " + testkit::Quote(e.name), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(testkit::ReadFile(output), testkit::ToBytes(expect));
        EXPECT_EQ(extract_fixture::ModifiedAsDos(output), testkit::Get32(zip, e.header_pos + 10));
        std::remove(output.c_str());
        ++compared;
    }
    return compared;
}

TEST(CrossCheck, StoredEntriesMadeByZip) {
    if (!testkit::HaveTools({"zip", "unzip"})) GTEST_SKIP() << "Info-ZIP zip and unzip are needed";
    testkit::TempDir dir;
    const std::string files = dir / "files";
    testkit::Run("mkdir -p " + testkit::Quote(files + "/sub/deeper"));
    struct File {
        const char *name;
        Bytes content;
    };
    const File made[] = {
        {"empty", {}},
        {"one", {0x5A}},
        {"exact32768", testkit::RandomBytes(32768, 21)},
        {"just32769", testkit::RandomBytes(32769, 22)},
        {"sub/text.txt", testkit::TextLike(100000, 23)},
        {"sub/deeper/big.bin", testkit::RandomBytes(3 * 1024 * 1024 + 77, 24)},
    };
    for (const File &f : made) testkit::WriteFile(files + "/" + f.name, f.content);
    const std::string archive = dir / "z.zip";
    int status = 0;
    testkit::Run("cd " + testkit::Quote(files) + " && zip -0 -q -r " + testkit::Quote(archive) + " .", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(CompareEntries(archive, dir / "out"), 6);
}

// Written to a pipe, zip puts each entry's CRC and sizes after its data,
// behind the descriptor signature: the deflated entries must extract.
TEST(CrossCheck, StreamedArchiveMadeByZip) {
    if (!testkit::HaveTools({"zip", "unzip"})) GTEST_SKIP() << "Info-ZIP zip and unzip are needed";
    testkit::TempDir dir;
    const std::string files = dir / "files";
    testkit::Run("mkdir -p " + testkit::Quote(files));
    testkit::WriteFile(files + "/text.txt", testkit::TextLike(200000, 25));
    testkit::WriteFile(files + "/noise.bin", testkit::RandomBytes(70000, 26));
    testkit::WriteFile(files + "/empty", {});
    const std::string archive = dir / "s.zip";
    int status = 0;
    testkit::Run("cd " + testkit::Quote(files) + " && zip -q -r - . | cat > " + testkit::Quote(archive), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(CompareEntries(archive, dir / "out"), 2);
}

TEST(CrossCheck, EntriesOfTheCorpus) {
    if (!testkit::HaveTools({"zip", "unzip"})) GTEST_SKIP() << "Info-ZIP zip and unzip are needed";
    const std::vector<std::string> corpus = testkit::CorpusFiles();
    if (corpus.empty()) GTEST_SKIP() << "the corpus is not here";
    testkit::TempDir dir;
    int compared = 0;
    for (const std::string &archive : corpus) {
        SCOPED_TRACE(archive);
        compared += CompareEntries(testkit::ShortCopy(archive, dir), dir / "out");
    }
    EXPECT_GT(compared, 10);
}

}  // namespace
