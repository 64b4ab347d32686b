// The POSIX stand-in for the window calls of an extraction: windows with a
// procedure, a message queue per thread, synchronous send, a key-state table
// and a millisecond clock that tests can move. Exported to POSIX callers
// through torvask_posix.h so that they can receive progress and cancel.
#include "platform/platform.h"
#include "torvask_posix.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace torvask::platform {
namespace {

struct Message {
    uintptr_t window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
};

constexpr uint32_t WM_QUIT_MESSAGE = 0x0012;

// One queue per thread; a window posts to the queue of the thread that made it.
// A quit request is a mark beside the messages, delivered after them, as on
// Windows; posting it again only renews its exit code.
struct Queue {
    std::mutex lock;
    std::deque<Message> messages;
    bool quit = false;
    int quit_code = 0;
};

struct WindowInfo {
    TvWndProc proc;
    bool is_dialog;
    std::shared_ptr<Queue> queue;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<uintptr_t, WindowInfo> windows;
    uintptr_t next_handle = 0x10;  // never null, never reused
};

Registry &Windows() {
    static Registry registry;
    return registry;
}

// The calling thread's queue, made on its first use; empty when there is no
// memory for it (the queue allocates as it is made), which every caller
// answers without one: no message to take, none posted, no window made.
std::shared_ptr<Queue> &ThisThreadQueue() noexcept {
    thread_local std::shared_ptr<Queue> queue;
    if (!queue) {
        try {
            queue = std::make_shared<Queue>();
        } catch (...) {
        }
    }
    return queue;
}

bool Lookup(uintptr_t handle, WindowInfo *info) {
    Registry &r = Windows();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.windows.find(handle);
    if (it == r.windows.end()) return false;
    *info = it->second;
    return true;
}

std::atomic<bool> key_down[65536];
std::atomic<int64_t> clock_shift{0};

// Calls a window's procedure: the stand-in's SendMessage and DispatchMessage.
intptr_t Deliver(uintptr_t handle, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WindowInfo info;
    if (!Lookup(handle, &info) || info.proc == nullptr) return 0;
    return info.proc(reinterpret_cast<void *>(handle), message, wparam, lparam);
}

}  // namespace

uint32_t TickCount() noexcept {
    using namespace std::chrono;
    int64_t ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms + clock_shift.load());
}

uint32_t LoadStamp() noexcept {
    using namespace std::chrono;
    using ticks = duration<int64_t, std::ratio<1, 10000000>>;  // 100 ns, as Windows counts
    return static_cast<uint32_t>(duration_cast<ticks>(steady_clock::now().time_since_epoch()).count());
}

bool DeliverNextMessage(Window dialog, QuitRequest &quit) noexcept {
    Message m;
    {
        Queue *q = ThisThreadQueue().get();
        if (q == nullptr) return false;
        std::lock_guard<std::mutex> guard(q->lock);
        if (!q->messages.empty()) {
            m = q->messages.front();
            q->messages.pop_front();
        } else if (q->quit) {
            m = Message{0, WM_QUIT_MESSAGE, static_cast<uintptr_t>(q->quit_code), 0};
            q->quit = false;
        } else {
            return false;
        }
    }
    if (m.message == WM_QUIT_MESSAGE) quit = QuitRequest{true, static_cast<int>(m.wparam)};
    // A dialog takes the messages meant for it itself (IsDialogMessage); the
    // stand-in has no keyboard to translate, so everything else is dispatched.
    Deliver(m.window, m.message, m.wparam, m.lparam);
    (void)dialog;
    return true;
}

bool EnsureMessageQueue() noexcept { return ThisThreadQueue() != nullptr; }

void PostQuit(int exit_code) noexcept {
    Queue *q = ThisThreadQueue().get();
    if (q == nullptr) return;
    std::lock_guard<std::mutex> guard(q->lock);
    q->quit = true;
    q->quit_code = exit_code;
}

void SendProgressNotice(Window window, uint16_t id, uint16_t *percent) noexcept {
    Deliver(reinterpret_cast<uintptr_t>(window), TORVASK_WM_COMMAND, id, reinterpret_cast<intptr_t>(percent));
}

bool KeyIsDown(uint16_t virtual_key) noexcept { return key_down[virtual_key].load(); }

}  // namespace torvask::platform

using namespace torvask::platform;

extern "C" {

void *TvCreateWindow(TvWndProc proc, int is_dialog) {
    try {
        const std::shared_ptr<Queue> &queue = ThisThreadQueue();
        if (!queue) return nullptr;
        Registry &r = Windows();
        std::lock_guard<std::mutex> guard(r.lock);
        uintptr_t handle = r.next_handle++;
        r.windows.emplace(handle, WindowInfo{proc, is_dialog != 0, queue});
        return reinterpret_cast<void *>(handle);
    } catch (...) {
        return nullptr;
    }
}

void TvDestroyWindow(void *window) {
    Registry &r = Windows();
    std::lock_guard<std::mutex> guard(r.lock);
    r.windows.erase(reinterpret_cast<uintptr_t>(window));
}

int TvPostMessage(void *window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WindowInfo info;
    uintptr_t handle = reinterpret_cast<uintptr_t>(window);
    if (!Lookup(handle, &info)) return 0;
    try {
        std::lock_guard<std::mutex> guard(info.queue->lock);
        info.queue->messages.push_back(Message{handle, message, wparam, lparam});
        return 1;
    } catch (...) {
        return 0;
    }
}

intptr_t TvSendMessage(void *window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    return Deliver(reinterpret_cast<uintptr_t>(window), message, wparam, lparam);
}

int TvQueuedMessages(void) {
    Queue *q = ThisThreadQueue().get();
    if (q == nullptr) return 0;
    std::lock_guard<std::mutex> guard(q->lock);
    return static_cast<int>(q->messages.size()) + (q->quit ? 1 : 0);
}

void TvPostQuitMessage(int exit_code) { PostQuit(exit_code); }

void TvSetKeyDown(uint16_t virtual_key, int down) { key_down[virtual_key].store(down != 0); }

uint32_t TvGetTickCount(void) { return TickCount(); }

void TvMoveClock(int32_t milliseconds) { clock_shift.fetch_add(milliseconds); }

}  // extern "C"
