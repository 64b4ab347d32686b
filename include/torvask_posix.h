/* torvask on POSIX: the in-process stand-in for the window calls that an
 * extraction makes. Windows on Windows are real; here a caller makes a window
 * with a procedure, and UNZIPFILE sends it its progress notices, pumps the
 * calling thread's queue, and reads the cancel key from a key-state table.
 * Not available in the Windows build. */
#ifndef TORVASK_POSIX_H
#define TORVASK_POSIX_H

#include "torvask.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A window procedure: the value it returns is the answer of TvSendMessage. */
typedef intptr_t (*TvWndProc)(void *window, uint32_t message, uintptr_t wparam, intptr_t lparam);

/* Makes a window owned by the calling thread. A dialog window takes the
 * messages meant for it directly while the queue is pumped. Null on failure. */
TORVASK_EXPORT void *TvCreateWindow(TvWndProc proc, int is_dialog);

/* Destroys a window; its handle then stands for nothing. */
TORVASK_EXPORT void TvDestroyWindow(void *window);

/* Queues a message for the window's owning thread; 0 when the window is unknown. */
TORVASK_EXPORT int TvPostMessage(void *window, uint32_t message, uintptr_t wparam, intptr_t lparam);

/* Calls the window's procedure at once and returns its answer (0 for an unknown window). */
TORVASK_EXPORT intptr_t TvSendMessage(void *window, uint32_t message, uintptr_t wparam, intptr_t lparam);

/* Number of messages waiting in the calling thread's queue (a quit request counts as one). */
TORVASK_EXPORT int TvQueuedMessages(void);

/* PostQuitMessage: a quit request (message 0x0012, WM_QUIT, wparam the exit code, no window)
 * that the calling thread's queue delivers once it holds nothing else. */
TORVASK_EXPORT void TvPostQuitMessage(int exit_code);

/* Marks a virtual key as held down (non-zero) or up; the cancel key is read from here. */
TORVASK_EXPORT void TvSetKeyDown(uint16_t virtual_key, int down);

/* The millisecond clock of the busy guard: its value, and a shift that tests use to move it. */
TORVASK_EXPORT uint32_t TvGetTickCount(void);
TORVASK_EXPORT void TvMoveClock(int32_t milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* TORVASK_POSIX_H */
