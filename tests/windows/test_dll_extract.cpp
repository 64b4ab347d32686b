// Extraction through torvask.dll on real windows: progress notices and their
// cancel answers, a call from inside a notice, the message pump with a plain
// window and with a dialog, drive-letter names for the output path and the
// time stamp.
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

// A top-level window of its own class; the Windows lane runs under a virtual
// display. Without a display Wine makes message-only windows alone, which
// receive notices just the same.
class NoticeWindow {
public:
    explicit NoticeWindow(Receiver *receiver) {
        static const ATOM cls = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = WindowProc;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = "TorvaskTestReceiver";
            return RegisterClassA(&wc);
        }();
        const char *name = reinterpret_cast<const char *>(static_cast<uintptr_t>(cls));
        hwnd_ = CreateWindowExA(0, name, "torvask", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
        if (hwnd_ == nullptr) {
            static bool told = false;
            if (!told) std::printf("no display: notices go to message-only windows\n");
            told = true;
            hwnd_ = CreateWindowExA(0, name, "torvask", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
        }
        if (hwnd_ != nullptr) SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(receiver));
    }
    ~NoticeWindow() {
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    }
    NoticeWindow(const NoticeWindow &) = delete;
    NoticeWindow &operator=(const NoticeWindow &) = delete;
    HWND hwnd() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
};

// A modeless dialog without controls, made from a template in memory.
class NoticeDialog {
public:
    explicit NoticeDialog(Receiver *receiver) {
        struct alignas(4) Template {
            DLGTEMPLATE head;
            WORD menu, cls, title;
        } t{};
        t.head.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
        t.head.cx = 100;
        t.head.cy = 50;
        hwnd_ = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), &t.head, nullptr, DialogProc,
                                           reinterpret_cast<LPARAM>(receiver));
    }
    ~NoticeDialog() {
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    }
    NoticeDialog(const NoticeDialog &) = delete;
    NoticeDialog &operator=(const NoticeDialog &) = delete;
    HWND hwnd() const { return hwnd_; }

private:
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
        NoticeDialog d(&r);
        if (d.hwnd() == nullptr) GTEST_SKIP() << "no dialog without a display";
        PostMessageA(d.hwnd(), WM_USER + 1, 0, 0);
        PostMessageA(d.hwnd(), WM_KEYDOWN, VK_ESCAPE, escape_down);
        EXPECT_EQ(a.Unzip(a.Out(), d.hwnd()), UZ_OK);
        EXPECT_EQ(r.messages, (std::vector<UINT>{WM_USER + 1, WM_COMMAND}));
        EXPECT_EQ(r.commands, (std::vector<WPARAM>{IDCANCEL}));
        EXPECT_EQ(r.notices, (std::vector<uint16_t>{100, 100}));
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

}  // namespace
