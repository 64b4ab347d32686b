// torvask.dll against the particulars of a Windows host: output paths on a
// network share and in the device namespace, time stamps across daylight
// saving time, the library unloaded and loaded again, file calls switched to
// the OEM set, devices and pipes named as archives, and names in a
// double-byte ANSI set.
//
// The lane runs this program twice: under TZ=America/New_York with a share
// \\torvask\<arch> served by Wine from a scratch folder (TORVASK_UNC_SHARE
// names the share, TORVASK_UNC_FOLDER is its folder), and under a Japanese locale (code page 932) for the
// double-byte cases alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testkit.h"
#include "torvask_dll.h"

namespace {

using testkit::Bytes;

// A one-entry archive in a temporary folder.
struct Archive {
    testkit::TempDir dir;
    std::string path;
    testkit::ZipLayout zip;

    explicit Archive(const testkit::ZipEntry &entry, const std::string &name = "in.zip")
        : path(dir / name), zip(testkit::BuildZip({entry})) {
        testkit::WriteFile(path, zip.bytes);
    }
    std::string In(const std::string &name) const { return dir.path() + "\\" + name; }
    int16_t UnzipTo(const std::string &output) const {
        return dll::Library().UNZIPFILE(path.c_str(), output.c_str(), zip.header_pos[0], nullptr, 0);
    }
};

const Bytes kContent = testkit::ToBytes("where the caller named it");

bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Through the system, not the C library's stat, which drops a last byte 0x5C.
bool IsFolder(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void RemoveTree(const std::string &path) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((path + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path + "\\" + name);
            else
                DeleteFileA((path + "\\" + name).c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    RemoveDirectoryA(path.c_str());
}

// Removes what a faulty walk made at `path`, so that a failed run leaves
// nothing behind; true when there was something.
bool RemoveIfMade(const std::string &path) {
    if (!Exists(path)) return false;
    RemoveTree(path);
    return true;
}

class DllHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dll::Library().complete()) << "torvask.dll not loaded"; }
};

// ------------------------------------------------------------ shares and the device namespace

// The walk starts behind the root that the prefix names; before, it took the
// leading "\\" for the root of the current drive and made the share's name
// there as folders.
TEST_F(DllHost, OutputPathsBehindAShareOrDeviceNamespaceRoot) {
    const char *share_env = std::getenv("TORVASK_UNC_SHARE");
    const char *folder_env = std::getenv("TORVASK_UNC_FOLDER");
    if (share_env == nullptr || folder_env == nullptr) GTEST_SKIP() << "no share set up by the lane";
    const std::string server = "torvask", share = "\\\\" + server + "\\" + share_env;
    std::string folder = std::string("Z:") + folder_env;  // the same folder through the Z: drive
    for (char &c : folder)
        if (c == '/') c = '\\';

    Archive a(testkit::Stored("f.txt", kContent));
    const std::string local = a.dir.path();  // C:\...\tvtest...
    const std::string tag = "u" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA((folder + "\\" + tag).c_str(), nullptr)) << folder;

    struct Case {
        std::string output;
        int16_t result;
        std::string made;  // the file or folder that must exist afterwards, when not empty
    } const cases[] = {
        {share + "\\" + tag + "\\a\\b\\out.txt", UZ_OK, folder + "\\" + tag + "\\a\\b\\out.txt"},
        {share + "/" + tag + "/s/out.txt", UZ_OK, folder + "\\" + tag + "\\s\\out.txt"},
        {share + "\\" + tag + "\\d1\\d2\\", UZ_OK, folder + "\\" + tag + "\\d1\\d2"},
        {"\\\\?\\" + local + "\\q1\\q2\\out.txt", UZ_OK, local + "\\q1\\q2\\out.txt"},
        {"\\\\.\\" + local + "\\p1\\out.txt", UZ_OK, local + "\\p1\\out.txt"},
        {"\\\\?\\UNC\\" + share.substr(2) + "\\" + tag + "\\n1\\out.txt", UZ_OK,
         folder + "\\" + tag + "\\n1\\out.txt"},
        // A device, and a server without a share: nothing to walk from.
        {"\\\\.\\tvqdev\\x\\out.txt", UZ_WRITE_ERROR, ""},
        {"\\\\" + server + "\\", UZ_OK, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(a.UnzipTo(c.output), c.result);
        // Nothing made at the root of the current drive, nor of C:.
        for (const char *root : {"\\", "C:\\"}) {
            for (const std::string &level : {server, std::string("tvqdev"), std::string("?"), std::string("UNC")}) {
                EXPECT_FALSE(RemoveIfMade(root + level)) << root << level << " was made";
            }
        }
        if (!c.made.empty()) {
            EXPECT_TRUE(Exists(c.made));
        }
        if (c.made.size() > 4 && c.made.compare(c.made.size() - 4, 4, ".txt") == 0 && Exists(c.made)) {
            EXPECT_EQ(testkit::ReadFile(c.made), kContent);
        }
    }
}

// ------------------------------------------------------------ daylight saving time

uint32_t Dos(int y, int mo, int d, int h, int mi, int s) {
    return static_cast<uint32_t>(((y - 1980) << 9 | mo << 5 | d) << 16 | (h << 11 | mi << 5 | s / 2));
}

// An entry's date and time are local time on its own date: New York is
// 4 hours behind UTC in summer and 5 in winter, whatever the day of
// extraction. Before, today's offset was applied to every entry.
TEST_F(DllHost, TimeStampsFollowTheRulesOfTheEntrysDate) {
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    ASSERT_EQ(zone.Bias, 300) << "the lane runs this under TZ=America/New_York";
    struct Case {
        const char *what;
        uint32_t dos;
        WORD utc_day, utc_hour;
    } const cases[] = {
        {"summer", Dos(2017, 7, 4, 12, 30, 10), 4, 16},
        {"winter", Dos(2017, 1, 15, 12, 30, 10), 15, 17},
        {"summer, late evening", Dos(2021, 8, 31, 22, 30, 10), 1, 2},
        {"winter, late evening", Dos(2021, 12, 31, 22, 30, 10), 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testkit::ZipEntry e = testkit::Stored("f.bin", kContent);
        e.dos_time = c.dos;
        Archive a(e);
        const std::string out = a.In("out.bin");
        ASSERT_EQ(a.UnzipTo(out), UZ_OK);
        HANDLE h = CreateFileA(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FILETIME written;
        SYSTEMTIME utc;
        ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
        CloseHandle(h);
        ASSERT_TRUE(FileTimeToSystemTime(&written, &utc));
        EXPECT_EQ(utc.wDay, c.utc_day);
        EXPECT_EQ(utc.wHour, c.utc_hour);
        EXPECT_EQ(utc.wMinute, 30);
        EXPECT_EQ(utc.wSecond, 10);
    }
}

// ------------------------------------------------------------ unloaded and loaded again

// A record whose walk was left open when the library was unloaded counts as
// released after it is loaded again: handles of one load never name a walk
// of a later one. Before, both loads issued handle 1 first, so the old record
// stepped through the new walk and its CLOSEZIPFILE ended that walk.
TEST_F(DllHost, RecordsOfAnEarlierLoadNameNoWalk) {
    char exe[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
    std::string beside = exe;
    beside = beside.substr(0, beside.find_last_of('\\') + 1) + "torvask.dll";
    // A copy of its own: the copy that the other tests keep loaded would stay.
    testkit::TempDir dir;
    const std::string copy = dir.path() + "\\torvask-reload.dll";
    ASSERT_TRUE(CopyFileA(beside.c_str(), copy.c_str(), FALSE)) << beside;

    const std::vector<std::string> old_names = {"o1.txt", "o2.txt", "o3.txt"};
    const std::vector<std::string> new_names = {"n1.txt", "n2.txt", "n3.txt", "n4.txt"};
    auto write_archive = [&](const std::string &path, const std::vector<std::string> &names) {
        std::vector<testkit::ZipEntry> entries;
        for (const std::string &n : names) entries.push_back(testkit::Stored(n, kContent));
        testkit::WriteFile(path, testkit::BuildZip(entries).bytes);
    };
    const std::string old_zip = dir.path() + "\\old.zip", new_zip = dir.path() + "\\new.zip";
    write_archive(old_zip, old_names);
    write_archive(new_zip, new_names);

    dll::Torvask first = dll::Bind(LoadLibraryA(copy.c_str()));
    ASSERT_TRUE(first.complete());
    ZIPDIRENTRY kept{};
    ASSERT_EQ(first.GETFIRSTINZIP(old_zip.c_str(), &kept), DIR_OK);
    ASSERT_TRUE(FreeLibrary(first.module));
    ASSERT_EQ(GetModuleHandleA(copy.c_str()), nullptr) << "the copy was not unloaded";

    dll::Torvask second = dll::Bind(LoadLibraryA(copy.c_str()));
    ASSERT_TRUE(second.complete());
    ZIPDIRENTRY walk{};
    ASSERT_EQ(second.GETFIRSTINZIP(new_zip.c_str(), &walk), DIR_OK);
    std::vector<std::string> seen = {walk.EntryName};
    ZIPDIRENTRY copy_of_kept = kept;
    EXPECT_EQ(second.GETNEXTINZIP(&copy_of_kept), DIR_END);
    second.CLOSEZIPFILE(&kept);
    int16_t code;
    while ((code = second.GETNEXTINZIP(&walk)) == DIR_OK) seen.push_back(walk.EntryName);
    EXPECT_EQ(code, DIR_END);
    EXPECT_EQ(seen, new_names);
    EXPECT_EQ(walk.DirBuffer, 0u);
    FreeLibrary(second.module);
}

// ------------------------------------------------------------ OEM file calls

// Sets the file calls to the OEM set for one scope.
struct OemFileCalls {
    OemFileCalls() { SetFileApisToOEM(); }
    ~OemFileCalls() { SetFileApisToANSI(); }
};

// Names with a character that the OEM set lacks are refused. A best-fit
// conversion would turn the ellipsis into '.', so that "……" climbs a level,
// and 'Ã' into 'A', so that Ã.txt replaces A.txt.
TEST_F(DllHost, OemFileCallsTakeExactNamesOnly) {
    if (GetACP() != 1252 || GetOEMCP() != 437) GTEST_SKIP() << "made for code pages 1252 and 437";
    const std::string ellipsis = "\x85\x85", a_tilde = "\xC3";
    Archive a(testkit::Stored("f.txt", kContent));
    const std::string base = a.dir.path();
    ASSERT_TRUE(CreateDirectoryA((base + "\\s1").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((base + "\\s1\\s2").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((base + "\\s1\\s2\\s3").c_str(), nullptr));
    testkit::WriteFile(a.In("A.txt"), testkit::ToBytes("kept"));
    ASSERT_TRUE(CopyFileA(a.path.c_str(), a.In("A.zip").c_str(), FALSE));

    const std::string up1 = base + "\\s1\\" + ellipsis + "\\evil.txt";
    const std::string up3 = base + "\\s1\\s2\\s3\\" + ellipsis + "\\" + ellipsis + "\\" + ellipsis + "\\top.txt";
    const std::string tilde_txt = a.In(a_tilde + ".txt"), tilde_zip = a.In(a_tilde + ".zip");
    OemFileCalls oem;
    EXPECT_EQ(a.UnzipTo(up1), UZ_WRITE_ERROR);
    EXPECT_EQ(a.UnzipTo(up3), UZ_WRITE_ERROR);
    EXPECT_EQ(a.UnzipTo(tilde_txt), UZ_WRITE_ERROR);
    EXPECT_EQ(a.UnzipTo(base + "\\" + ellipsis + "\\"), UZ_OK);  // directories only: none can be made

    ZIPDIRENTRY record{};
    EXPECT_EQ(dll::Library().GETFIRSTINZIP(tilde_zip.c_str(), &record), DIR_OPEN_FAILED);
    EXPECT_EQ(dll::Library().ISZIP(tilde_zip.c_str()), 0);
    EXPECT_EQ(dll::Library().UNZIPFILE(tilde_zip.c_str(), a.In("o.txt").c_str(), a.zip.header_pos[0], nullptr, 0),
              UZ_READ_ERROR);

    // Nothing written elsewhere, the existing file intact; exact names still work.
    EXPECT_FALSE(Exists(a.In("evil.txt")));
    EXPECT_FALSE(Exists(a.In("top.txt")));
    EXPECT_FALSE(Exists(a.In("o.txt")));
    EXPECT_EQ(testkit::ReadFile(a.In("A.txt")), testkit::ToBytes("kept"));
    EXPECT_EQ(a.UnzipTo(a.In("\xE9.txt")), UZ_OK);  // e acute: 0x82 in the OEM set
    EXPECT_EQ(dll::Library().ISZIP(a.In("A.zip").c_str()), 1);
}

// ------------------------------------------------------------ devices as archives

// A pipe whose server never writes: a read from its client end waits until
// the server goes. One instance per call.
class SilentPipe {
public:
    explicit SilentPipe(const std::string &name) {
        server_ = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    }
    ~SilentPipe() { Close(); }
    SilentPipe(const SilentPipe &) = delete;
    SilentPipe &operator=(const SilentPipe &) = delete;
    bool ok() const { return server_ != INVALID_HANDLE_VALUE; }
    void Close() {
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
        server_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE server_;
};

struct TimedCall {
    std::function<int()> call;
    int result = 0;
    static DWORD WINAPI Run(void *self) {
        auto *t = static_cast<TimedCall *>(self);
        t->result = t->call();
        return 0;
    }
};

// Runs `call` on a thread of its own. When it has not returned within ten
// seconds, `unblock` runs, the call is waited for, and the test fails.
int ReturnsAtOnce(std::function<int()> call, const std::function<void()> &unblock) {
    TimedCall t{std::move(call)};
    HANDLE thread = CreateThread(nullptr, 0, TimedCall::Run, &t, 0, nullptr);
    if (thread == nullptr) {
        ADD_FAILURE() << "no thread";
        return -99;
    }
    if (WaitForSingleObject(thread, 10000) == WAIT_TIMEOUT) {
        ADD_FAILURE() << "the call did not return";
        unblock();
        WaitForSingleObject(thread, INFINITE);
    }
    CloseHandle(thread);
    return t.result;
}

// Only disk files are archives: a device or a pipe is refused before any
// read. Before, NUL read as an empty file (4 from UNZIPFILE) and a pipe or an
// idle serial line kept the call waiting for ever. NUL as the output stays
// allowed: it is how callers test an entry.
TEST_F(DllHost, OnlyDiskFilesAreArchives) {
    const std::string pipe = "\\\\.\\pipe\\torvask" + std::to_string(GetCurrentProcessId()) + ".zip";
    Archive a(testkit::Stored("f.txt", kContent));
    const std::string out = a.In("out.txt");
    const dll::Torvask &lib = dll::Library();
    for (const std::string &name : {std::string("NUL.zip"), std::string("NUL"), pipe}) {
        SCOPED_TRACE(name);
        const bool is_pipe = name == pipe;
        auto call = [&](const std::function<int()> &f) {
            SilentPipe server(pipe);
            if (is_pipe && !server.ok()) {
                ADD_FAILURE() << "no pipe";
                return -99;
            }
            return ReturnsAtOnce(f, [&] { server.Close(); });
        };
        EXPECT_EQ(call([&] { return lib.ISZIP(name.c_str()); }), 0);
        ZIPDIRENTRY record{};
        EXPECT_EQ(call([&] { return lib.GETFIRSTINZIP(name.c_str(), &record); }), DIR_OPEN_FAILED);
        EXPECT_EQ(call([&] { return lib.UNZIPFILE(name.c_str(), out.c_str(), 0, nullptr, 0); }), UZ_READ_ERROR);
        EXPECT_FALSE(Exists(out));
    }

    EXPECT_EQ(a.UnzipTo("NUL"), UZ_OK);
    testkit::ZipEntry bad = testkit::Stored("f.txt", kContent);
    bad.set_crc = true;
    bad.crc = testkit::Crc32(kContent) ^ 1;
    Archive damaged(bad);
    EXPECT_EQ(damaged.UnzipTo("NUL"), UZ_CRC_ERROR);
    EXPECT_EQ(a.UnzipTo("NUL"), UZ_OK);  // still there to write to
}

// ------------------------------------------------------------ double-byte names

// Under code page 932 a character's trail byte may be 0x5C, '\': 表 is
// 95 5C, ソ is 83 5C. Such a character is part of its name, never a
// separator: not a trailing separator that makes a name a directory, not the
// end of a level, not the backslash that ISZIP drops.
TEST_F(DllHost, DoubleByteNames) {
    ASSERT_EQ(GetACP(), 932u) << "the lane runs this under a Japanese locale";
    const std::string hyo = "\x95\x5C", so = "\x83\x5C";
    Archive a(testkit::Stored("f.txt", kContent));
    struct Case {
        std::string output;  // below the archive's folder
        std::string file;    // what must hold the entry; empty: `dir` must be a folder
        std::string dir;
    } const cases[] = {
        {hyo, hyo, ""},
        {so + "\\x.txt", so + "\\x.txt", ""},
        {so + hyo + "\\" + hyo + "\\" + so, so + hyo + "\\" + hyo + "\\" + so, ""},
        {"d/" + hyo + "/y.txt", "d\\" + hyo + "\\y.txt", ""},
        {hyo + hyo + "\\", "", hyo + hyo},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(a.UnzipTo(a.In(c.output)), UZ_OK);
        if (!c.file.empty()) {
            EXPECT_EQ(testkit::ReadFile(a.In(c.file)), kContent);
        } else {
            EXPECT_TRUE(IsFolder(a.In(c.dir)));
        }
    }
    // Checked through the wide calls as well, which take no code page.
    EXPECT_NE(GetFileAttributesW((std::wstring(a.dir.path().begin(), a.dir.path().end()) + L"\\\u30BD\\x.txt").c_str()),
              INVALID_FILE_ATTRIBUTES);

    // An archive whose name ends in 表: ISZIP looks at that name, not at one
    // with its last byte dropped.
    const std::string zip_name = a.In("z." + hyo);
    ASSERT_TRUE(CopyFileA(a.path.c_str(), zip_name.c_str(), FALSE));
    EXPECT_EQ(dll::Library().ISZIP(zip_name.c_str()), 1);
    EXPECT_EQ(dll::Library().ISZIP((zip_name + "\\").c_str()), 1);
}

}  // namespace
