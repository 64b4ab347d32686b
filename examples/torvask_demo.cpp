// torvask-demo: lists or extracts a ZIP archive through torvask, the way any
// caller uses the library: it loads the library at run time, binds the exports
// by name and uses nothing else of it (on POSIX also the stand-in window calls,
// which receive the progress notices there).
//
//   torvask-demo list ARCHIVE
//   torvask-demo extract ARCHIVE [DIR]
//
// extract refuses entry names that would land outside DIR, shows a progress
// bar on a terminal, and stops at Ctrl-C. Exit status: 0 when every entry was
// listed or extracted, 1 when some entry was refused or failed, 2 for a bad
// command line or an archive that cannot be read, 130 when interrupted.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "torvask.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include "torvask_posix.h"
#endif

namespace {

// ------------------------------------------------------------ the library

// Every export the program calls, bound by name. decltype keeps each pointer's
// type (and, on Windows, its stdcall convention) exactly as the header says.
struct Torvask {
    decltype(&GETUNZIPDLLVERSION) GetVersion = nullptr;
    decltype(&GETFIRSTINZIP) GetFirst = nullptr;
    decltype(&GETNEXTINZIP) GetNext = nullptr;
    decltype(&CLOSEZIPFILE) Close = nullptr;
    decltype(&UNZIPFILE) Unzip = nullptr;
#ifndef _WIN32
    decltype(&TvCreateWindow) MakeWindow = nullptr;
    decltype(&TvDestroyWindow) DropWindow = nullptr;
#endif
};

// Binds every export through `find` (name to address, null when missing).
template <typename Find>
bool BindExports(Torvask &api, const char *library, Find find) {
    bool ok = true;
    auto bind = [&](auto &slot, const char *name) {
        void (*p)() = find(name);
        if (p == nullptr) {
            std::fprintf(stderr, "torvask-demo: %s has no export %s\n", library, name);
            ok = false;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
    bind(api.GetVersion, "GETUNZIPDLLVERSION");
    bind(api.GetFirst, "GETFIRSTINZIP");
    bind(api.GetNext, "GETNEXTINZIP");
    bind(api.Close, "CLOSEZIPFILE");
    bind(api.Unzip, "UNZIPFILE");
#ifndef _WIN32
    bind(api.MakeWindow, "TvCreateWindow");
    bind(api.DropWindow, "TvDestroyWindow");
#endif
    return ok;
}

#ifdef _WIN32

bool LoadTorvask(Torvask &api) {
    // The folder of the program is searched first.
    HMODULE lib = LoadLibraryA("torvask.dll");
    if (lib == nullptr) {
        std::fprintf(stderr, "torvask-demo: cannot load torvask.dll (error %lu)\n", GetLastError());
        return false;
    }
    return BindExports(api, "torvask.dll",
                       [lib](const char *name) { return reinterpret_cast<void (*)()>(GetProcAddress(lib, name)); });
}

#else

// libtorvask.so beside the program, else wherever the loader finds it.
void *OpenLibrary() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, static_cast<size_t>(n));
        path.erase(path.find_last_of('/') + 1);
        if (void *lib = dlopen((path + "libtorvask.so").c_str(), RTLD_NOW)) return lib;
    }
    return dlopen("libtorvask.so", RTLD_NOW);
}

bool LoadTorvask(Torvask &api) {
    void *lib = OpenLibrary();
    if (lib == nullptr) {
        std::fprintf(stderr, "torvask-demo: cannot load libtorvask.so: %s\n", dlerror());
        return false;
    }
    return BindExports(api, "libtorvask.so",
                       [lib](const char *name) { return reinterpret_cast<void (*)()>(dlsym(lib, name)); });
}

#endif

// ------------------------------------------------------------ names and codes

const char *MethodName(uint16_t method) {
    switch (method) {
        case 0: return "stored";
        case 1: return "shrunk";
        case 2: case 3: case 4: case 5: return "reduced";
        case 6: return "imploded";
        case 8: return "deflated";
        case 9: return "deflat64";
        case 12: return "bzip2";
        case 14: return "lzma";
        default: return "unknown";
    }
}

const char *ResultName(int16_t code) {
    switch (code) {
        case UZ_BUSY: return "UZ_BUSY";
        case UZ_OK: return "UZ_OK";
        case UZ_CRC_ERROR: return "UZ_CRC_ERROR";
        case UZ_WRITE_ERROR: return "UZ_WRITE_ERROR";
        case UZ_READ_ERROR: return "UZ_READ_ERROR";
        case UZ_BAD_DATA: return "UZ_BAD_DATA";
        case UZ_CANCELLED: return "UZ_CANCELLED";
        case UZ_UNSUPPORTED: return "UZ_UNSUPPORTED";
        case UZ_ENCRYPTED: return "UZ_ENCRYPTED";
        default: return "unknown result";
    }
}

// A level that is "..", or that Windows would trim to dots alone (it drops
// trailing dots and spaces from names): made only of dots and spaces, with
// at least two dots.
bool IsParentLevel(const std::string &level) {
    size_t dots = 0;
    for (char c : level) {
        if (c == '.') ++dots;
        else if (c != ' ') return false;
    }
    return dots >= 2;
}

// Whether an entry name, written below the target folder, could reach outside
// it: an absolute name, a drive letter, or a ".." level anywhere.
bool LandsOutside(const std::string &name) {
    if (!name.empty() && (name[0] == '\\' || name[0] == '/')) return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("\\/", start);
        if (IsParentLevel(name.substr(start, end == std::string::npos ? std::string::npos : end - start)))
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// ------------------------------------------------------------ the walk

// The entry's name; the record holds at most 79 characters and a zero.
std::string NameOf(const ZIPDIRENTRY &e) {
    return std::string(e.EntryName, std::find(e.EntryName, e.EntryName + sizeof e.EntryName, '\0'));
}

// Every entry of the archive's directory, in order. False when the archive
// cannot be read; an archive without entries gives true and no entries.
bool ReadDirectory(const Torvask &api, const char *archive, std::vector<ZIPDIRENTRY> &entries) {
    ZIPDIRENTRY record;
    std::memset(&record, 0, sizeof record);
    int16_t rc = api.GetFirst(archive, &record);
    if (rc == DIR_OPEN_FAILED) {
        std::fprintf(stderr, "torvask-demo: %s: cannot be read as a ZIP archive\n", archive);
        return false;
    }
    while (rc == DIR_OK) {
        entries.push_back(record);
        rc = api.GetNext(&record);
    }
    api.Close(&record);  // already released at the end; harmless
    return true;
}

// ------------------------------------------------------------ list

int List(const Torvask &api, const char *archive) {
    std::vector<ZIPDIRENTRY> entries;
    if (!ReadDirectory(api, archive, entries)) return 2;

    const uint16_t version = api.GetVersion();
    std::printf("Archive: %s  (torvask %u.%u)\n", archive, version >> 8, version & 0xFF);
    std::printf("%10s %10s  %-8s  %-10s %-8s  %-4s  %s\n", "Length", "Packed", "Method", "Date", "Time", "Attr",
                "Name");
    uint64_t unpacked = 0, packed = 0;
    for (const ZIPDIRENTRY &e : entries) {
        unsigned time = e.DateTime & 0xFFFF, date = e.DateTime >> 16;
        std::printf("%10lu %10lu  %-8s  %04u-%02u-%02u %02u:%02u:%02u  0x%02X  %s\n",
                    static_cast<unsigned long>(e.UnpackedSize), static_cast<unsigned long>(e.PackedSize),
                    MethodName(e.Method), 1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11,
                    (time >> 5) & 0x3F, (time & 0x1F) * 2, e.DosAttributes, NameOf(e).c_str());
        unpacked += e.UnpackedSize;
        packed += e.PackedSize;
    }
    std::printf("%10llu %10llu  %zu %s\n", static_cast<unsigned long long>(unpacked),
                static_cast<unsigned long long>(packed), entries.size(), entries.size() == 1 ? "entry" : "entries");
    return 0;
}

// ------------------------------------------------------------ progress and cancel

constexpr uint16_t NOTIFY_ID = 1001;  // our command identifier in the progress notices
constexpr int BAR_WIDTH = 30;

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) { interrupted = true; }

struct ProgressBar {
    bool terminal = false;
    std::string name;   // the entry being extracted
    bool drawn = false;
    unsigned shown_percent = 0;

    void Draw(unsigned percent) {
        if (!terminal || (drawn && percent == shown_percent)) return;
        shown_percent = percent;
        std::string shown = name.size() > 40 ? "..." + name.substr(name.size() - 37) : name;
        int filled = static_cast<int>(percent * BAR_WIDTH / 100);
        std::fprintf(stderr, "\r  %-40s [%s%s] %3u%%", shown.c_str(), std::string(filled, '#').c_str(),
                     std::string(BAR_WIDTH - filled, '.').c_str(), percent);
        std::fflush(stderr);
        drawn = true;
    }
    void Erase() {
        if (!drawn) return;
        std::fprintf(stderr, "\r%*s\r", 2 + 40 + 2 + BAR_WIDTH + 6, "");
        std::fflush(stderr);
        drawn = false;
    }
};

ProgressBar bar;

// What the window does with a notice: draw the percentage, or answer with the
// cancel mark once Ctrl-C was pressed.
void OnNotice(uintptr_t id, uint16_t *percent) {
    if (id != NOTIFY_ID || percent == nullptr) return;
    if (interrupted) {
        *percent = TORVASK_PROGRESS_CANCEL;
        return;
    }
    bar.Draw(*percent <= 100 ? *percent : 100);
}

#ifdef _WIN32

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COMMAND) {
        OnNotice(LOWORD(wparam), reinterpret_cast<uint16_t *>(lparam));
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

// A message-only window: it receives the notices and is never shown.
class NoticeWindow {
public:
    explicit NoticeWindow(const Torvask &) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "torvask-demo-progress";
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                  nullptr);
    }
    ~NoticeWindow() {
        if (window_ != nullptr) DestroyWindow(window_);
    }
    NoticeWindow(const NoticeWindow &) = delete;
    NoticeWindow &operator=(const NoticeWindow &) = delete;
    void *handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
constexpr char SEPARATOR = '\\';

#else

extern "C" intptr_t WindowProc(void *, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == TORVASK_WM_COMMAND) OnNotice(wparam, reinterpret_cast<uint16_t *>(lparam));
    return 0;
}

// A stand-in window of the library's own: UNZIPFILE sends it the notices.
class NoticeWindow {
public:
    explicit NoticeWindow(const Torvask &api) : api_(api), window_(api.MakeWindow(WindowProc, 0)) {}
    ~NoticeWindow() {
        if (window_ != nullptr) api_.DropWindow(window_);
    }
    NoticeWindow(const NoticeWindow &) = delete;
    NoticeWindow &operator=(const NoticeWindow &) = delete;
    void *handle() const { return window_; }

private:
    const Torvask &api_;
    void *window_;
};

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
constexpr char SEPARATOR = '/';

#endif

// ------------------------------------------------------------ extract

int Extract(const Torvask &api, const char *archive, const std::string &folder) {
    std::vector<ZIPDIRENTRY> entries;
    if (!ReadDirectory(api, archive, entries)) return 2;

    NoticeWindow window(api);
    if (window.handle() == nullptr) std::fprintf(stderr, "torvask-demo: no progress window; going on without\n");
    bar.terminal = StderrIsTerminal();
    std::signal(SIGINT, OnInterrupt);

    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += SEPARATOR;
    std::printf("Extracting %s into %s\n", archive, folder.empty() ? "the current folder" : folder.c_str());

    size_t extracted = 0, refused = 0, failed = 0;
    bool cancelled = false;
    for (const ZIPDIRENTRY &e : entries) {
        if (interrupted) {
            cancelled = true;
            break;
        }
        const std::string name = NameOf(e);
        if (LandsOutside(name)) {
            std::fprintf(stderr, "  refused %s: the name leads outside the target folder\n", name.c_str());
            ++refused;
            continue;
        }
        // A name that ends in '\' is a directory entry: the library then makes
        // the folders only.
        const std::string output = prefix + name;
        bar.name = name;
        int16_t rc = api.Unzip(archive, output.c_str(), e.HeaderPos, window.handle(), NOTIFY_ID);
        bar.Erase();
        if (rc == UZ_OK) {
            std::printf("  %s\n", name.c_str());
            ++extracted;
        } else if (rc == UZ_CANCELLED) {
            std::printf("  stopped at %s\n", name.c_str());
            cancelled = true;
            break;
        } else {
            std::fprintf(stderr, "  failed  %s: %s (%d)%s\n", name.c_str(), ResultName(rc), rc,
                         rc == UZ_WRITE_ERROR && output.size() > 79 ? ", the output name is over 79 characters"
                                                                   : "");
            ++failed;
        }
    }
    std::signal(SIGINT, SIG_DFL);

    std::printf("%zu of %zu extracted", extracted, entries.size());
    if (refused) std::printf(", %zu refused", refused);
    if (failed) std::printf(", %zu failed", failed);
    if (cancelled) std::printf(", interrupted");
    std::printf("\n");
    if (cancelled) return 130;
    return extracted == entries.size() ? 0 : 1;
}

// Asked for (--help): standard output and success; a wrong call: standard
// error and status 2.
int Usage(bool asked) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: torvask-demo list ARCHIVE\n"
                 "       torvask-demo extract ARCHIVE [DIR]\n"
                 "       torvask-demo --help\n");
    return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return Usage(true);
    if (argc < 3) return Usage(false);
    const std::string command = argv[1];
    if (!(command == "list" && argc == 3) && !(command == "extract" && (argc == 3 || argc == 4))) return Usage(false);

    Torvask api;
    if (!LoadTorvask(api)) return 2;
    if (command == "list") return List(api, argv[2]);
    return Extract(api, argv[2], argc == 4 ? argv[3] : "");
}
