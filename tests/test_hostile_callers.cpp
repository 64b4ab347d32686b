// Hostile callers and file systems on POSIX: what stands at a name that an
// export is given is not always a plain file. Each case guards one fault that
// a caller could provoke before: a device node erased after a failed
// extraction, a call that never returned on a FIFO (and kept every later
// UNZIPFILE busy), bytes written through a symbolic link, the archive erased
// when named as its own output, and drive-letter names read as plain names.
// Every call that could hang runs in a child process with a time limit, so a
// hang fails the case instead of stalling the run.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "extract_fixture.h"
#include "testkit.h"
#include "torvask.h"
#include "torvask_posix.h"

namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::InsideFolder;

constexpr unsigned kTimeLimitSeconds = 10;
constexpr uint32_t kEntryTime = 0x0A210000u;  // 1985-01-01 00:00: nothing else has it

// Runs `calls` in a child process that the system kills after `seconds`, and
// hands back the numbers it returned; nothing when it did not finish in time.
std::optional<std::vector<int>> WithinTimeLimit(const std::function<std::vector<int>()> &calls,
                                                unsigned seconds = kTimeLimitSeconds) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(seconds);
        const std::vector<int> results = calls();
        const ssize_t size = static_cast<ssize_t>(results.size() * sizeof(int));
        const bool sent = ::write(pipe_ends[1], results.data(), static_cast<size_t>(size)) == size;
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::vector<int> results;
    int value;
    while (::read(pipe_ends[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) results.push_back(value);
    ::close(pipe_ends[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return results;
}

// What stands at a name, as lstat sees it (a link is not followed).
enum class Kind { Missing, File, Link, Folder, Fifo, Socket, CharDevice, Other };

std::ostream &operator<<(std::ostream &os, Kind kind) {
    static const char *const names[] = {"nothing", "a file", "a link", "a folder",
                                        "a FIFO", "a socket", "a character device", "something else"};
    return os << names[static_cast<int>(kind)];
}

Kind KindAt(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Kind::Missing;
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISLNK(st.st_mode)) return Kind::Link;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    if (S_ISFIFO(st.st_mode)) return Kind::Fifo;
    if (S_ISSOCK(st.st_mode)) return Kind::Socket;
    if (S_ISCHR(st.st_mode)) return Kind::CharDevice;
    return Kind::Other;
}

// A socket bound at a path; the name stays when the socket is closed.
struct BoundSocket {
    int fd = -1;
    explicit BoundSocket(const std::string &path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || path.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~BoundSocket() {
        if (fd >= 0) ::close(fd);
    }
    BoundSocket(const BoundSocket &) = delete;
    BoundSocket &operator=(const BoundSocket &) = delete;
};

// The one entry of a test archive.
enum class Entry {
    Whole,
    Damaged,          // a wrong CRC: the extraction fails only after every byte is written
    ShrunkSizesAfter, // shrunk, its sizes after the data: refused before the output
};

// A folder with a one-entry archive in it, and the entry's bytes.
struct Archive {
    testkit::TempDir dir;
    std::string path = dir / "a.zip";
    Bytes content = testkit::RandomBytes(3000, 13);
    uint32_t header_pos = 0;

    explicit Archive(Entry kind = Entry::Whole) {
        testkit::ZipEntry entry = testkit::Stored("e.bin", content);
        entry.dos_time = kEntryTime;
        if (kind == Entry::Damaged) {
            entry.set_crc = true;
            entry.crc = testkit::Crc32(content) ^ 1;
        }
        if (kind == Entry::ShrunkSizesAfter) {
            entry.method = 1;
            entry.flags = 8;
            entry.zero_local_sizes = true;
        }
        const testkit::ZipLayout zip = testkit::BuildZip({entry});
        header_pos = zip.header_pos[0];
        testkit::WriteFile(path, zip.bytes);
    }
    int16_t ExtractTo(const std::string &output) const {
        return UNZIPFILE(path.c_str(), output.c_str(), header_pos, nullptr, 0);
    }
};

// ------------------------------------------------------------------ the output name

// What the test puts at the output name before the call.
enum class Before {
    Nothing,
    File,          // a regular file with other bytes
    LiveLink,      // a symbolic link to a file with other bytes
    DanglingLink,  // a symbolic link to a name that does not exist
    Folder,
    Fifo,          // nobody reads it
    FifoRead,      // the test holds it open for reading
    Socket,
    NullDevice,    // mknod c 1 3, as /dev/null
    FullDevice,    // mknod c 1 7, as /dev/full: every write fails
};

// What stands at the output name after the call.
enum class After {
    Written,  // a regular file with the entry's bytes and time
    Gone,     // nothing: the file made or replaced was erased again
    AsFound,  // what was there before, untouched, its time not set
};

struct OutputCase {
    const char *what;
    Before before;
    Entry entry;
    int result;
    After after;
};

constexpr Entry kWhole = Entry::Whole;
constexpr Entry kDamaged = Entry::Damaged;

const Bytes kOtherBytes = testkit::ToBytes("the link's target: never written through");

// Runs one case of the table in a fresh folder: the call under a time limit,
// then what is at the name, what is at a link's target, and that a FIFO got
// no bytes.
void RunOutputCase(const OutputCase &c) {
    SCOPED_TRACE(c.what);
    const Archive a(c.entry);
    const std::string out = a.dir / "out";
    const std::string target = a.dir / "target";
    int reader = -1;
    std::optional<BoundSocket> socket;
    switch (c.before) {
        case Before::Nothing: break;
        case Before::File: testkit::WriteFile(out, kOtherBytes); break;
        case Before::LiveLink:
            testkit::WriteFile(target, kOtherBytes);
            ASSERT_EQ(::symlink(target.c_str(), out.c_str()), 0);
            break;
        case Before::DanglingLink: ASSERT_EQ(::symlink(target.c_str(), out.c_str()), 0); break;
        case Before::Folder: ASSERT_TRUE(fs::create_directory(out)); break;
        case Before::Fifo: ASSERT_EQ(::mkfifo(out.c_str(), 0666), 0); break;
        case Before::FifoRead:
            ASSERT_EQ(::mkfifo(out.c_str(), 0666), 0);
            reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            break;
        case Before::Socket:
            socket.emplace(out);
            ASSERT_GE(socket->fd, 0);
            break;
        case Before::NullDevice: ASSERT_EQ(::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); break;
        case Before::FullDevice: ASSERT_EQ(::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0); break;
    }
    const Kind kind_before = KindAt(out);

    const auto results = WithinTimeLimit([&] { return std::vector<int>{a.ExtractTo(out)}; });
    ASSERT_TRUE(results.has_value()) << "UNZIPFILE did not return within " << kTimeLimitSeconds << " s";
    EXPECT_EQ(results->at(0), c.result);

    switch (c.after) {
        case After::Written:
            EXPECT_EQ(KindAt(out), Kind::File);
            EXPECT_EQ(testkit::ReadFile(out), a.content);
            EXPECT_EQ(extract_fixture::ModifiedAsDos(out), kEntryTime);
            break;
        case After::Gone: EXPECT_EQ(KindAt(out), Kind::Missing); break;
        case After::AsFound:
            EXPECT_EQ(KindAt(out), kind_before);
            if (kind_before == Kind::CharDevice) {
                struct stat st;
                ASSERT_EQ(::stat(out.c_str(), &st), 0);
                EXPECT_EQ(st.st_rdev, makedev(1, c.before == Before::NullDevice ? 3 : 7));
            }
            EXPECT_NE(extract_fixture::ModifiedAsDos(out), kEntryTime);
            if (kind_before == Kind::File) {
                EXPECT_EQ(testkit::ReadFile(out), kOtherBytes);
            }
            break;
    }
    // A link's target keeps its bytes, or stays missing: nothing went through the link.
    if (c.before == Before::LiveLink) {
        EXPECT_EQ(testkit::ReadFile(target), kOtherBytes);
    }
    if (c.before == Before::DanglingLink) {
        EXPECT_EQ(KindAt(target), Kind::Missing);
    }
    if (reader >= 0) {
        char byte;
        EXPECT_LE(::read(reader, &byte, 1), 0) << "bytes were written into the FIFO";
        ::close(reader);
    }
}

// Kinds of output that need no privileges: a regular file is replaced and
// erased again after a failure (as the design gives it); a symbolic link,
// live or dangling, is replaced like a file and nothing is written through
// it; a folder, a FIFO and a socket are refused with 2 and left as they are,
// and the FIFO never holds the call.
TEST(HostileOutput, KindsOfOutput) {
    const OutputCase cases[] = {
        {"nothing there", Before::Nothing, kWhole, UZ_OK, After::Written},
        {"nothing there, damaged", Before::Nothing, kDamaged, UZ_CRC_ERROR, After::Gone},
        {"a file is replaced", Before::File, kWhole, UZ_OK, After::Written},
        {"a file is replaced, then erased after a failure", Before::File, kDamaged, UZ_CRC_ERROR, After::Gone},
        {"a live link is replaced", Before::LiveLink, kWhole, UZ_OK, After::Written},
        {"a live link is replaced, then erased after a failure", Before::LiveLink, kDamaged, UZ_CRC_ERROR, After::Gone},
        {"a dangling link is replaced", Before::DanglingLink, kWhole, UZ_OK, After::Written},
        {"a dangling link, damaged: nothing made at its target", Before::DanglingLink, kDamaged, UZ_CRC_ERROR,
         After::Gone},
        {"a folder", Before::Folder, kWhole, UZ_WRITE_ERROR, After::AsFound},
        {"a folder, damaged", Before::Folder, kDamaged, UZ_WRITE_ERROR, After::AsFound},
        {"a FIFO that nobody reads", Before::Fifo, kWhole, UZ_WRITE_ERROR, After::AsFound},
        {"a FIFO that nobody reads, damaged", Before::Fifo, kDamaged, UZ_WRITE_ERROR, After::AsFound},
        {"a FIFO with a reader", Before::FifoRead, kWhole, UZ_WRITE_ERROR, After::AsFound},
        {"a socket", Before::Socket, kWhole, UZ_WRITE_ERROR, After::AsFound},
        // Refused with 6 before the output is looked at: whatever stands there stays.
        {"a file, the entry shrunk with its sizes after the data", Before::File, Entry::ShrunkSizesAfter,
         UZ_UNSUPPORTED, After::AsFound},
        {"a folder, the entry shrunk with its sizes after the data", Before::Folder, Entry::ShrunkSizesAfter,
         UZ_UNSUPPORTED, After::AsFound},
    };
    for (const OutputCase &c : cases) RunOutputCase(c);
}

// Device nodes made with mknod in the scratch folder: written as the caller
// asked, but never erased and never given the entry's time, whatever the
// extraction's outcome. Before, a failed extraction to /dev/null by root
// deleted the node.
TEST(HostileOutput, DeviceNodes) {
    if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root: the device-node cases are not run";
    const OutputCase cases[] = {
        {"the null device", Before::NullDevice, kWhole, UZ_OK, After::AsFound},
        {"the null device, damaged", Before::NullDevice, kDamaged, UZ_CRC_ERROR, After::AsFound},
        {"the full device", Before::FullDevice, kWhole, UZ_WRITE_ERROR, After::AsFound},
        {"the full device, damaged", Before::FullDevice, kDamaged, UZ_WRITE_ERROR, After::AsFound},
    };
    for (const OutputCase &c : cases) RunOutputCase(c);
}

// Folders on the way to the output are followed when they are links; only
// the output's own name is never followed.
TEST(HostileOutput, LinkedFoldersOnTheWayAreFollowed) {
    const Archive a;
    ASSERT_TRUE(fs::create_directory(a.dir / "real"));
    ASSERT_EQ(::symlink((a.dir / "real").c_str(), (a.dir / "via").c_str()), 0);
    EXPECT_EQ(a.ExtractTo(a.dir / "via/out"), UZ_OK);
    EXPECT_EQ(KindAt(a.dir / "real/out"), Kind::File);
    EXPECT_EQ(testkit::ReadFile(a.dir / "real/out"), a.content);
    EXPECT_EQ(KindAt(a.dir / "via"), Kind::Link);
}

// ------------------------------------------------------------------ what a failed extraction leaves

// A window procedure that runs the test's action at the call's first
// progress notice: the caller's own window, changing the file system while
// the call runs (the call pumps messages and sends notices).
std::function<void()> g_at_first_notice;

intptr_t ActAtFirstNotice(void *, uint32_t message, uintptr_t, intptr_t) {
    if (message == TORVASK_WM_COMMAND && g_at_first_notice) {
        const std::function<void()> act = std::move(g_at_first_notice);
        g_at_first_notice = nullptr;
        act();
    }
    return 0;
}

// Lets the calling process act as an unprivileged user from now on, so that
// the system's access checks apply to it (root removes anything). Only for
// a child process: it cannot be undone.
bool DropPrivileges() {
    if (::geteuid() != 0) return true;
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// The output name is the only place a failed call may leave anything, and
// there only an empty file when the name cannot be removed. Everything is
// done through the file the call opened: another name of that file (a hard
// link) is never emptied, and a file or link that the caller's window put at
// the name during the call is never removed or stamped.
struct CleanupCase {
    const char *what;
    Entry entry;
    int result;
    // Sets the scene up in the archive's folder; `out` is the output name,
    // `other` a file with kOtherBytes.
    std::function<void(const Archive &, const std::string &out, const std::string &other)> before;
    // What must hold afterwards.
    std::function<void(const Archive &, const std::string &out, const std::string &other)> check;
    bool unprivileged = false;  // run the call in a child that is no longer root
    const char *output = "out";  // the output name in the archive's folder
};

void RunCleanupCase(const CleanupCase &c) {
    SCOPED_TRACE(c.what);
    const Archive a(c.entry);
    const std::string out = a.dir / c.output;
    const std::string other = a.dir / "other";
    testkit::WriteFile(other, kOtherBytes);
    const int failures_before = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    c.before(a, out, other);
    if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != failures_before) return;
    int result;
    if (c.unprivileged) {
        const auto results = WithinTimeLimit([&] {
            if (!DropPrivileges()) return std::vector<int>{-100};
            return std::vector<int>{a.ExtractTo(out)};
        });
        ASSERT_TRUE(results.has_value());
        result = results->at(0);
    } else {
        void *window = TvCreateWindow(ActAtFirstNotice, 0);
        ASSERT_NE(window, nullptr);
        result = UNZIPFILE(a.path.c_str(), out.c_str(), a.header_pos, window, 1);
        TvDestroyWindow(window);
        g_at_first_notice = nullptr;
    }
    EXPECT_EQ(result, c.result);
    c.check(a, out, other);
}

TEST(HostileOutput, WhatAFailedExtractionLeaves) {
    const auto hard_link = [](const Archive &, const std::string &out, const std::string &other) {
        ASSERT_EQ(::link(other.c_str(), out.c_str()), 0);
    };
    const auto other_kept = [](const std::string &other) {
        ASSERT_EQ(KindAt(other), Kind::File);
        EXPECT_EQ(testkit::ReadFile(other), kOtherBytes);
        EXPECT_NE(extract_fixture::ModifiedAsDos(other), kEntryTime);
    };
    // The caller's window replaces the output by a link to the other file.
    const auto plant_link = [](const Archive &, const std::string &out, const std::string &other) {
        g_at_first_notice = [=] {
            ASSERT_EQ(::unlink(out.c_str()), 0);
            ASSERT_EQ(::symlink(other.c_str(), out.c_str()), 0);
        };
    };
    const auto link_stays = [&](const Archive &, const std::string &out, const std::string &other) {
        EXPECT_EQ(KindAt(out), Kind::Link);
        other_kept(other);
    };
    const CleanupCase cases[] = {
        {"a hard link: replaced, the other name keeps its bytes", kWhole, UZ_OK, hard_link,
         [&](const Archive &a, const std::string &out, const std::string &other) {
             ASSERT_EQ(KindAt(out), Kind::File);
             EXPECT_EQ(testkit::ReadFile(out), a.content);
             other_kept(other);
         }},
        {"a hard link, damaged: erased, the other name keeps its bytes", kDamaged, UZ_CRC_ERROR, hard_link,
         [&](const Archive &, const std::string &out, const std::string &other) {
             EXPECT_EQ(KindAt(out), Kind::Missing);
             other_kept(other);
         }},
        {"a folder its owner cannot write, damaged: the file stays, empty", kDamaged, UZ_CRC_ERROR,
         [](const Archive &a, const std::string &, const std::string &) {
             // The output lies in a folder of its own that nobody may write;
             // the file itself may be written by the unprivileged caller.
             const std::string folder = a.dir / "locked";
             ASSERT_TRUE(fs::create_directory(folder));
             testkit::WriteFile(folder + "/out", kOtherBytes);
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown((folder + "/out").c_str(), 65534, 65534), 0);
                 ASSERT_EQ(::chmod(a.dir.path().c_str(), 0755), 0);
                 ASSERT_EQ(::chmod(a.path.c_str(), 0644), 0);
             }
             ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
         },
         [](const Archive &a, const std::string &out, const std::string &) {
             ASSERT_EQ(KindAt(out), Kind::File);
             EXPECT_TRUE(testkit::ReadFile(out).empty()) << "rejected bytes stayed behind";
             ::chmod((a.dir / "locked").c_str(), 0755);
         },
         true, "locked/out"},
        {"a file renamed onto the name during the call, damaged: kept", kDamaged, UZ_CRC_ERROR,
         [](const Archive &, const std::string &out, const std::string &other) {
             g_at_first_notice = [=] { ASSERT_EQ(::rename(other.c_str(), out.c_str()), 0); };
         },
         [](const Archive &, const std::string &out, const std::string &) {
             ASSERT_EQ(KindAt(out), Kind::File);
             EXPECT_EQ(testkit::ReadFile(out), kOtherBytes);
         }},
        {"the archive renamed onto the name during the call, damaged: kept", kDamaged, UZ_CRC_ERROR,
         [](const Archive &a, const std::string &out, const std::string &) {
             g_at_first_notice = [&a, out] { ASSERT_EQ(::rename(a.path.c_str(), out.c_str()), 0); };
         },
         [](const Archive &a, const std::string &out, const std::string &) {
             ASSERT_EQ(KindAt(out), Kind::File);
             EXPECT_EQ(testkit::Get32(testkit::ReadFile(out), 0), 0x04034B50u) << "the archive was lost";
             EXPECT_EQ(testkit::ReadFile(out).size(), testkit::BuildZip({testkit::Stored("e.bin", a.content)}).bytes.size());
         }},
        {"a link planted at the name during the call: neither stamped nor followed", kWhole, UZ_OK,
         plant_link, link_stays},
        {"a link planted at the name during the call, damaged: not removed", kDamaged, UZ_CRC_ERROR,
         plant_link, link_stays},
    };
    for (const CleanupCase &c : cases) RunCleanupCase(c);
}

// ------------------------------------------------------------------ the archive name

// A child process in a blocking open of a FIFO for writing: the open returns,
// and the child exits, once anyone opens the FIFO for reading.
class WaitingWriter {
public:
    explicit WaitingWriter(const std::string &fifo) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Nothing after this byte can sleep but the open.
            const bool told = ::write(pipe_ends[1], "o", 1) == 1;
            ::open(fifo.c_str(), O_WRONLY);
            ::_exit(told ? 0 : 1);
        }
        ::close(pipe_ends[1]);
        char byte;
        told_ = pid_ > 0 && ::read(pipe_ends[0], &byte, 1) == 1;
        ::close(pipe_ends[0]);
    }
    ~WaitingWriter() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    WaitingWriter(const WaitingWriter &) = delete;
    WaitingWriter &operator=(const WaitingWriter &) = delete;

    // Whether the child sleeps, as Linux's /proc tells it: the open is the
    // only place where it can.
    bool Waiting() const {
        const Bytes stat = testkit::ReadFile("/proc/" + std::to_string(pid_) + "/stat");
        const auto paren = std::find(stat.rbegin(), stat.rend(), ')');  // the program's name may hold ") "
        return paren != stat.rend() && paren - stat.rbegin() >= 2 && *(paren - 2) == 'S';
    }
    // Waits until the child sleeps in the open; false when it does not within the time limit.
    bool InOpen() const {
        for (unsigned ms = 0; told_ && ms < kTimeLimitSeconds * 1000; ++ms) {
            if (Waiting()) return true;
            ::usleep(1000);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    bool told_ = false;  // the child is about to open
};

// What stands at the archive name. Every export refuses it at once, without
// reading and without opening it: a FIFO (with no writer, with a writer that
// never writes, or with a writer that waits for a reader in its open), a
// socket, a character device reached through a link, a folder.
enum class ArchiveIs { Fifo, FifoWithWriter, FifoWithWaitingWriter, Socket, ZeroDevice, NullDevice, Folder };

struct ArchiveCase {
    const char *what;
    ArchiveIs is;
};

TEST(HostileArchive, NonRegularArchivesAreRefusedAtOnce) {
    const ArchiveCase cases[] = {
        {"a FIFO that nobody writes", ArchiveIs::Fifo},
        {"a FIFO held open by a writer that never writes", ArchiveIs::FifoWithWriter},
        {"a FIFO whose writer waits in its open for a reader", ArchiveIs::FifoWithWaitingWriter},
        {"a socket", ArchiveIs::Socket},
        {"/dev/zero through a link", ArchiveIs::ZeroDevice},
        {"/dev/null through a link", ArchiveIs::NullDevice},
        {"a folder", ArchiveIs::Folder},
    };
    for (const ArchiveCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Archive good;
        const std::string name = good.dir / "x.zip";  // a '.': ISZIP's name screen lets it through
        const std::string out = good.dir / "out";
        int writer = -1;
        std::optional<WaitingWriter> waiting;
        std::optional<BoundSocket> socket;
        switch (c.is) {
            case ArchiveIs::Fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); break;
            case ArchiveIs::FifoWithWriter:
                ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
                writer = ::open(name.c_str(), O_RDWR);  // reader and writer at once: does not wait
                ASSERT_GE(writer, 0);
                break;
            case ArchiveIs::FifoWithWaitingWriter:
                if (!testkit::FileExists("/proc/self/stat")) continue;  // no way to see the writer wait
                ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
                waiting.emplace(name);
                ASSERT_TRUE(waiting->InOpen());
                break;
            case ArchiveIs::Socket:
                socket.emplace(name);
                ASSERT_GE(socket->fd, 0);
                break;
            case ArchiveIs::ZeroDevice: ASSERT_EQ(::symlink("/dev/zero", name.c_str()), 0); break;
            case ArchiveIs::NullDevice: ASSERT_EQ(::symlink("/dev/null", name.c_str()), 0); break;
            case ArchiveIs::Folder: ASSERT_TRUE(fs::create_directory(name)); break;
        }
        const Kind kind_before = KindAt(name);

        // The next extraction, by the same process, must not be kept busy by
        // the refused one: it ran to its end and cleared the flag.
        const auto results = WithinTimeLimit([&] {
            ZIPDIRENTRY record{};
            const int first = GETFIRSTINZIP(name.c_str(), &record);
            if (first == DIR_OK) CLOSEZIPFILE(&record);
            return std::vector<int>{ISZIP(name.c_str()), first,
                                    UNZIPFILE(name.c_str(), out.c_str(), good.header_pos, nullptr, 0),
                                    good.ExtractTo(good.dir / "next")};
        });
        ASSERT_TRUE(results.has_value()) << "a call did not return within " << kTimeLimitSeconds << " s";
        EXPECT_EQ(results->at(0), 0) << "ISZIP";
        EXPECT_EQ(results->at(1), DIR_OPEN_FAILED) << "GETFIRSTINZIP";
        EXPECT_EQ(results->at(2), UZ_READ_ERROR) << "UNZIPFILE";
        EXPECT_EQ(results->at(3), UZ_OK) << "the next UNZIPFILE";
        EXPECT_EQ(KindAt(out), Kind::Missing);
        EXPECT_EQ(KindAt(name), kind_before);
        EXPECT_EQ(testkit::ReadFile(good.dir / "next"), good.content);
        if (waiting) {
            EXPECT_TRUE(waiting->Waiting()) << "the FIFO was opened: its writer no longer waits";
        }
        if (writer >= 0) ::close(writer);
    }
}

// ------------------------------------------------------------------ the archive as its own output

// The archive named as the output, by other spellings, through a hard link or
// a symbolic link: refused with 2 before anything is created or emptied.
// Before, the archive was emptied, the call returned 3 and the archive was
// erased. The archive then still extracts.
TEST(HostileOutput, TheArchiveIsNeverItsOwnOutput) {
    const Archive a;
    const Bytes original = testkit::ReadFile(a.path);
    ASSERT_TRUE(fs::create_directory(a.dir / "sub"));
    ASSERT_EQ(::link(a.path.c_str(), (a.dir / "hard.zip").c_str()), 0);
    ASSERT_EQ(::symlink(a.path.c_str(), (a.dir / "soft.zip").c_str()), 0);
    InsideFolder inside(a.dir.path());
    struct Case {
        const char *what;
        std::string archive, output;
    };
    const Case cases[] = {
        {"the same name", a.path, a.path},
        {"relative to the current directory", a.path, "a.zip"},
        {"'.' and '..' levels and a doubled '/'", a.path, a.dir / "sub/..//./a.zip"},
        {"'\\' as the separator", a.path, "sub\\..\\a.zip"},
        {"a hard link", a.path, "hard.zip"},
        {"read through the hard link, the first name as output", a.dir / "hard.zip", a.path},
        {"a symbolic link to the archive", a.path, "soft.zip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(UNZIPFILE(c.archive.c_str(), c.output.c_str(), a.header_pos, nullptr, 0), UZ_WRITE_ERROR);
        EXPECT_EQ(testkit::ReadFile(a.path), original);
        EXPECT_EQ(KindAt("soft.zip"), Kind::Link);
    }
    EXPECT_EQ(a.ExtractTo(a.dir / "out"), UZ_OK);
    EXPECT_EQ(testkit::ReadFile(a.dir / "out"), a.content);
}

// ------------------------------------------------------------------ drive letters

// A letter and ':' name a drive, which POSIX does not have: refused by every
// export alike, even where a file of that very name stands in the current
// directory, and nothing is made. A folder name (ending in a separator) on
// such a drive makes nothing and returns 0, as for a missing drive on Win32.
// A digit and ':' is no drive: such a name is a plain name here.
TEST(HostileNames, DriveLettersOnPosix) {
    const Archive a;
    InsideFolder inside(a.dir.path());
    const Bytes zip = testkit::ReadFile(a.path);
    for (const char *name : {"c:x.zip", "C:x.zip"}) testkit::WriteFile(name, zip);
    ASSERT_TRUE(fs::create_directory("C:"));  // what "C:\y.txt" would reach were "C:" no drive
    ASSERT_EQ(ISZIP("a.zip"), 1);

    for (const char *name : {"c:x.zip", "C:x.zip", "c:\\x.zip", "Z:/x.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ISZIP(name), 0);
        ZIPDIRENTRY record{};
        EXPECT_EQ(GETFIRSTINZIP(name, &record), DIR_OPEN_FAILED);
        EXPECT_EQ(UNZIPFILE(name, "out", a.header_pos, nullptr, 0), UZ_READ_ERROR);
        EXPECT_EQ(KindAt("out"), Kind::Missing);
    }

    struct OutputCase {
        const char *output;
        int result;
        const char *made;  // what the call made in the current directory, or null
    };
    const OutputCase cases[] = {
        {"C:x.txt", UZ_WRITE_ERROR, nullptr},
        {"c:y.txt", UZ_WRITE_ERROR, nullptr},
        {"C:\\y.txt", UZ_WRITE_ERROR, nullptr},
        {"C:/y.txt", UZ_WRITE_ERROR, nullptr},
        {"q:\\d\\y.txt", UZ_WRITE_ERROR, nullptr},
        {"q:d/y.txt", UZ_WRITE_ERROR, nullptr},
        {"c:", UZ_WRITE_ERROR, nullptr},
        {"C:\\d\\", UZ_OK, nullptr},
        {"q:\\d\\", UZ_OK, nullptr},
        {"1:x.txt", UZ_OK, "1:x.txt"},
    };
    for (const OutputCase &c : cases) {
        SCOPED_TRACE(c.output);
        const std::vector<std::string> before = [] {
            std::vector<std::string> names;
            for (const auto &e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        }();
        EXPECT_EQ(UNZIPFILE("a.zip", c.output, a.header_pos, nullptr, 0), c.result);
        std::vector<std::string> after;
        for (const auto &e : fs::directory_iterator(".")) after.push_back(e.path().filename().string());
        std::sort(after.begin(), after.end());
        std::vector<std::string> expected = before;
        if (c.made != nullptr) {
            expected.push_back(c.made);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(testkit::ReadFile(c.made), a.content);
            fs::remove(c.made);
        }
        EXPECT_EQ(after, expected);
        EXPECT_TRUE(fs::is_empty("C:"));
    }
    // The files of those names in the current directory are untouched.
    for (const char *name : {"c:x.zip", "C:x.zip"}) EXPECT_EQ(testkit::ReadFile(name), zip) << name;
}

}  // namespace

#endif  // _WIN32
