// Win32 window calls of an extraction: the real user32 message pump, progress
// notice and cancel key, and kernel32's millisecond clock.
#include "platform/platform.h"

#include <windows.h>

namespace torvask::platform {

uint32_t TickCount() noexcept { return GetTickCount(); }

uint32_t LoadStamp() noexcept {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);  // never fails since Windows XP
    return static_cast<uint32_t>(now.QuadPart);
}

bool DeliverNextMessage(Window dialog, QuitRequest &quit) noexcept {
    MSG message;
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return false;
    if (message.message == WM_QUIT) quit = QuitRequest{true, static_cast<int>(message.wParam)};
    // A dialog gets its keyboard handling (tab, default button) first.
    if (dialog != nullptr && IsDialogMessageA(static_cast<HWND>(dialog), &message)) return true;
    TranslateMessage(&message);
    DispatchMessageA(&message);
    return true;
}

// The system makes a thread's queue itself, on its first window call.
bool EnsureMessageQueue() noexcept { return true; }

void PostQuit(int exit_code) noexcept { PostQuitMessage(exit_code); }

void SendProgressNotice(Window window, uint16_t id, uint16_t *percent) noexcept {
    SendMessageA(static_cast<HWND>(window), WM_COMMAND, id, reinterpret_cast<LPARAM>(percent));
}

bool KeyIsDown(uint16_t virtual_key) noexcept { return (GetAsyncKeyState(virtual_key) & 0x8000) != 0; }

}  // namespace torvask::platform
