// Between the console's cell buffer (console.cpp) and its host backends (console_tty.cpp,
// console_stream.cpp). Not for the programs: they use platform/console/console.h.
#pragma once
#include <cstdint>
#include <string_view>
#include <thread>
#include "platform/console/console.h"

// A copy of the screen for the renderer, taken under the buffer lock.
struct ScreenSnapshot {
    Cell Cells[ScreenRows][ScreenColumns];
    int CursorRow = 1;   // absolute, 1-based
    int CursorColumn = 1;
    uint32_t Bells = 0;   // BEL written since the console started
    int StatusRow = 0;    // as SetStatusRow set it
    uint64_t Generation = 0;
};

void TakeScreenSnapshot(ScreenSnapshot& snapshot);

// The renderers' waits: the tty console's and the watch server's wait apart, and each is
// cancelled on its own. Both return false once ScreenWaitCancel(reader, true) was called.
enum class ScreenReader { Tty, Watch };
constexpr int ScreenReaderCount = 2;
// Until the screen differs from `drawnGeneration`.
bool ScreenWaitChanged(ScreenReader reader, uint64_t drawnGeneration);
bool ScreenWaitPause(ScreenReader reader, int ms);   // the batching pause between frames
void ScreenWaitCancel(ScreenReader reader, bool cancel);

// A backend's key-reading thread and the pipe that ends its poll: the thread polls
// WakePipe[0] beside its input and returns when the pipe is readable.
struct KeyReader {
    std::thread Thread;
    int WakePipe[2] = {-1, -1};
};
// False (and no thread) when the pipe cannot be made.
bool StartKeyReader(KeyReader& reader, void (*body)());
// Wakes the thread, waits for it and closes the pipe; nothing when it was not started.
void StopKeyReader(KeyReader& reader);

// The input threads' delivery: waits for room in the keyboard buffer, so a pasted or
// piped burst is not lost. `keys` holds whole PC keys. False once cancelled.
bool DeliverKeysWaiting(std::string_view keys, int source = 0);
void KeyWaitCancel(bool cancel);
// The stream backend's standard input has ended: no key will ever come again.
void KeyboardInputEnded();

// The tty backend (console_tty.cpp). TtyStart is false when standard output is not a
// terminal.
bool TtyStart();
void TtyStop();
void TtySuspend();
void TtyResume();
void TtyRender();            // draws what changed, now, on the calling thread
void TtyRestoreTerminal();   // async-signal-safe

// The stream backend (console_stream.cpp). The copy runs on the main thread only.
void StreamStart(bool readKeys);
void StreamStop();
void StreamPutChar(uint8_t c);
void StreamFlush();
// `text` (CP437) as a line of its own: after a line end of its own if the copy is in
// the middle of a line.
void StreamLine(std::string_view text);

// Writes all of `data` to `fd`, waiting out EINTR and a full non-blocking descriptor.
// False when the descriptor is gone (a hang-up, a closed pipe).
bool WriteAllTo(int fd, const char* data, size_t size);
