// The tty backend: the sysop's terminal in raw mode on its alternate screen, repainted
// from the cell buffer by a renderer thread (only the cells that changed, one write per
// frame, at most every RenderPauseMs), and read by an input thread whose host key
// sequences become PC keys.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include "platform/console_backend.h"
#include "platform/cp437.h"
#include "platform/keydecode.h"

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
    std::thread Renderer;
    std::thread Input;
    int WakePipe[2] = {-1, -1};

    // What the terminal shows; only the frame builder touches it, under RenderMutex
    // (the renderer thread and ConsoleFlush both draw).
    std::mutex RenderMutex;
    ScreenSnapshot Snapshot;
    Cell Drawn[ScreenRows][ScreenColumns];
    bool DrawnValid = false;
    int DrawnCursorRow = 0;
    int DrawnCursorColumn = 0;
    uint32_t DrawnBells = 0;
    std::atomic<uint64_t> DrawnGeneration{0};
    std::string Frame;
};

TtyState Tty;

// PC colour numbers run blue-green-red; ANSI ones red-green-blue.
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void WriteAll(const char* data, size_t size)
{
    // A failed write means the terminal went away (a hang-up): stop drawing.
    if (!Tty.OutputBroken && !WriteAllTo(STDOUT_FILENO, data, size))
        Tty.OutputBroken = true;
}

void AppendNumber(std::string& out, int value)
{
    char digits[12];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (length > 0)
        out.push_back(digits[--length]);
}

void AppendCursorMove(std::string& out, int row, int column)
{
    out += "\x1b[";
    AppendNumber(out, row);
    out.push_back(';');
    AppendNumber(out, column);
    out.push_back('H');
}

void AppendSgr(std::string& out, uint8_t attr)
{
    const int foreground = attr & 0x0F;
    const int background = (attr >> 4) & 0x07;
    out += "\x1b[0;";
    AppendNumber(out, (foreground < 8 ? 30 : 90) + AnsiColour[foreground & 7]);
    out.push_back(';');
    AppendNumber(out, 40 + AnsiColour[background]);
    if (attr & 0x80)
        out += ";5";
    out.push_back('m');
}

bool SameCell(const Cell& a, const Cell& b) { return a.Char == b.Char && a.Attr == b.Attr; }

// Builds and writes one frame: the cells that differ from what the terminal shows, the
// bell if one was written, then the cursor where the console has it.
void RenderLocked()
{
    ScreenSnapshot& snapshot = Tty.Snapshot;
    TakeScreenSnapshot(snapshot);
    std::string& frame = Tty.Frame;
    frame.clear();
    const bool full = !Tty.DrawnValid;
    if (full)
        frame += "\x1b[0m\x1b[2J";
    bool cellsChanged = false;
    int termRow = 0;   // where the terminal's cursor is after the last glyph; 0 unknown
    int termColumn = 0;
    int termAttr = -1;
    for (int row = 0; row < ScreenRows; ++row) {
        for (int column = 0; column < ScreenColumns; ++column) {
            const Cell& cell = snapshot.Cells[row][column];
            if (!full && SameCell(cell, Tty.Drawn[row][column]))
                continue;
            if (!cellsChanged) {
                frame += "\x1b[?25l";   // no cursor flicker while the frame draws
                cellsChanged = true;
            }
            if (termRow != row + 1 || termColumn != column + 1)
                AppendCursorMove(frame, row + 1, column + 1);
            if (termAttr != cell.Attr) {
                AppendSgr(frame, cell.Attr);
                termAttr = cell.Attr;
            }
            AppendCp437Utf8(frame, cell.Char);
            termRow = row + 1;
            // After the last column the terminal's cursor waits to wrap: move explicitly.
            termColumn = column + 2 <= ScreenColumns ? column + 2 : 0;
            Tty.Drawn[row][column] = cell;
        }
    }
    if (snapshot.Bells != Tty.DrawnBells) {
        frame.push_back('\a');
        Tty.DrawnBells = snapshot.Bells;
    }
    if (cellsChanged || snapshot.CursorRow != Tty.DrawnCursorRow ||
        snapshot.CursorColumn != Tty.DrawnCursorColumn) {
        AppendCursorMove(frame, snapshot.CursorRow, snapshot.CursorColumn);
        if (cellsChanged)
            frame += "\x1b[?25h";
        Tty.DrawnCursorRow = snapshot.CursorRow;
        Tty.DrawnCursorColumn = snapshot.CursorColumn;
    }
    Tty.DrawnValid = true;
    Tty.DrawnGeneration = snapshot.Generation;
    if (!frame.empty())
        WriteAll(frame.data(), frame.size());
}

void RendererThread()
{
    for (;;) {
        if (!ScreenWaitChanged(Tty.DrawnGeneration))
            return;
        TtyRender();
        if (!ScreenWaitPause(RenderPauseMs))
            return;
    }
}

void InputThread()
{
    KeyDecoder decoder;
    std::string keys;
    uint8_t buffer[256];
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {Tty.WakePipe[0], POLLIN, 0}};
        int ready = poll(fds, 2, decoder.WantsTimeout() ? KeyEscTimeoutMs : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        keys.clear();
        if (ready == 0) {
            decoder.Timeout(keys);
        } else {
            ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                return;   // the terminal hung up
            for (ssize_t i = 0; i < got; ++i)
                decoder.Feed(buffer[i], keys);
        }
        if (!keys.empty() && !DeliverKeysWaiting(keys))
            return;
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
    Tty.DrawnValid = false;
    Tty.DrawnCursorRow = 0;
    Tty.DrawnCursorColumn = 0;
}

void StartThreads()
{
    ScreenWaitCancel(false);
    KeyWaitCancel(false);
    Tty.Renderer = std::thread(RendererThread);
    if (!Tty.ReadKeys || pipe(Tty.WakePipe) != 0)
        return;
    Tty.Input = std::thread(InputThread);
}

void StopThreads()
{
    ScreenWaitCancel(true);
    KeyWaitCancel(true);
    if (Tty.Renderer.joinable())
        Tty.Renderer.join();
    if (!Tty.Input.joinable())
        return;
    char wake = 1;
    ssize_t ignored = write(Tty.WakePipe[1], &wake, 1);
    (void)ignored;
    Tty.Input.join();
    close(Tty.WakePipe[0]);
    close(Tty.WakePipe[1]);
    Tty.WakePipe[0] = Tty.WakePipe[1] = -1;
}

}   // namespace

bool TtyStart()
{
    if (!isatty(STDOUT_FILENO))
        return false;
    Tty.ReadKeys = isatty(STDIN_FILENO);
    Tty.TermFd = Tty.ReadKeys ? STDIN_FILENO : STDOUT_FILENO;
    if (tcgetattr(Tty.TermFd, &Tty.Saved) != 0)
        return false;
    {
        std::lock_guard lock(Tty.RenderMutex);
        TakeScreenSnapshot(Tty.Snapshot);
        Tty.DrawnBells = Tty.Snapshot.Bells;   // no bell left over from before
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
