// Extraction through torvask.dll on real windows: progress notices and their
// cancel answers, the cancel key, a call from inside a notice, the message
// pump with a plain window and with a dialog, a quit request kept for the
// caller, drive-letter names for the output path, the archive refused as its
// own output, names for OEM file calls, the time stamp and deflated entries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testkit.h"
#include "torvask_dll.h"

namespace {

using testkit::Bytes;

constexpr uint16_t kNoticeId = 0x4321;

// What one window saw during an extraction: the percentages of the notices,
// in order, and every other message sent or dispatched to it.
struct Receiver {
    std::vector<uint16_t> notices;
    std::vector<UINT> messages;
    std::vector<WPARAM> commands;  // WM_COMMAND identifiers other than the notices'
    // Called with each notice's word, which it may overwrite, and its index.
    std::function<void(uint16_t &percent, size_t index)> answer;
    // Called with each other message that the window takes.
    std::function<void(UINT message)> on_message;

    bool Take(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_COMMAND && wparam == kNoticeId) {
            auto *word = reinterpret_cast<uint16_t *>(lparam);
            notices.push_back(*word);
            if (answer) answer(*word, notices.size() - 1);
            return true;
        }
        if (message == WM_COMMAND) commands.push_back(wparam);
        if (message == WM_COMMAND || message == WM_KEYDOWN || message == WM_CHAR || message >= WM_USER) {
            messages.push_back(message);
            if (on_message) on_message(message);
            return true;
        }
        return false;
    }
};

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto *r = reinterpret_cast<Receiver *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (r != nullptr && r->Take(message, wparam, lparam)) return 0;
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(hwnd, DWLP_USER, lparam);
        return TRUE;
    }
    auto *r = reinterpret_cast<Receiver *>(GetWindowLongPtrA(hwnd, DWLP_USER));
    return r != nullptr && r->Take(message, wparam, lparam) ? TRUE : FALSE;
}

// The window that receives the notices, destroyed with the object: a
// top-level window of its own class (the Windows lane runs under a virtual
// display; without one Wine makes message-only windows alone, which receive
// notices just the same), or a modeless dialog without controls made from a
// template in memory (none without a display).
class NoticeWindow {
public:
    enum Kind { Plain, Dialog };

    NoticeWindow(Receiver *receiver, Kind kind = Plain) {
        hwnd_ = kind == Dialog ? MakeDialog(receiver) : MakePlain();
        if (hwnd_ != nullptr && kind == Plain)
            SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(receiver));
    }
    ~NoticeWindow() {
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    }
    NoticeWindow(const NoticeWindow &) = delete;
    NoticeWindow &operator=(const NoticeWindow &) = delete;
    HWND hwnd() const { return hwnd_; }

private:
    static HWND MakePlain() {
        static const ATOM cls = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = WindowProc;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = "TorvaskTestReceiver";
            return RegisterClassA(&wc);
        }();
        const char *name = reinterpret_cast<const char *>(static_cast<uintptr_t>(cls));
        HWND hwnd = CreateWindowExA(0, name, "torvask", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
        if (hwnd != nullptr) return hwnd;
        static bool told = false;
        if (!told) std::printf("no display: notices go to message-only windows\n");
        told = true;
        return CreateWindowExA(0, name, "torvask", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr),
                               nullptr);
    }

    static HWND MakeDialog(Receiver *receiver) {
        struct alignas(4) Template {
            DLGTEMPLATE head;
            WORD menu, cls, title;
        } t{};
        t.head.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
        t.head.cx = 100;
        t.head.cy = 50;
        return CreateDialogIndirectParamA(GetModuleHandleA(nullptr), &t.head, nullptr, DialogProc,
                                          reinterpret_cast<LPARAM>(receiver));
    }

    HWND hwnd_ = nullptr;
};

// A one-entry archive written to a temporary folder.
struct Archive {
    testkit::TempDir dir;
    std::string path;
    testkit::ZipLayout zip;

    explicit Archive(const testkit::ZipEntry &entry) : path(dir / "in.zip"), zip(testkit::BuildZip({entry})) {
        testkit::WriteFile(path, zip.bytes);
    }
    std::string Out(const std::string &name = "out.bin") const { return dir / name; }
    int16_t Unzip(const std::string &output, HWND window, uint16_t notify = kNoticeId) const {
        return dll::Library().UNZIPFILE(path.c_str(), output.c_str(), zip.header_pos[0], window, notify);
    }
};

class DllExtract : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dll::Library().complete()) << "torvask.dll not loaded"; }
};

TEST_F(DllExtract, StoredEntriesNotifyAtEachChunkThenOnceMore) {
    struct Case {
        size_t size;
        std::vector<uint16_t> notices;
    } const cases[] = {
        {40000, {81, 100, 100}},
        {32769, {99, 100, 100}},
        {32768, {100, 100}},
        {0, {100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes content = testkit::RandomBytes(c.size, c.size);
        Archive a(testkit::Stored("f.bin", content));
        Receiver r;
        NoticeWindow w(&r);
        ASSERT_NE(w.hwnd(), nullptr);
        EXPECT_EQ(a.Unzip(a.Out(), w.hwnd()), UZ_OK);
        EXPECT_EQ(r.notices, c.notices);
        EXPECT_EQ(testkit::ReadFile(a.Out()), content);
    }
}

TEST_F(DllExtract, AnswersToNotices) {
    struct Case {
        const char *what;
        uint16_t answer;
        size_t at;  // index of the notice that gets the answer
        int16_t result;
        std::vector<uint16_t> notices;
    } const cases[] = {
        {"cancel at the first chunk", TORVASK_PROGRESS_CANCEL, 0, UZ_CANCELLED, {81}},
        {"cancel after the last chunk", TORVASK_PROGRESS_CANCEL, 1, UZ_CANCELLED, {81, 100}},
        {"cancel into the final notice", TORVASK_PROGRESS_CANCEL, 2, UZ_OK, {81, 100, 100}},
        {"zero is no cancel", 0, 0, UZ_OK, {81, 100, 100}},
    };
    const Bytes content = testkit::RandomBytes(40000, 40000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Archive a(testkit::Stored("f.bin", content));
        Receiver r;
        r.answer = [&](uint16_t &percent, size_t index) {
            if (index == c.at) percent = c.answer;
        };
        NoticeWindow w(&r);
        EXPECT_EQ(a.Unzip(a.Out(), w.hwnd()), c.result);
        EXPECT_EQ(r.notices, c.notices);
        EXPECT_EQ(testkit::FileExists(a.Out()), c.result == UZ_OK) << "output left behind or lost";
    }
}

TEST_F(DllExtract, UnzipFromInsideANoticeIsBusy) {
    const Bytes content = testkit::RandomBytes(40000, 1);
    Archive a(testkit::Stored("f.bin", content));
    Receiver r;
    std::vector<int16_t> inner;
    r.answer = [&](uint16_t &, size_t) { inner.push_back(a.Unzip(a.Out("inner.bin"), nullptr, 0)); };
    NoticeWindow w(&r);
    EXPECT_EQ(a.Unzip(a.Out(), w.hwnd()), UZ_OK);
    EXPECT_EQ(inner, (std::vector<int16_t>{UZ_BUSY, UZ_BUSY, UZ_BUSY}));
    EXPECT_FALSE(testkit::FileExists(a.Out("inner.bin")));
    EXPECT_EQ(testkit::ReadFile(a.Out()), content);
    // Busy no longer once the extraction has returned.
    EXPECT_EQ(a.Unzip(a.Out("after.bin"), nullptr, 0), UZ_OK);
}

// Presses or releases a key as the keyboard would.
void SetKey(WORD key, bool down) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &in, sizeof in);
}

// Without a window the notify value names a cancel key. It is read at each
// change of the percentage and counts only when it is down at that moment.
TEST_F(DllExtract, CancelKeyWithoutAWindow) {
    constexpr WORD kKey = VK_F9;
    struct Case {
        const char *what;
        size_t size;
        bool held;  // down from before the call to its end
        bool tap;   // pressed and released in a message handler that the first pump runs
        int16_t result;
    } const cases[] = {
        {"held", 40000, true, false, UZ_CANCELLED},
        {"up", 40000, false, false, UZ_OK},
        {"tapped before the first change", 40000, false, true, UZ_OK},
        {"held over an entry without a percentage", 0, true, false, UZ_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Archive a(testkit::Stored("f.bin", testkit::RandomBytes(c.size, 3)));
        Receiver r;
        NoticeWindow w(&r);
        if (c.tap) {
            r.on_message = [](UINT) {
                SetKey(kKey, true);
                SetKey(kKey, false);
            };
            PostMessageA(w.hwnd(), WM_USER + 2, 0, 0);
        }
        SetKey(kKey, c.held);
        const int16_t code = a.Unzip(a.Out(), nullptr, kKey);
        SetKey(kKey, false);
        EXPECT_EQ(code, c.result);
        EXPECT_EQ(testkit::FileExists(a.Out()), c.result == UZ_OK);
        EXPECT_EQ(r.messages.size(), c.tap ? 1u : 0u);
    }
}

// Messages queued before the call are delivered by the pump inside it. With a
// window given, each is first offered to it as to a dialog (Escape becomes
// IDCANCEL); without one, keys are translated into characters.
TEST_F(DllExtract, PumpDeliversQueuedMessages) {
    Archive a(testkit::Stored("f.bin", testkit::RandomBytes(100, 2)));
    const LPARAM escape_down = 1 | (MapVirtualKeyA(VK_ESCAPE, MAPVK_VK_TO_VSC) << 16);
    {
        SCOPED_TRACE("no window");
        Receiver r;
        NoticeWindow w(&r);
        PostMessageA(w.hwnd(), WM_USER + 1, 0, 0);
        PostMessageA(w.hwnd(), WM_KEYDOWN, VK_ESCAPE, escape_down);
        EXPECT_EQ(a.Unzip(a.Out(), nullptr, 0), UZ_OK);
        EXPECT_EQ(r.messages, (std::vector<UINT>{WM_USER + 1, WM_KEYDOWN, WM_CHAR}));
        EXPECT_TRUE(r.notices.empty());
    }
    {
        SCOPED_TRACE("dialog");
        Receiver r;
        NoticeWindow d(&r, NoticeWindow::Dialog);
        if (d.hwnd() == nullptr) GTEST_SKIP() << "no dialog without a display";
        PostMessageA(d.hwnd(), WM_USER + 1, 0, 0);
        PostMessageA(d.hwnd(), WM_KEYDOWN, VK_ESCAPE, escape_down);
        EXPECT_EQ(a.Unzip(a.Out(), d.hwnd()), UZ_OK);
        EXPECT_EQ(r.messages, (std::vector<UINT>{WM_USER + 1, WM_COMMAND}));
        EXPECT_EQ(r.commands, (std::vector<WPARAM>{IDCANCEL}));
        EXPECT_EQ(r.notices, (std::vector<uint16_t>{100, 100}));
    }
}

// A quit request that the pump takes is dispatched as any message, then
// posted again with its exit code: the caller's own loop still ends, and
// finds it once after the extraction.
TEST_F(DllExtract, QuitRequestSurvivesTheExtraction) {
    struct Case {
        const char *what;
        bool to_window;  // WM_QUIT posted to the window rather than PostQuitMessage
        int exit_code;
        size_t size;
    } const cases[] = {
        {"PostQuitMessage, one pump", false, 7, 0},
        {"PostQuitMessage, a pump per chunk", false, 3, 40000},
        {"WM_QUIT posted to a window", true, 5, 40000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Archive a(testkit::Stored("f.bin", testkit::RandomBytes(c.size, 4)));
        Receiver r;
        NoticeWindow w(&r);
        if (c.to_window)
            ASSERT_TRUE(PostMessageA(w.hwnd(), WM_QUIT, c.exit_code, 0));
        else
            PostQuitMessage(c.exit_code);
        EXPECT_EQ(a.Unzip(a.Out(), w.hwnd()), UZ_OK);
        std::vector<WPARAM> quits;
        MSG m;
        for (int i = 0; i < 1000 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
            if (m.message == WM_QUIT) {
                quits.push_back(m.wParam);
                continue;
            }
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        EXPECT_EQ(quits, std::vector<WPARAM>{static_cast<WPARAM>(c.exit_code)});
    }
}

TEST_F(DllExtract, OutputNamesWithADriveLetter) {
    Archive a(testkit::Stored("f.bin", testkit::ToBytes("drive")));
    const std::string base = a.dir.path();
    ASSERT_TRUE(base.size() > 3 && base[1] == ':' && base[2] == '\\') << base;
    std::string lower = base;
    lower[0] = static_cast<char>(lower[0] | 0x20);
    char missing = 0;
    const DWORD drives = GetLogicalDrives();
    for (char d = 'Z'; d >= 'D' && missing == 0; --d)
        if (!(drives >> (d - 'A') & 1)) missing = d;
    ASSERT_NE(missing, 0) << "every drive letter is taken";

    struct Case {
        std::string output;
        int16_t result;
        std::string file;      // made, when not empty
        std::string no_dir;    // not made, when not empty
    } const cases[] = {
        {base + "\\d1\\d2\\out.txt", UZ_OK, base + "\\d1\\d2\\out.txt", ""},
        {lower + "\\l1\\l2\\out.txt", UZ_OK, base + "\\l1\\l2\\out.txt", ""},
        {base + "\\n1\\n2\\", UZ_OK, "", ""},
        // A drive that cannot be entered ends the walk: nothing is made in the
        // current directory instead.
        {std::string(1, missing) + ":\\tvq1\\out.txt", UZ_WRITE_ERROR, "", "tvq1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(a.Unzip(c.output, nullptr, 0), c.result);
        if (!c.file.empty()) {
            EXPECT_EQ(testkit::ReadFile(c.file), testkit::ToBytes("drive"));
        }
        if (!c.no_dir.empty()) {
            EXPECT_FALSE(testkit::FileExists(c.no_dir));
        }
    }
    EXPECT_TRUE(testkit::IsDir(base + "\\n1\\n2"));
    EXPECT_FALSE(testkit::FileExists(base + "\\n1\\n2\\out.txt"));
}

// The archive named as its own output, in other spellings or through a hard
// link: the same volume serial number and file index, so the call is refused
// with 2 before the output's creation would empty the archive.
TEST_F(DllExtract, TheArchiveIsNeverItsOwnOutput) {
    Archive a(testkit::Stored("f.bin", testkit::ToBytes("kept whole")));
    const std::string base = a.dir.path();
    const std::string hard = base + "\\hard.zip";
    ASSERT_TRUE(CreateHardLinkA(hard.c_str(), a.path.c_str(), nullptr)) << GetLastError();
    std::string slashes = a.path, upper = a.path;
    for (char &ch : slashes)
        if (ch == '\\') ch = '/';
    for (char &ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    char short_name[MAX_PATH];
    const DWORD short_length = GetShortPathNameA(a.path.c_str(), short_name, MAX_PATH);

    struct Case {
        std::string what, archive, output;
    };
    std::vector<Case> cases = {
        {"the same name", a.path, a.path},
        {"'/' as the separator", a.path, slashes},
        {"upper case", a.path, upper},
        {"'.' and '..' levels", a.path, base + "\\sub\\..\\.\\in.zip"},
        {"a hard link", a.path, hard},
        {"read through the hard link, the first name as output", hard, a.path},
    };
    if (short_length > 0 && short_length < MAX_PATH && a.path != short_name)
        cases.push_back({"the short name", a.path, short_name});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what + ": " + c.output);
        EXPECT_EQ(dll::Library().UNZIPFILE(c.archive.c_str(), c.output.c_str(), a.zip.header_pos[0], nullptr, 0),
                  UZ_WRITE_ERROR);
        EXPECT_EQ(testkit::ReadFile(a.path), a.zip.bytes);
    }
    EXPECT_EQ(a.Unzip(a.Out(), nullptr, 0), UZ_OK);
    EXPECT_EQ(testkit::ReadFile(a.Out()), testkit::ToBytes("kept whole"));
}

// What a failed extraction leaves: none of its bytes under any name. An output
// with another hard link is replaced by a new file, so the other name keeps
// its bytes whatever the outcome; an output that another program holds open
// (sharing reads and writes, not deletion) cannot be deleted, and is left
// empty. Before, the other name got the rejected bytes, and the held file
// kept them all.
TEST_F(DllExtract, WhatAFailedExtractionLeaves) {
    const Bytes content = testkit::RandomBytes(300000, 21);
    const Bytes other_bytes = testkit::ToBytes("another name of the output's file");
    testkit::ZipEntry whole = testkit::Stored("f.bin", content), damaged = whole;
    damaged.set_crc = true;
    damaged.crc = testkit::Crc32(content) ^ 1;

    for (const testkit::ZipEntry *entry : {&whole, &damaged}) {
        const bool fails = entry == &damaged;
        SCOPED_TRACE(fails ? "a hard link, damaged" : "a hard link");
        Archive a(*entry);
        const std::string other = a.Out("other.bin");
        testkit::WriteFile(other, other_bytes);
        ASSERT_TRUE(CreateHardLinkA(a.Out().c_str(), other.c_str(), nullptr)) << GetLastError();
        EXPECT_EQ(a.Unzip(a.Out(), nullptr, 0), fails ? UZ_CRC_ERROR : UZ_OK);
        EXPECT_EQ(testkit::ReadFile(other), other_bytes);
        if (fails) {
            EXPECT_FALSE(testkit::FileExists(a.Out()));
        } else {
            EXPECT_EQ(testkit::ReadFile(a.Out()), content);
        }
    }

    SCOPED_TRACE("held open elsewhere, damaged");
    Archive a(damaged);
    testkit::WriteFile(a.Out(), other_bytes);
    HANDLE held = CreateFileA(a.Out().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(a.Unzip(a.Out(), nullptr, 0), UZ_CRC_ERROR);
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(held, &size));
    EXPECT_EQ(size.QuadPart, 0) << "rejected bytes stayed behind";
    CloseHandle(held);
}

TEST_F(DllExtract, OutputCarriesTheLocalHeadersDateAndTime) {
    testkit::ZipEntry e = testkit::Stored("f.bin", testkit::ToBytes("stamped"));
    e.dos_time = 0x4B2D7A3Du;  // 2017-09-13 15:17:58
    Archive a(e);
    // The central directory's time differs: the local header's counts.
    testkit::ZipLayout &zip = a.zip;
    zip.bytes[zip.directory_offset + 12] ^= 0x20;
    testkit::WriteFile(a.path, zip.bytes);

    ASSERT_EQ(a.Unzip(a.Out(), nullptr, 0), UZ_OK);
    HANDLE h = CreateFileA(a.Out().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME written, local;
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);
    WORD date = 0, time = 0;
    ASSERT_TRUE(FileTimeToLocalFileTime(&written, &local));
    ASSERT_TRUE(FileTimeToDosDateTime(&local, &date, &time));
    EXPECT_EQ(static_cast<uint32_t>(date) << 16 | time, e.dos_time);
}

// Callers pass names in the ANSI set. A host that switched the file calls to
// the OEM set gets them converted, so the file bears the name the caller meant.
TEST_F(DllExtract, NamesReachOemFileCallsConverted) {
    const char accented = '\xE9';  // e acute in the ANSI set; another letter in the OEM set
    wchar_t ansi = 0, oem = 0;
    MultiByteToWideChar(CP_ACP, 0, &accented, 1, &ansi, 1);
    MultiByteToWideChar(CP_OEMCP, 0, &accented, 1, &oem, 1);
    if (ansi == oem) GTEST_SKIP() << "the ANSI and OEM sets agree on this byte";

    Archive a(testkit::Stored("f.bin", testkit::ToBytes("named")));
    const std::string in = a.dir / std::string("caf") + accented + ".zip";
    const std::string out = a.dir / std::string("d") + accented + "\\caf" + accented + ".txt";
    ASSERT_TRUE(MoveFileA(a.path.c_str(), in.c_str()));
    SetFileApisToOEM();
    const int16_t code = dll::Library().UNZIPFILE(in.c_str(), out.c_str(), a.zip.header_pos[0], nullptr, 0);
    SetFileApisToANSI();
    EXPECT_EQ(code, UZ_OK);
    EXPECT_EQ(testkit::ReadFile(out), testkit::ToBytes("named"));
}

// Raw deflate streams made with Python's zlib (level 9): a dynamic-Huffman
// block and a fixed-Huffman one.
const uint8_t kDynamic[] = {
    0xed, 0x90, 0xd9, 0x0d, 0xc4, 0x20, 0x0c, 0x05, 0x5b, 0x99, 0x12, 0x62, 0x03, 0x06, 0xfa, 0x6f, 0x6c, 0x07,
    0xaa, 0xd8, 0x0f, 0xa4, 0x08, 0x25, 0xe1, 0xdd, 0x1f, 0x41, 0x67, 0x13, 0x45, 0x0e, 0x5a, 0xd1, 0x37, 0xd5,
    0x59, 0x41, 0x23, 0x3b, 0x7d, 0x32, 0x93, 0xa4, 0x05, 0x95, 0x6c, 0x11, 0x8d, 0xf9, 0x11, 0xc9, 0x68, 0x6c,
    0xd1, 0x72, 0x15, 0xf0, 0xbd, 0x33, 0x3e, 0x16, 0x35, 0xc8, 0xc9, 0x5a, 0x8c, 0x4e, 0x26, 0x4b, 0x35, 0xa5,
    0x06, 0x11, 0xac, 0xa2, 0x64, 0x2c, 0x5a, 0x12, 0x22, 0xd9, 0x8d, 0x35, 0x98, 0x9b, 0xe9, 0xd9, 0xee, 0x73,
    0x3f, 0xfd, 0xe9, 0x55, 0x1d, 0x90, 0x50, 0x09, 0xd2, 0x24, 0xc7, 0x15, 0x52, 0x4e, 0x51, 0xa5, 0x35, 0xd0,
    0x46, 0x33, 0x2d, 0xd7, 0x31, 0x37, 0xc2, 0x09, 0x12, 0x37, 0x54, 0x9d, 0x80, 0xc6, 0x34, 0xac, 0x91, 0x0d,
    0x5e, 0xb7, 0x44, 0x9e, 0x3a, 0x96, 0xb2, 0x5a, 0x3b, 0x25, 0xad, 0x6a, 0xe1, 0x76, 0xcb, 0x3b, 0xc1, 0x76,
    0x8b, 0xe0, 0x7b, 0x9b, 0xbc, 0x4d, 0xde, 0x26, 0x6f, 0x93, 0xb7, 0xc9, 0xdf, 0x6c, 0xf2, 0x03,
};
const uint8_t kFixed[] = {0x2b, 0xc9, 0x2f, 0x2a, 0x4b, 0x2c, 0xce, 0x56, 0x28, 0x41, 0xa5, 0xb9, 0x00};

Bytes DynamicPlain() {
    std::string s;
    for (int i = 0; i < 600; ++i) s += std::to_string(i * i % 97) + " ";
    return testkit::ToBytes(s);
}

TEST_F(DllExtract, DeflatedEntries) {
    struct Case {
        const char *what;
        Bytes stream, plain;
    } const cases[] = {
        {"dynamic", Bytes(std::begin(kDynamic), std::end(kDynamic)), DynamicPlain()},
        {"fixed", Bytes(std::begin(kFixed), std::end(kFixed)), testkit::ToBytes("torvask torvask torvask\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testkit::ZipEntry e;
        e.name = "text.txt";
        e.method = 8;
        e.stored_data = c.stream;
        e.plain = c.plain;
        Archive a(e);
        Receiver r;
        NoticeWindow w(&r);
        EXPECT_EQ(a.Unzip(a.Out(), w.hwnd()), UZ_OK);
        EXPECT_EQ(testkit::ReadFile(a.Out()), c.plain);
        EXPECT_EQ(r.notices, (std::vector<uint16_t>{100}));
    }
}

}  // namespace
