// Win32 files for the engine: kernel32's ANSI file calls. A caller's names are
// in the Windows (ANSI) set; when the host has switched the file calls to the
// OEM set, they are converted first, as the file system then expects, and
// refused when the OEM set cannot spell them exactly.
#include "platform/platform.h"

#include <windows.h>

#include <cstring>

namespace torvask::platform {
namespace {

// A caller's name in the set the file calls take. Composed paths (a directory
// level below a drive root) may be longer than a caller's name; MAX_PATH holds
// both.
class SystemName {
public:
    explicit SystemName(const char *name) noexcept {
        size_t n = name ? std::strlen(name) : 0;
        if (n == 0 || n >= sizeof(Buf)) return;
        if (!AreFileApisANSI()) {
            Valid = ToOem(name);
            return;
        }
        std::memcpy(Buf, name, n + 1);
        Valid = true;
    }
    bool ok() const noexcept { return Valid; }
    const char *c_str() const noexcept { return Buf; }

private:
    // Exact conversions only. A best-fit mapping gives another name: the
    // ellipsis becomes '.', so "\x85\x85\\x" would climb a level, and 'A'
    // with a tilde becomes 'A', replacing a file the caller did not name.
    bool ToOem(const char *name) noexcept {
        wchar_t wide[MAX_PATH];
        if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, MAX_PATH) == 0) return false;
        // UTF-8 spells every character, and takes neither the flag nor the check.
        const bool utf8 = GetOEMCP() == CP_UTF8;
        BOOL lossy = FALSE;
        return WideCharToMultiByte(CP_OEMCP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, -1, Buf, sizeof Buf, nullptr,
                                   utf8 ? nullptr : &lossy) != 0 &&
               !lossy;
    }

    char Buf[MAX_PATH];
    bool Valid = false;
};

bool IsLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

HANDLE Handle(intptr_t handle) noexcept { return reinterpret_cast<HANDLE>(handle); }

// What a failed creation means for the driver. ERROR_PATH_NOT_FOUND is DOS
// error 3. A level of the path that is an existing file gives ERROR_DIRECTORY
// on some systems: the path does not exist as a path either, and the walk then
// stops at that level, as it must.
CreateStatus CreationFailure(DWORD error) noexcept {
    switch (error) {
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY:
            return CreateStatus::PathNotFound;
        default:
            return CreateStatus::Failed;
    }
}

// What the file at `name` is, asked with no access rights, which any file
// grants whoever else holds it open. False when nothing stands there that
// can be asked (no file, a device).
bool QueryName(const char *name, BY_HANDLE_FILE_INFORMATION *info) noexcept {
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return known;
}

// Whether two descriptions are of one file: the same volume serial number and
// file index, whatever the spelling (case, '/', "." levels, short names) or
// hard link.
bool SameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b) noexcept {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The entry's local time as a file time, converted with the rules of the zone
// in force on its own date and year, not with today's offset: a summer entry
// extracted in winter must not be an hour late.
bool DosTimeToFileTime(uint32_t dos_date_time, FILETIME *utc) noexcept {
    FILETIME local_file_time;
    SYSTEMTIME local, universal;
    if (!DosDateTimeToFileTime(static_cast<WORD>(dos_date_time >> 16), static_cast<WORD>(dos_date_time & 0xFFFF),
                               &local_file_time) ||
        !FileTimeToSystemTime(&local_file_time, &local))
        return false;
    TIME_ZONE_INFORMATION zone;
    const TIME_ZONE_INFORMATION *rules = GetTimeZoneInformationForYear(local.wYear, nullptr, &zone) ? &zone : nullptr;
    return TzSpecificLocalTimeToSystemTime(rules, &local, &universal) && SystemTimeToFileTime(&universal, utc);
}

}  // namespace

File File::OpenRead(const char *name) noexcept {
    SystemName sys(name);
    File file;
    if (!sys.ok()) return file;
    // Others may read and write meanwhile, as with DOS's compatibility mode.
    HANDLE h = CreateFileA(sys.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return file;
    // Archives are disk files. A device or a pipe is refused before the first
    // read, which could wait for ever (an idle serial line, a silent pipe).
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return file;
    }
    file.Native = reinterpret_cast<intptr_t>(h);
    file.Disk = true;
    return file;
}

File File::Create(const char *name, CreateStatus *status, const File *keep) noexcept {
    SystemName sys(name);
    File file;
    *status = CreateStatus::Failed;
    if (!sys.ok()) return file;
    // CREATE_ALWAYS empties the file at once, so what stands at the name is
    // looked at first: the file kept is refused, and so is a read-only file
    // (Windows refuses it by itself; Wine run by root would not, as the host
    // file system lets root write anyway). A file with other hard links is
    // removed, and a new one made in its place, so that the other names keep
    // their contents; when it cannot be removed (held open elsewhere), it is
    // refused rather than emptied under them.
    BY_HANDLE_FILE_INFORMATION found;
    if (QueryName(sys.c_str(), &found)) {
        BY_HANDLE_FILE_INFORMATION kept;
        if (keep != nullptr && keep->IsOpen() && GetFileInformationByHandle(Handle(keep->Native), &kept) &&
            SameFile(found, kept))
            return file;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return file;
            if (found.nNumberOfLinks > 1 && !DeleteFileA(sys.c_str())) return file;
        }
    }
    // CREATE_ALWAYS replaces an existing file and refuses a read-only one or a
    // directory, as DOS's create does.
    HANDLE h = CreateFileA(sys.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *status = CreationFailure(GetLastError());
        return file;
    }
    // A pipe is refused, as a FIFO is on POSIX; a character device (NUL) is written.
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_PIPE) {
        CloseHandle(h);
        return file;
    }
    file.Native = reinterpret_cast<intptr_t>(h);
    file.Disk = type == FILE_TYPE_DISK;
    *status = CreateStatus::Created;
    return file;
}

IoCount File::Read(void *buffer, uint32_t count) noexcept {
    if (!IsOpen()) return {0, false};
    auto *p = static_cast<unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!ReadFile(Handle(Native), p + done, count - done, &n, nullptr)) return {done, false};
        if (n == 0) break;  // end of file
        done += n;
    }
    return {done, true};
}

IoCount File::Write(const void *buffer, uint32_t count) noexcept {
    if (!IsOpen()) return {0, false};
    auto *p = static_cast<const unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(Handle(Native), p + done, count - done, &n, nullptr)) return {done, false};
        if (n == 0) break;
        done += n;
    }
    return {done, true};
}

bool File::Seek(uint64_t position) noexcept {
    if (!IsOpen() || position > static_cast<uint64_t>(INT64_MAX)) return false;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(Handle(Native), to, nullptr, FILE_BEGIN) != 0;
}

bool File::Size(uint64_t *size) const noexcept {
    LARGE_INTEGER n;
    if (!IsOpen() || !GetFileSizeEx(Handle(Native), &n)) return false;
    *size = static_cast<uint64_t>(n.QuadPart);
    return true;
}

bool File::Reaches(uint64_t position) noexcept {
    uint64_t size;
    return Size(&size) && position <= size;
}

bool File::SetDosTime(uint32_t dos_date_time) noexcept {
    FILETIME utc;
    if (!IsOpen() || !Disk || !DosTimeToFileTime(dos_date_time, &utc)) return false;
    return SetFileTime(Handle(Native), nullptr, nullptr, &utc) != 0;  // the last-write time, as DOS keeps it
}

void File::Discard(const char *name) noexcept {
    if (!IsOpen() || !Disk) {
        Close();
        return;
    }
    // Emptied first: when the name cannot be deleted (another program holds
    // the file open without sharing its deletion), no rejected byte stays
    // under it. Deleted only while the name still names this file.
    BY_HANDLE_FILE_INFORMATION mine, now;
    const bool known = GetFileInformationByHandle(Handle(Native), &mine) != 0;
    LARGE_INTEGER start{};
    if (SetFilePointerEx(Handle(Native), start, nullptr, FILE_BEGIN)) (void)SetEndOfFile(Handle(Native));
    Close();
    SystemName sys(name);
    if (known && sys.ok() && QueryName(sys.c_str(), &now) && SameFile(mine, now)) (void)DeleteFileA(sys.c_str());
}

bool File::Close() noexcept {
    if (!IsOpen()) return true;
    BOOL ok = CloseHandle(Handle(Native));
    Native = CLOSED;
    return ok != 0;
}

bool MakeDirectory(const char *name) noexcept {
    SystemName sys(name);
    return sys.ok() && CreateDirectoryA(sys.c_str(), nullptr) != 0;
}

bool IsDirectory(const char *name) noexcept {
    SystemName sys(name);
    if (!sys.ok()) return false;
    DWORD attributes = GetFileAttributesA(sys.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

const char *NextChar(const char *p) noexcept {
    if (*p == '\0') return p;
    return IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] != '\0' ? p + 2 : p + 1;
}

size_t NamespaceRoot(const char *name) noexcept {
    if (name[0] != '\\' || name[1] != '\\') return 0;
    const char *p = name + 2;
    if ((p[0] == '?' || p[0] == '.') && p[1] == '\\') {
        p += 2;
        if (IsLetter(p[0]) && p[1] == ':' && p[2] == '\\') return static_cast<size_t>(p + 3 - name);
        // "\\?\UNC\" spells a share in the device namespace; anything else
        // there is a device, not a folder.
        if ((p[0] | 0x20) != 'u' || (p[1] | 0x20) != 'n' || (p[2] | 0x20) != 'c' || p[3] != '\\')
            return NO_WALKABLE_ROOT;
        p += 4;
    }
    // The server, then the share: each a non-empty level ended by a separator.
    for (int level = 0; level < 2; ++level) {
        const char *start = p;
        while (*p != '\0' && *p != '\\') p = NextChar(p);
        if (p == start || *p != '\\') return NO_WALKABLE_ROOT;
        ++p;
    }
    return static_cast<size_t>(p - name);
}

bool DriveExists(char drive) noexcept {
    char upper = (drive >= 'a' && drive <= 'z') ? static_cast<char>(drive - 'a' + 'A') : drive;
    if (upper < 'A' || upper > 'Z') return false;
    return (GetLogicalDrives() >> (upper - 'A') & 1) != 0;
}

char PathSeparator() noexcept { return '\\'; }

}  // namespace torvask::platform
