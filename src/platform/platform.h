// The engine's only door to the operating system: files, the window calls of an
// extraction (message pump, progress notice, cancel key) and the clock.
// Two implementations: platform/posix and platform/win32, chosen by the build.
// Internal header, not API.
#ifndef TORVASK_PLATFORM_PLATFORM_H
#define TORVASK_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace torvask::platform {

// ---------------------------------------------------------------- names

// Names that callers pass hold 1 to 79 characters. Longer and empty names are
// refused, never cut: a cut output name could replace a different file.
constexpr size_t MAX_NAME_LENGTH = 79;

inline bool NameFits(const char *name) noexcept {
    if (name == nullptr || name[0] == '\0') return false;
    for (size_t i = 1; i <= MAX_NAME_LENGTH; ++i)
        if (name[i] == '\0') return true;
    return false;
}

// Names are in the host's ANSI set, which may be a double-byte one (code
// pages 932, 936, 949, 950): a lead byte and its trail byte form one
// character, and a trail byte may equal '\'. Every scan of a name for a
// separator steps from character to character with NextChar.

// The character after the one that starts at `p`; `p` itself at the
// terminating zero. One byte on POSIX, where names are plain bytes.
const char *NextChar(const char *p) noexcept;

inline bool IsSeparator(char c) noexcept { return c == '\\' || c == '/'; }

// Where the last character of `name` starts; null for an empty name.
inline const char *LastChar(const char *name) noexcept {
    const char *last = nullptr;
    for (const char *p = name; *p != '\0'; p = NextChar(p)) last = p;
    return last;
}

// A name that begins with two separators names, on Win32, a root that the
// output path walk cannot make and must start behind: a network share
// "\\server\share\" or a drive in the device namespace ("\\?\X:\",
// "\\.\X:\", "\\?\UNC\server\share\"). NamespaceRoot gives the length of
// that root, its last separator included, for a name whose separators are all
// '\'. 0 when the name has no such root (always on POSIX, where a leading
// "\\" is the root like "\"); NO_WALKABLE_ROOT when it begins with two
// separators but names neither a share nor a drive (a device, a share
// without a name): nothing of it may be made elsewhere.
constexpr size_t NO_WALKABLE_ROOT = static_cast<size_t>(-1);
size_t NamespaceRoot(const char *name) noexcept;

// ---------------------------------------------------------------- files

// Bytes that a read or write moved, and whether the system reported no error.
// The status belongs to this one operation: nothing stays pending.
struct IoCount {
    uint32_t count;
    bool ok;
};

// How a creation failed. Only "path not found" (DOS error 3) makes the
// extraction driver create the missing directories and try again.
enum class CreateStatus {
    Created,
    PathNotFound,  // a directory on the way does not exist (or is no directory)
    Failed,        // anything else: access denied, a directory of that name, ...
};

// An open file; closes itself when it goes out of scope. It keeps what its
// open learnt of the file (its kind, its identity, an archive's size), so
// that later questions cost no further call.
class File {
public:
    File() noexcept = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    File(File &&other) noexcept { Take(other); }
    File &operator=(File &&other) noexcept {
        if (this != &other) {
            Close();
            Take(other);
        }
        return *this;
    }
    ~File() { Close(); }

    // Opens an existing disk file for reading only. Anything else (a FIFO, a
    // device, a socket, a directory) is refused, and the open never waits on
    // it: an archive that cannot be read to its end at once is no archive.
    static File OpenRead(const char *name) noexcept;
    // Creates a file for writing, replacing a file of that name, no attributes
    // set; without waiting on a FIFO, which is refused. An existing device is
    // opened as it is, to be written, never replaced. A file with other hard
    // links, and on POSIX a symbolic link, is replaced by a new file, so that
    // the other names keep their contents and nothing is written through a
    // link. When `keep` is an open file and `name` names that same file (by
    // any spelling or link), nothing is opened or changed and the status is
    // Failed.
    static File Create(const char *name, CreateStatus *status, const File *keep = nullptr) noexcept;

    bool IsOpen() const noexcept { return Native != CLOSED; }
    IoCount Read(void *buffer, uint32_t count) noexcept;
    IoCount Write(const void *buffer, uint32_t count) noexcept;
    bool Seek(uint64_t position) noexcept;        // from the start of the file
    bool Size(uint64_t *size) const noexcept;
    // Whether the file reaches `position`: its size is `position` or more.
    bool Reaches(uint64_t position) noexcept;
    // Gives an open disk file the DOS date (high word) and time (low word),
    // read as local time; anything else (a device) is left as it is.
    bool SetDosTime(uint32_t dos_date_time) noexcept;
    // Gives up a failed output: a disk file is emptied through this handle,
    // so that none of its bytes stay behind under any name, then closed, and
    // `name` is removed only while it still names this very file. Anything
    // else is only closed.
    void Discard(const char *name) noexcept;
    bool Close() noexcept;                          // false when closing reported an error

private:
    static constexpr intptr_t CLOSED = -1;

    void Take(File &other) noexcept {
        Native = other.Native;
        Disk = other.Disk;
        Volume = other.Volume;
        Index = other.Index;
        KnownSize = other.KnownSize;
        other.Native = CLOSED;
    }

    intptr_t Native = CLOSED;
    bool Disk = false;    // a disk file (POSIX: a regular file), as the open found it
    uint64_t Volume = 0;  // POSIX: device and inode, as the open found them
    uint64_t Index = 0;
    uint64_t KnownSize = 0;  // POSIX: an archive's size, as its open (or a later Reaches) found it
};

bool MakeDirectory(const char *name) noexcept;
bool IsDirectory(const char *name) noexcept;
// Whether drive letter `drive` exists; there are no drives on POSIX.
bool DriveExists(char drive) noexcept;
// Path separator that the file system takes, for composing names.
char PathSeparator() noexcept;

// ---------------------------------------------------------------- window calls

using Window = void *;  // HWND on Win32, a stand-in window on POSIX; null for none

// Milliseconds, wrapping at 2^32.
uint32_t TickCount() noexcept;

// The low 32 bits of a clock that never goes back and counts a million times
// a second or faster. Directory handles start from it when a load of the
// library makes its first walk, so that a later load of the library in the
// same process starts far from the handles that an earlier one issued.
uint32_t LoadStamp() noexcept;

// A quit request (WM_QUIT) that DeliverNextMessage took from the queue.
struct QuitRequest {
    bool taken = false;
    int exit_code = 0;
};

// PeekMessage(PM_REMOVE) on the calling thread's queue without a filter; the
// message, if any, is offered to `dialog` (IsDialogMessage) when that is not
// null, else translated and dispatched. A quit request is dispatched the same
// way and noted in `quit`. False when the queue was empty.
bool DeliverNextMessage(Window dialog, QuitRequest &quit) noexcept;

// PostQuitMessage: a quit request for the calling thread's queue.
void PostQuit(int exit_code) noexcept;

// SendMessage(window, WM_COMMAND, id, pointer to *percent): synchronous, so the
// receiver's answer stands in *percent when this returns.
void SendProgressNotice(Window window, uint16_t id, uint16_t *percent) noexcept;

// Whether the calling thread has the message queue that the pump empties,
// made now on its first use: false when there is no memory for it.
bool EnsureMessageQueue() noexcept;

// Bit 15 of GetAsyncKeyState: the key is down at this moment.
bool KeyIsDown(uint16_t virtual_key) noexcept;

}  // namespace torvask::platform

#endif
