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

// A caller's name in the form the system takes: '\' becomes '/'.
class SystemName {
public:
    explicit SystemName(const char *name) noexcept {
        size_t n = name ? std::strlen(name) : 0;
        if (n >= sizeof(buf_)) return;
        for (size_t i = 0; i < n; ++i) buf_[i] = name[i] == '\\' ? '/' : name[i];
        buf_[n] = '\0';
        ok_ = true;
    }
    bool ok() const noexcept { return ok_; }
    const char *c_str() const noexcept { return buf_; }

private:
    char buf_[PATH_MAX];
    bool ok_ = false;
};

int Fd(intptr_t handle) noexcept { return static_cast<int>(handle); }

}  // namespace

File File::OpenRead(const char *name) noexcept {
    SystemName sys(name);
    File file;
    if (!sys.ok()) return file;
    int fd;
    do {
        fd = ::open(sys.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        struct stat st;
        // A directory opens for reading on POSIX but is no file here.
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return file;
        }
        file.handle_ = fd;
    }
    return file;
}

File File::Create(const char *name, CreateStatus *status) noexcept {
    SystemName sys(name);
    File file;
    *status = CreateStatus::Failed;
    if (!sys.ok()) return file;
    // A file without any write permission is read-only, as on DOS: not replaced
    // even by a caller whom the system would let write it.
    struct stat st;
    if (::stat(sys.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return file;
    int fd;
    do {
        fd = ::open(sys.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) *status = CreateStatus::PathNotFound;
        return file;
    }
    file.handle_ = fd;
    *status = CreateStatus::Created;
    return file;
}

IoCount File::Read(void *buffer, uint32_t count) noexcept {
    if (!IsOpen()) return {0, false};
    auto *p = static_cast<unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(Fd(handle_), p + done, count - done);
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
        ssize_t n = ::write(Fd(handle_), p + done, count - done);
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
    return ::lseek(Fd(handle_), static_cast<off_t>(position), SEEK_SET) != static_cast<off_t>(-1);
}

bool File::Size(uint64_t *size) const noexcept {
    struct stat st;
    if (!IsOpen() || ::fstat(Fd(handle_), &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool File::Close() noexcept {
    if (!IsOpen()) return true;
    int rc = ::close(Fd(handle_));
    handle_ = kClosed;
    return rc == 0;
}

bool RemoveFile(const char *name) noexcept {
    SystemName sys(name);
    return sys.ok() && ::unlink(sys.c_str()) == 0;
}

bool SetFileDosTime(const char *name, uint32_t dos_date_time) noexcept {
    SystemName sys(name);
    if (!sys.ok()) return false;
    uint32_t time = dos_date_time & 0xFFFF, date = dos_date_time >> 16;
    std::tm tm{};
    tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>(date & 0x1F);
    tm.tm_hour = static_cast<int>(time >> 11);
    tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
    tm.tm_isdst = -1;  // DOS times are local times; let the zone decide
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = t;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, sys.c_str(), times, 0) == 0;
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

bool DriveExists(char) noexcept { return false; }

char PathSeparator() noexcept { return '/'; }

}  // namespace torvask::platform
