// POSIX files for the engine: names go to the system as bytes, with '\' taken
// as a path separator; errno is mapped to the few DOS outcomes the engine tests.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvask::platform {
namespace {

// A caller's name in the form the system takes: '\' becomes '/'. A name that
// starts with a letter and ':' names a drive, and POSIX has none: it is
// refused here, so that every export treats it alike (no "C:x.txt" in the
// current directory, no "c:x.zip" opened from it).
class SystemName {
public:
    explicit SystemName(const char *name) noexcept {
        size_t n = name ? std::strlen(name) : 0;
        if (n >= sizeof(Buf) || NamesDrive(name, n)) return;
        for (size_t i = 0; i < n; ++i) Buf[i] = name[i] == '\\' ? '/' : name[i];
        Buf[n] = '\0';
        Valid = true;
    }
    bool ok() const noexcept { return Valid; }
    const char *c_str() const noexcept { return Buf; }

private:
    static bool NamesDrive(const char *name, size_t n) noexcept {
        const char c = n >= 2 ? name[0] : '\0';
        return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':';
    }

    char Buf[PATH_MAX];
    bool Valid = false;
};

int Fd(intptr_t handle) noexcept { return static_cast<int>(handle); }

// Whether a status describes the file of device `volume` and inode `index`.
bool SameFile(const struct stat &st, uint64_t volume, uint64_t index) noexcept {
    return static_cast<uint64_t>(st.st_dev) == volume && static_cast<uint64_t>(st.st_ino) == index;
}

// The DOS date (high word) and time (low word), read as local time.
bool DosTimeToTimespec(uint32_t dos_date_time, struct timespec *t) noexcept {
    const uint32_t time = dos_date_time & 0xFFFF, date = dos_date_time >> 16;
    std::tm tm{};
    tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>(date & 0x1F);
    tm.tm_hour = static_cast<int>(time >> 11);
    tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
    tm.tm_isdst = -1;  // DOS times are local times; let the zone decide
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1)) return false;
    t->tv_sec = seconds;
    t->tv_nsec = 0;
    return true;
}

// Opens with O_NONBLOCK, so that a FIFO without a writer (or reader) cannot
// hold the call, and fills `st` from the open file. The flag is cleared again
// for anything but a regular file, on which it has no effect: extracting many
// small files makes these calls count.
int OpenNonBlocking(const char *name, int flags, mode_t mode, struct stat *st) noexcept {
    int fd;
    do {
        fd = ::open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fd;
    if (::fstat(fd, st) != 0) {
        ::close(fd);
        errno = EIO;
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        int fl = ::fcntl(fd, F_GETFL);
        if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
}

}  // namespace

File File::OpenRead(const char *name) noexcept {
    SystemName sys(name);
    File file;
    if (!sys.ok()) return file;
    // Asked before the open, so that a device is never opened at all (opening
    // one may act on it); asked again of the open file, as the name may have
    // changed in between.
    struct stat st;
    if (::stat(sys.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return file;
    int fd = OpenNonBlocking(sys.c_str(), O_RDONLY, 0, &st);
    if (fd < 0) return file;
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return file;
    }
    file.Native = fd;
    file.Disk = true;
    file.Volume = static_cast<uint64_t>(st.st_dev);
    file.Index = static_cast<uint64_t>(st.st_ino);
    file.KnownSize = static_cast<uint64_t>(st.st_size);
    return file;
}

File File::Create(const char *name, CreateStatus *status, const File *keep) noexcept {
    SystemName sys(name);
    File file;
    *status = CreateStatus::Failed;
    if (!sys.ok()) return file;
    // The file kept is known by the identity its open found.
    const bool keeping = keep != nullptr && keep->IsOpen();
    const auto is_kept = [&](const struct stat &st) noexcept {
        return keeping && SameFile(st, keep->Volume, keep->Index);
    };

    // Opened without O_TRUNC: whether the file may be replaced is decided on
    // the file that the open found, and only then is it emptied. O_NOFOLLOW
    // makes a symbolic link at the name fail the open; the link is then
    // removed and a new file made in its place (only the last level: folders
    // on the way are followed). A file with other hard links is removed the
    // same way, so that emptying or erasing it never reaches the other
    // names. A few rounds, in case the name keeps changing.
    for (int round = 0; round < 4; ++round) {
        struct stat st;
        int fd = OpenNonBlocking(sys.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0666, &st);
        if (fd < 0) {
            const int error = errno;
            struct stat link;
            if (error == ELOOP && ::lstat(sys.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
                // A link to the file kept is refused like the file itself.
                struct stat target;
                if (keeping && ::stat(sys.c_str(), &target) == 0 && is_kept(target)) return file;
                if (::unlink(sys.c_str()) != 0) return file;
                continue;
            }
            // Anything else fails the creation: ENXIO, for one, when a FIFO
            // that nobody reads or a socket stands at the name.
            if (error == ENOENT || error == ENOTDIR) *status = CreateStatus::PathNotFound;
            return file;
        }

        bool take = !is_kept(st);
        if (take && S_ISREG(st.st_mode)) {
            // A file without any write permission is read-only, as on DOS: not
            // replaced even by a caller whom the system would let write it.
            if ((st.st_mode & 0222) == 0) {
                take = false;
            } else if (st.st_nlink > 1) {
                ::close(fd);
                if (::unlink(sys.c_str()) != 0) return file;
                continue;
            } else {
                // A file just made is empty already.
                take = st.st_size == 0 || ::ftruncate(fd, 0) == 0;
            }
        } else if (take) {
            // A device is written as it is; a FIFO (with a reader) is refused.
            take = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
        }
        if (!take) {
            ::close(fd);
            return file;
        }
        file.Native = fd;
        file.Disk = S_ISREG(st.st_mode);
        file.Volume = static_cast<uint64_t>(st.st_dev);
        file.Index = static_cast<uint64_t>(st.st_ino);
        *status = CreateStatus::Created;
        return file;
    }
    return file;
}

IoCount File::Read(void *buffer, uint32_t count) noexcept {
    if (!IsOpen()) return {0, false};
    auto *p = static_cast<unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(Fd(Native), p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {done, false};
        }
        if (n == 0) break;  // end of file
        done += static_cast<uint32_t>(n);
    }
    return {done, true};
}

IoCount File::Write(const void *buffer, uint32_t count) noexcept {
    if (!IsOpen()) return {0, false};
    auto *p = static_cast<const unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(Fd(Native), p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {done, false};
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return {done, true};
}

bool File::Seek(uint64_t position) noexcept {
    if (!IsOpen() || position > static_cast<uint64_t>(LLONG_MAX)) return false;
    return ::lseek(Fd(Native), static_cast<off_t>(position), SEEK_SET) != static_cast<off_t>(-1);
}

bool File::Size(uint64_t *size) const noexcept {
    struct stat st;
    if (!IsOpen() || ::fstat(Fd(Native), &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool File::Reaches(uint64_t position) noexcept {
    if (position <= KnownSize) return true;
    // The archive may have grown since it was opened: asked again only now.
    uint64_t size;
    if (!Size(&size)) return false;
    KnownSize = size;
    return position <= KnownSize;
}

bool File::SetDosTime(uint32_t dos_date_time) noexcept {
    struct timespec times[2];
    if (!IsOpen() || !Disk || !DosTimeToTimespec(dos_date_time, &times[0])) return false;
    times[1] = times[0];
    return ::futimens(Fd(Native), times) == 0;
}

void File::Discard(const char *name) noexcept {
    if (IsOpen() && Disk) {
        // Emptied first: when the name cannot be removed (a folder its owner
        // cannot write), no rejected byte stays under it. Removed only while
        // the name still names this file: a file renamed or linked onto the
        // name meanwhile is not this call's to remove.
        (void)::ftruncate(Fd(Native), 0);
        SystemName sys(name);
        struct stat st;
        if (sys.ok() && ::lstat(sys.c_str(), &st) == 0 && SameFile(st, Volume, Index)) (void)::unlink(sys.c_str());
    }
    Close();
}

bool File::Close() noexcept {
    if (!IsOpen()) return true;
    int rc = ::close(Fd(Native));
    Native = CLOSED;
    return rc == 0;
}

bool MakeDirectory(const char *name) noexcept {
    SystemName sys(name);
    return sys.ok() && ::mkdir(sys.c_str(), 0777) == 0;
}

bool IsDirectory(const char *name) noexcept {
    SystemName sys(name);
    struct stat st;
    return sys.ok() && ::stat(sys.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names are bytes here: every byte is a character, and "\\" is the root.
const char *NextChar(const char *p) noexcept { return *p != '\0' ? p + 1 : p; }

size_t NamespaceRoot(const char *) noexcept { return 0; }

bool DriveExists(char) noexcept { return false; }

char PathSeparator() noexcept { return '/'; }

}  // namespace torvask::platform
