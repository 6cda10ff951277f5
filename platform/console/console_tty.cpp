// The tty backend: the sysop's terminal in raw mode on its alternate screen, repainted
// from the cell buffer by a renderer thread (only the cells that changed, one write per
// frame, at most every RenderPauseMs) that follows the window's size, and read by an
// input thread whose host key sequences become PC keys.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include "platform/console/console_backend.h"
#include "platform/codepage/cp437.h"
#include "platform/console/keydecode.h"
#include "platform/console/screen_render.h"

namespace {

constexpr int RenderPauseMs = 5;

// Alternate screen, colours reset, screen cleared.
constexpr char EnterSequence[] = "\x1b[?1049h\x1b[0m\x1b[2J\x1b[H";
// Colours reset, cursor shown, main screen back.
constexpr char RestoreSequence[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

struct TtyState {
    int TermFd = -1;         // the terminal whose modes we change: stdin, else stdout
    bool ReadKeys = false;   // stdin is a terminal
    termios Saved = {};
    std::atomic<bool> Entered{false};   // raw mode and alternate screen are on
    std::atomic<bool> OutputBroken{false};
    std::thread RenderThread;
    KeyReader Keys;

    // What the terminal shows; only the frame builder touches it, under RenderMutex
    // (the renderer thread and ConsoleFlush both draw).
    std::mutex RenderMutex;
    ScreenSnapshot Snapshot;
    ScreenRenderer Renderer;
    std::atomic<uint64_t> DrawnGeneration{0};
    std::string Frame;
    // False while the terminal is too small and shows the notice: keys typed then are
    // not passed on, as they would act on a screen the sysop cannot see.
    std::atomic<bool> ScreenShown{true};
};

TtyState Tty;
int ResizePipe[2] = {-1, -1};   // written by the SIGWINCH handler

void WriteAll(const char* data, size_t size)
{
    // A failed write means the terminal went away (a hang-up): stop drawing.
    if (!Tty.OutputBroken && !WriteAllTo(STDOUT_FILENO, data, size))
        Tty.OutputBroken = true;
}

// Builds and writes one frame: what changed since the last one.
void RenderLocked()
{
    TakeScreenSnapshot(Tty.Snapshot);
    Tty.Frame.clear();
    Tty.Renderer.AppendFrame(Tty.Snapshot, Tty.Frame);
    Tty.DrawnGeneration = Tty.Snapshot.Generation;
    if (!Tty.Frame.empty())
        WriteAll(Tty.Frame.data(), Tty.Frame.size());
}

// SIGWINCH only notes the change on a pipe; the input thread asks the size and repaints.
void OnWindowChange(int)
{
    const int saved = errno;
    char note = 1;
    ssize_t ignored = write(ResizePipe[1], &note, 1);
    (void)ignored;
    errno = saved;
}

void FollowWindowChanges()
{
    if (ResizePipe[0] >= 0 || pipe2(ResizePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnWindowChange;
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

void FollowTerminalSizeLocked()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0)
        Tty.Renderer.SetTerminalSize(size.ws_row, size.ws_col);
    Tty.ScreenShown = Tty.Renderer.ShowsScreen();
}

void WindowChanged()
{
    char drained[64];
    while (read(ResizePipe[0], drained, sizeof drained) > 0) {
    }
    if (!Tty.Entered)
        return;
    std::lock_guard lock(Tty.RenderMutex);
    FollowTerminalSizeLocked();
    RenderLocked();
}

void RendererThread()
{
    for (;;) {
        if (!ScreenWaitChanged(ScreenReader::Tty, Tty.DrawnGeneration))
            return;
        TtyRender();
        if (!ScreenWaitPause(ScreenReader::Tty, RenderPauseMs))
            return;
    }
}

void InputThread()
{
    KeyDecoder decoder;
    std::string keys;
    uint8_t buffer[256];
    for (;;) {
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                         {Tty.Keys.WakePipe[0], POLLIN, 0},
                         {ResizePipe[0], POLLIN, 0}};
        int ready = poll(fds, 3, decoder.WantsTimeout() ? KeyEscTimeoutMs : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        // Keys first: what was typed before a window change was typed at the old size,
        // where the notice may have stood.
        keys.clear();
        if (ready == 0) {
            decoder.Timeout(keys);
        } else if (fds[0].revents != 0) {
            ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                return;   // the terminal hung up
            for (ssize_t i = 0; i < got; ++i)
                decoder.Feed(buffer[i], keys);
        }
        if (!keys.empty() && Tty.ScreenShown && !DeliverKeysWaiting(keys))
            return;
        if (fds[2].revents != 0)
            WindowChanged();
    }
}

void EnterTerminal()
{
    termios raw = Tty.Saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(Tty.TermFd, TCSANOW, &raw);
    Tty.OutputBroken = false;
    WriteAll(EnterSequence, sizeof EnterSequence - 1);
    Tty.Entered = true;
    std::lock_guard lock(Tty.RenderMutex);
    Tty.Renderer.SetTerminalSize(0, 0);
    Tty.Renderer.Invalidate();
    FollowTerminalSizeLocked();
}

void StartThreads()
{
    ScreenWaitCancel(ScreenReader::Tty, false);
    KeyWaitCancel(false);
    Tty.RenderThread = std::thread(RendererThread);
    if (Tty.ReadKeys)
        StartKeyReader(Tty.Keys, InputThread);
}

void StopThreads()
{
    ScreenWaitCancel(ScreenReader::Tty, true);
    KeyWaitCancel(true);
    if (Tty.RenderThread.joinable())
        Tty.RenderThread.join();
    StopKeyReader(Tty.Keys);
}

}   // namespace

bool TtyStart()
{
    if (!isatty(STDOUT_FILENO))
        return false;
    Tty.ReadKeys = isatty(STDIN_FILENO);
    FollowWindowChanges();
    Tty.TermFd = Tty.ReadKeys ? STDIN_FILENO : STDOUT_FILENO;
    if (tcgetattr(Tty.TermFd, &Tty.Saved) != 0)
        return false;
    {
        std::lock_guard lock(Tty.RenderMutex);
        TakeScreenSnapshot(Tty.Snapshot);
        Tty.Renderer.SetBellsRung(Tty.Snapshot.Bells);   // no bell left over from before
    }
    EnterTerminal();
    StartThreads();
    TtyRender();
    return true;
}

namespace {

// Leaving the alternate screen takes its text away; the program's last words (a report,
// an error) stay readable when the last screen's text is written again on the main one,
// plain, rows 1 to the last that holds anything.
void WriteLastScreen()
{
    ScreenSnapshot& snapshot = Tty.Snapshot;
    std::string text;
    {
        std::lock_guard lock(Tty.RenderMutex);
        TakeScreenSnapshot(snapshot);
        int lastRow = 0;
        for (int row = 0; row < ScreenRows; ++row) {
            for (int column = 0; column < ScreenColumns; ++column) {
                if (snapshot.Cells[row][column].Char != ' ' &&
                    snapshot.Cells[row][column].Char != 0)
                    lastRow = row + 1;
            }
        }
        for (int row = 0; row < lastRow; ++row) {
            int end = ScreenColumns;
            while (end > 0 && (snapshot.Cells[row][end - 1].Char == ' ' ||
                               snapshot.Cells[row][end - 1].Char == 0))
                --end;
            for (int column = 0; column < end; ++column)
                AppendCp437Utf8(text, snapshot.Cells[row][column].Char);
            text.push_back('\n');
        }
    }
    if (!text.empty() && !Tty.OutputBroken)
        WriteAllTo(STDOUT_FILENO, text.data(), text.size());
}

}   // namespace

void TtyStop()
{
    StopThreads();
    bool wasEntered = Tty.Entered;
    TtyRestoreTerminal();
    if (wasEntered)
        WriteLastScreen();
}

void TtySuspend()
{
    StopThreads();
    TtyRestoreTerminal();
}

void TtyResume()
{
    if (Tty.Entered)
        return;
    EnterTerminal();
    StartThreads();
    TtyRender();
}

void TtyRender()
{
    if (!Tty.Entered)
        return;
    std::lock_guard lock(Tty.RenderMutex);
    RenderLocked();
}

void TtyRestoreTerminal()
{
    if (!Tty.Entered.exchange(false))
        return;
    // Not WriteAll: this may run in a signal handler, so one plain write() each.
    ssize_t ignored = write(STDOUT_FILENO, RestoreSequence, sizeof RestoreSequence - 1);
    (void)ignored;
    tcsetattr(Tty.TermFd, TCSANOW, &Tty.Saved);
}
