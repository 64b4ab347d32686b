// libtorvask.so loaded twice into one process, from two copies of the file,
// each bound by name as a caller binds it at run time: every load keeps its
// own walks, and a record of one load names no walk of another. Before, every
// load issued handle 1 first, so a record of the first load stepped through,
// or ended, the second load's walk.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit.h"
#include "torvask.h"

namespace {

// The walk's exports of one load.
class Load {
public:
    explicit Load(const std::string &path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) return;
        Bind(first, "GETFIRSTINZIP");
        Bind(next, "GETNEXTINZIP");
        Bind(close, "CLOSEZIPFILE");
    }
    ~Load() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    Load(const Load &) = delete;
    Load &operator=(const Load &) = delete;

    bool complete() const { return first != nullptr && next != nullptr && close != nullptr; }

    decltype(&GETFIRSTINZIP) first = nullptr;
    decltype(&GETNEXTINZIP) next = nullptr;
    decltype(&CLOSEZIPFILE) close = nullptr;

private:
    // Through memcpy: ISO C++ has no cast from an object pointer to a function pointer.
    template <typename Fn>
    void Bind(Fn &fn, const char *name) {
        void *symbol = ::dlsym(handle_, name);
        if (symbol != nullptr) std::memcpy(&fn, &symbol, sizeof fn);
    }

    void *handle_;
};

std::vector<std::string> Walk(const Load &load, ZIPDIRENTRY &record) {
    std::vector<std::string> names = {record.EntryName};
    while (load.next(&record) == DIR_OK) names.push_back(record.EntryName);
    return names;
}

TEST(LibraryLoads, RecordsOfOneLoadNameNoWalkOfAnother) {
    testkit::TempDir dir;
    // Two files: the loader maps a file that it has loaded already only once.
    for (const char *name : {"first.so", "second.so"})
        std::filesystem::copy_file(TORVASK_LIBRARY, dir / name);
    // Archives laid out alike, so that a step through the other load's walk would succeed.
    const std::vector<std::string> first_names = {"f1.txt", "f2.txt", "f3.txt"};
    const std::vector<std::string> second_names = {"s1.txt", "s2.txt", "s3.txt"};
    for (const auto &[zip, names] : {std::pair{"first.zip", first_names}, std::pair{"second.zip", second_names}}) {
        std::vector<testkit::ZipEntry> entries;
        for (const std::string &n : names) entries.push_back(testkit::Stored(n, testkit::ToBytes("content")));
        testkit::WriteFile(dir / zip, testkit::BuildZip(entries).bytes);
    }

    Load first(dir / "first.so"), second(dir / "second.so");
    ASSERT_TRUE(first.complete() && second.complete()) << ::dlerror();
    ZIPDIRENTRY kept{}, walk{};
    ASSERT_EQ(first.first((dir / "first.zip").c_str(), &kept), DIR_OK);
    ASSERT_EQ(second.first((dir / "second.zip").c_str(), &walk), DIR_OK);

    // The first load's record, given to the second load, holds no walk there.
    ZIPDIRENTRY copy = kept;
    EXPECT_EQ(second.next(&copy), DIR_END);
    copy = kept;
    second.close(&copy);
    EXPECT_EQ(Walk(second, walk), second_names);
    EXPECT_EQ(Walk(first, kept), first_names);
}

}  // namespace
