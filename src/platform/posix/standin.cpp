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

// One queue per thread; a window posts to the queue of the thread that made it.
struct Queue {
    std::mutex lock;
    std::deque<Message> messages;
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

std::shared_ptr<Queue> &ThisThreadQueue() {
    thread_local std::shared_ptr<Queue> queue = std::make_shared<Queue>();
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

bool DeliverNextMessage(Window dialog) noexcept {
    Message m;
    {
        Queue &q = *ThisThreadQueue();
        std::lock_guard<std::mutex> guard(q.lock);
        if (q.messages.empty()) return false;
        m = q.messages.front();
        q.messages.pop_front();
    }
    // A dialog takes the messages meant for it itself (IsDialogMessage); the
    // stand-in has no keyboard to translate, so everything else is dispatched.
    Deliver(m.window, m.message, m.wparam, m.lparam);
    (void)dialog;
    return true;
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
        Registry &r = Windows();
        std::lock_guard<std::mutex> guard(r.lock);
        uintptr_t handle = r.next_handle++;
        r.windows.emplace(handle, WindowInfo{proc, is_dialog != 0, ThisThreadQueue()});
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
    Queue &q = *ThisThreadQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    return static_cast<int>(q.messages.size());
}

void TvSetKeyDown(uint16_t virtual_key, int down) { key_down[virtual_key].store(down != 0); }

uint32_t TvGetTickCount(void) { return TickCount(); }

void TvMoveClock(int32_t milliseconds) { clock_shift.fetch_add(milliseconds); }

}  // extern "C"
