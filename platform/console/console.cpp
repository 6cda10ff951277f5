#include "platform/console/console.h"
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <poll.h>
#include <cerrno>
#include "platform/console/console_backend.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/idle.h"

namespace {

// The screen. Only the main program writes it; the tty renderer thread reads it while it
// is written. Every shared field is an atomic that the writer stores with plain relaxed
// stores (WriteChar is the hot path of every byte shown, a lock per byte halves its
// speed), and the generation counter, stored after each change, tells the renderer that
// its copy may be stale: a frame copied during a write is followed by another.
struct ScreenState {
    std::atomic<uint16_t> Cells[ScreenRows][ScreenColumns];   // CP437 byte | attribute << 8
    // Screen row -> row of Cells, so that a full-width window scrolls by moving rows.
    std::atomic<uint8_t> RowMap[ScreenRows];
    std::atomic<int> CursorRow{1};   // absolute, 1-based, always inside the window
    std::atomic<int> CursorColumn{1};
    std::atomic<uint32_t> Bells{0};
    std::atomic<uint64_t> Generation{0};

    // Main thread only.
    int WindowLeft = 1;   // absolute, 1-based, inclusive
    int WindowTop = 1;
    int WindowRight = ScreenColumns;
    int WindowBottom = ScreenRows;
    uint8_t Attr = 0x07;   // light grey on black, as DOS starts

    // The renderers' sleep. Each sets RendererIdle and IdleGeneration before it sleeps;
    // a writer that sees one idle wakes them all, and the one with nothing new to draw
    // sleeps again.
    std::mutex WakeMutex;
    std::condition_variable RenderWake;
    std::atomic<bool> RendererIdle{false};
    std::atomic<uint64_t> IdleGeneration{0};
    // The generation KeyPressed last made sure of: until it changes, no renderer can be
    // asleep over a stale screen, and the look needs no fence.
    std::atomic<uint64_t> GenerationLookedAt{~uint64_t(0)};
    bool WaitCancelled[ScreenReaderCount] = {};   // under WakeMutex

    ScreenState()
    {
        for (int row = 0; row < ScreenRows; ++row) {
            RowMap[row].store(static_cast<uint8_t>(row), std::memory_order_relaxed);
            for (auto& cell : Cells[row])
                cell.store(' ' | (0x07 << 8), std::memory_order_relaxed);
        }
    }
};

ScreenState Screen;

// While idle the renderer also looks again this often: the writer checks for an idle
// renderer without a fence, so in a rare interleaving it misses it; KeyPressed checks
// with one, so a program waiting for input is never left with a stale screen.
constexpr int RendererRecheckMs = 50;

constexpr uint16_t Pack(uint8_t c, uint8_t attr) { return static_cast<uint16_t>(c | (attr << 8)); }
Cell Unpack(uint16_t packed)
{
    return Cell{static_cast<uint8_t>(packed & 0xFF), static_cast<uint8_t>(packed >> 8)};
}

std::atomic<uint16_t>& CellAt(int row, int column)   // absolute, 1-based
{
    return Screen.Cells[Screen.RowMap[row - 1].load(std::memory_order_relaxed)][column - 1];
}

// The BIOS buffer holds 15 keys; ours is larger so that a paste survives, and the input
// threads wait for room rather than lose keys.
constexpr size_t KeyBufferCapacity = 1024;

struct KeyboardState {
    std::mutex Mutex;
    std::condition_variable Room;
    uint8_t Ring[KeyBufferCapacity] = {};
    size_t Head = 0;   // next to read
    // Changed only under the mutex; read without it by KeyPressed, which runs for every
    // byte a display file sends.
    std::atomic<size_t> Count{0};
    bool WaitCancelled = false;
    int Source = 0;   // who put the last keys in (PushKeys)
};

KeyboardState Keyboard;

std::atomic<ConsoleBackend> Active{ConsoleBackend::None};
bool StreamCopy = false;   // main thread only
// The status row for the stream copy, and its text as last copied; main thread only.
std::atomic<int> StatusRowSetting{0};   // read by the renderers too
bool StatusWritten = false;
std::string StatusCopied;
bool ExitHookInstalled = false;

void WakeRenderer()
{
    std::lock_guard lock(Screen.WakeMutex);
    Screen.RendererIdle.store(false, std::memory_order_relaxed);
    Screen.RenderWake.notify_all();
}

void Changed()
{
    Screen.Generation.store(Screen.Generation.load(std::memory_order_relaxed) + 1,
                            std::memory_order_release);
    if (Screen.RendererIdle.load(std::memory_order_relaxed))
        WakeRenderer();
}

int CursorRow() { return Screen.CursorRow.load(std::memory_order_relaxed); }
int CursorColumn() { return Screen.CursorColumn.load(std::memory_order_relaxed); }
void SetCursor(int row, int column)
{
    Screen.CursorRow.store(row, std::memory_order_relaxed);
    Screen.CursorColumn.store(column, std::memory_order_relaxed);
}

void Fill(int row, int fromColumn, int toColumn, uint8_t attr)
{
    std::atomic<uint16_t>* cells =
        Screen.Cells[Screen.RowMap[row - 1].load(std::memory_order_relaxed)];
    for (int column = fromColumn; column <= toColumn; ++column)
        cells[column - 1].store(Pack(' ', attr), std::memory_order_relaxed);
}

void ScrollWindowUp()
{
    const int top = Screen.WindowTop - 1;
    const int bottom = Screen.WindowBottom - 1;
    if (Screen.WindowLeft == 1 && Screen.WindowRight == ScreenColumns) {
        uint8_t first = Screen.RowMap[top].load(std::memory_order_relaxed);
        for (int row = top; row < bottom; ++row)
            Screen.RowMap[row].store(Screen.RowMap[row + 1].load(std::memory_order_relaxed),
                                     std::memory_order_relaxed);
        Screen.RowMap[bottom].store(first, std::memory_order_relaxed);
    } else {
        for (int row = Screen.WindowTop; row < Screen.WindowBottom; ++row)
            for (int column = Screen.WindowLeft; column <= Screen.WindowRight; ++column)
                CellAt(row, column)
                    .store(CellAt(row + 1, column).load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
    }
    Fill(Screen.WindowBottom, Screen.WindowLeft, Screen.WindowRight, Screen.Attr);
}

void LineFeed()
{
    const int row = CursorRow();
    if (row < Screen.WindowBottom) {
        Screen.CursorRow.store(row + 1, std::memory_order_relaxed);
        return;
    }
    ScrollWindowUp();
}

// The bytes PutChar takes as moves of the cursor (or a bell), not as characters.
constexpr bool IsControlByte(uint8_t c) { return c == '\r' || c == '\n' || c == '\b' || c == '\a'; }

// Characters that fill the cursor's row left of the window's right edge, put in at
// once: what PutChar does for each, without looking at the row again for every one.
// Returns how many it put; the rest is PutChar's.
size_t PutWithinRow(std::string_view text)
{
    int column = CursorColumn();
    std::atomic<uint16_t>* cells = &CellAt(CursorRow(), 1);
    const uint8_t attr = Screen.Attr;
    size_t put = 0;
    for (; put < text.size() && column < Screen.WindowRight; ++put, ++column) {
        const uint8_t c = static_cast<uint8_t>(text[put]);
        if (IsControlByte(c))
            break;
        cells[column - 1].store(Pack(c, attr), std::memory_order_relaxed);
    }
    Screen.CursorColumn.store(column, std::memory_order_relaxed);
    return put;
}

void PutChar(uint8_t c)
{
    switch (c) {
    case '\r': Screen.CursorColumn.store(Screen.WindowLeft, std::memory_order_relaxed); return;
    case '\n': LineFeed(); return;
    case '\b':
        if (CursorColumn() > Screen.WindowLeft)
            Screen.CursorColumn.store(CursorColumn() - 1, std::memory_order_relaxed);
        return;
    case '\a':
        Screen.Bells.store(Screen.Bells.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
        return;
    default: break;
    }
    const int column = CursorColumn();
    CellAt(CursorRow(), column).store(Pack(c, Screen.Attr), std::memory_order_relaxed);
    if (column < Screen.WindowRight) {
        Screen.CursorColumn.store(column + 1, std::memory_order_relaxed);
        return;
    }
    Screen.CursorColumn.store(Screen.WindowLeft, std::memory_order_relaxed);
    LineFeed();
}

void ResetScreen()
{
    for (int row = 0; row < ScreenRows; ++row) {
        Screen.RowMap[row].store(static_cast<uint8_t>(row), std::memory_order_relaxed);
        for (auto& cell : Screen.Cells[row])
            cell.store(Pack(' ', 0x07), std::memory_order_relaxed);
    }
    Screen.WindowLeft = 1;
    Screen.WindowTop = 1;
    Screen.WindowRight = ScreenColumns;
    Screen.WindowBottom = ScreenRows;
    SetCursor(1, 1);
    Screen.Attr = 0x07;
    Changed();
}

void ResetKeyboard()
{
    std::lock_guard lock(Keyboard.Mutex);
    Keyboard.Head = 0;
    Keyboard.Count = 0;
    Keyboard.Source = 0;
}

// The length of the PC key that starts at keys[i]: 2 for 0 and a scan code, else 1;
// 0 for a 0 with nothing after it.
size_t KeyLength(std::string_view keys, size_t i)
{
    if (keys[i] != '\0')
        return 1;
    return i + 1 < keys.size() ? 2 : 0;
}

void AppendKeyLocked(std::string_view keys, size_t i, size_t length)
{
    for (size_t k = 0; k < length; ++k) {
        Keyboard.Ring[(Keyboard.Head + Keyboard.Count) % KeyBufferCapacity] =
            static_cast<uint8_t>(keys[i + k]);
        ++Keyboard.Count;
    }
}

void AtProcessExit() { ConsoleStop(); }

bool ValidSetting(const char* value, ConsoleBackend& backend)
{
    if (std::strcmp(value, "tty") == 0) {
        backend = ConsoleBackend::Tty;
        return true;
    }
    if (std::strcmp(value, "stream") == 0) {
        backend = ConsoleBackend::Stream;
        return true;
    }
    if (std::strcmp(value, "none") == 0) {
        backend = ConsoleBackend::None;
        return true;
    }
    return false;
}

}   // namespace

void Window(int left, int top, int right, int bottom)
{
    if (left < 1 || top < 1 || right > ScreenColumns || bottom > ScreenRows)
        return;
    if (left > right || top > bottom)
        return;
    Screen.WindowLeft = left;
    Screen.WindowTop = top;
    Screen.WindowRight = right;
    Screen.WindowBottom = bottom;
    SetCursor(top, left);
    Changed();
}

void GetWindow(int& left, int& top, int& right, int& bottom)
{
    left = Screen.WindowLeft;
    top = Screen.WindowTop;
    right = Screen.WindowRight;
    bottom = Screen.WindowBottom;
}

void GotoXY(int x, int y)
{
    if (x < 1 || y < 1)
        return;
    if (x > Screen.WindowRight - Screen.WindowLeft + 1 ||
        y > Screen.WindowBottom - Screen.WindowTop + 1)
        return;
    SetCursor(Screen.WindowTop + y - 1, Screen.WindowLeft + x - 1);
    Changed();
}

int WhereX() { return CursorColumn() - Screen.WindowLeft + 1; }
int WhereY() { return CursorRow() - Screen.WindowTop + 1; }

void TextAttr(uint8_t attribute) { Screen.Attr = attribute; }
uint8_t GetTextAttr() { return Screen.Attr; }

void TextColor(uint8_t colour)
{
    Screen.Attr = static_cast<uint8_t>((Screen.Attr & 0x70) | (colour & 0x8F));
}

void TextBackground(uint8_t colour)
{
    Screen.Attr = static_cast<uint8_t>((Screen.Attr & 0x8F) | ((colour & 0x07) << 4));
}

void ClrScr()
{
    for (int row = Screen.WindowTop; row <= Screen.WindowBottom; ++row)
        Fill(row, Screen.WindowLeft, Screen.WindowRight, Screen.Attr);
    SetCursor(Screen.WindowTop, Screen.WindowLeft);
    Changed();
}

void ClrEol()
{
    Fill(CursorRow(), CursorColumn(), Screen.WindowRight, Screen.Attr);
    Changed();
}

namespace {

// What is written on the status row stays out of the stream copy: the row goes there
// whole, when it has changed (CopyStatusLine).
bool OnStatusRow()
{
    const int statusRow = StatusRowSetting.load(std::memory_order_relaxed);
    if (statusRow == 0 || CursorRow() != statusRow)
        return false;
    StatusWritten = true;
    return true;
}

// The text with each run of digits as one mark: a status line's clock counts down every
// second, and a line in the log for each tick would bury what happened.
std::string WithoutDigits(std::string_view text)
{
    std::string shape;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit)
            shape.push_back(c);
        else if (shape.empty() || shape.back() != '#')
            shape.push_back('#');
    }
    return shape;
}

void CopyStatusLine()
{
    if (!StatusWritten)
        return;
    StatusWritten = false;
    std::string text = ScreenRow(StatusRowSetting.load(std::memory_order_relaxed));
    text.erase(text.find_last_not_of(' ') + 1);
    std::string shape = WithoutDigits(text);
    if (shape == StatusCopied)
        return;
    StatusCopied = shape;
    StreamLine(text);
}

void StreamIdle()
{
    CopyStatusLine();
    StreamFlush();
}

}   // namespace

void WriteChar(uint8_t c)
{
    const bool status = StreamCopy && OnStatusRow();
    PutChar(c);
    Changed();
    if (StreamCopy && !status)
        StreamPutChar(c);
}

void WriteString(std::string_view text)
{
    if (text.empty())
        return;
    const bool status = StreamCopy && OnStatusRow();
    for (size_t at = 0; at < text.size();) {
        at += PutWithinRow(text.substr(at));
        if (at < text.size())
            PutChar(static_cast<uint8_t>(text[at++]));
    }
    Changed();
    if (!StreamCopy || status)
        return;
    for (char c : text)
        StreamPutChar(static_cast<uint8_t>(c));
}

void WriteLine(std::string_view text)
{
    WriteString(text);
    WriteString("\r\n");
}

bool KeyPressed()
{
    // A key that lands just after this look is seen by the next one: PushKeys signals
    // the event a waiting program sleeps on.
    if (Keyboard.Count.load(std::memory_order_acquire) > 0)
        return true;
    // A display file asks before every few bytes and draws nothing while the local echo is
    // off: the fenced look below is made once for each generation of the screen.
    if (Screen.Generation.load(std::memory_order_relaxed) ==
        Screen.GenerationLookedAt.load(std::memory_order_relaxed))
        return false;
    // A seq_cst read-modify-write, not a fence (ThreadSanitizer knows no fences): with the
    // renderer's seq_cst store of RendererIdle and load of Generation, one of the two
    // sees the other.
    const uint64_t generation = Screen.Generation.fetch_add(0, std::memory_order_seq_cst);
    if (Screen.RendererIdle.load(std::memory_order_seq_cst) &&
        Screen.IdleGeneration.load(std::memory_order_relaxed) != generation)
        WakeRenderer();
    Screen.GenerationLookedAt.store(generation, std::memory_order_relaxed);
    return false;
}

namespace {
std::atomic<bool> InputEnded{false};
}

void KeyboardInputEnded()
{
    InputEnded.store(true);
    SignalEvent();
}

uint8_t ReadKey()
{
    while (!KeyPressed()) {
        // A scripted run that has run out of answers would wait for ever: end it as a
        // hang-up of the sysop's terminal ends it. The keys are all in the buffer before
        // the end is noted, so an empty buffer after it is final.
        if (InputEnded.load()) {
            WriteLine("");
            WriteLine("End of input: no key left to read.");
            Halt(GetSignalExitCode());
        }
        WaitForEvent();
    }
    std::lock_guard lock(Keyboard.Mutex);
    uint8_t key = Keyboard.Ring[Keyboard.Head];
    Keyboard.Head = (Keyboard.Head + 1) % KeyBufferCapacity;
    --Keyboard.Count;
    Keyboard.Room.notify_all();
    return key;
}

std::string ReadConsoleLine(size_t capacity)
{
    std::string line;
    for (;;) {
        uint8_t key = ReadKey();
        if (key == 0) {
            ReadKey();   // an extended key has no place in a line
            continue;
        }
        if (key == '\r')
            break;
        if (key == '\b') {
            if (line.empty())
                continue;
            line.pop_back();
            WriteString("\b \b");
            continue;
        }
        if (!IsTextKey(key) || line.size() >= capacity)
            continue;
        line.push_back(static_cast<char>(key));
        WriteChar(key);
    }
    WriteString("\r\n");
    return line;
}

Cell ScreenCell(int row, int column)
{
    if (row < 1 || row > ScreenRows || column < 1 || column > ScreenColumns)
        return Cell{};
    return Unpack(CellAt(row, column).load(std::memory_order_relaxed));
}

std::string ScreenRow(int row)
{
    std::string text(ScreenColumns, ' ');
    if (row < 1 || row > ScreenRows)
        return text;
    for (int column = 1; column <= ScreenColumns; ++column)
        text[column - 1] =
            static_cast<char>(CellAt(row, column).load(std::memory_order_relaxed) & 0xFF);
    return text;
}

std::string ScreenRowText(int row)
{
    std::string text = ScreenRow(row);
    size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

void GetCursor(int& row, int& column)
{
    row = CursorRow();
    column = CursorColumn();
}

void PushKeys(std::string_view keys, int source)
{
    {
        std::lock_guard lock(Keyboard.Mutex);
        Keyboard.Source = source;
        for (size_t i = 0; i < keys.size();) {
            size_t length = KeyLength(keys, i);
            if (length == 0)
                break;
            // A full buffer drops the key, as the BIOS does.
            if (Keyboard.Count + length <= KeyBufferCapacity)
                AppendKeyLocked(keys, i, length);
            i += length;
        }
    }
    SignalEvent();
}

int LastKeySource()
{
    std::lock_guard lock(Keyboard.Mutex);
    return Keyboard.Source;
}

bool DeliverKeysWaiting(std::string_view keys, int source)
{
    {
        std::unique_lock lock(Keyboard.Mutex);
        Keyboard.Source = source;
        for (size_t i = 0; i < keys.size();) {
            size_t length = KeyLength(keys, i);
            if (length == 0)
                break;
            Keyboard.Room.wait(lock, [length] {
                return Keyboard.WaitCancelled || Keyboard.Count + length <= KeyBufferCapacity;
            });
            if (Keyboard.WaitCancelled)
                return false;
            AppendKeyLocked(keys, i, length);
            i += length;
            SignalEvent();
        }
    }
    SignalEvent();
    return true;
}

void KeyWaitCancel(bool cancel)
{
    std::lock_guard lock(Keyboard.Mutex);
    Keyboard.WaitCancelled = cancel;
    Keyboard.Room.notify_all();
}

void TakeScreenSnapshot(ScreenSnapshot& snapshot)
{
    // The generation first: whatever is written while the copy is taken moves it on.
    snapshot.Generation = Screen.Generation.load(std::memory_order_acquire);
    for (int row = 0; row < ScreenRows; ++row) {
        const std::atomic<uint16_t>* cells =
            Screen.Cells[Screen.RowMap[row].load(std::memory_order_relaxed)];
        for (int column = 0; column < ScreenColumns; ++column)
            snapshot.Cells[row][column] = Unpack(cells[column].load(std::memory_order_relaxed));
    }
    snapshot.CursorRow = Screen.CursorRow.load(std::memory_order_relaxed);
    snapshot.CursorColumn = Screen.CursorColumn.load(std::memory_order_relaxed);
    snapshot.Bells = Screen.Bells.load(std::memory_order_relaxed);
    snapshot.StatusRow = StatusRowSetting.load(std::memory_order_relaxed);
}

bool ScreenWaitChanged(ScreenReader reader, uint64_t drawnGeneration)
{
    const bool& cancelled = Screen.WaitCancelled[int(reader)];
    std::unique_lock lock(Screen.WakeMutex);
    while (!cancelled) {
        Screen.IdleGeneration.store(drawnGeneration, std::memory_order_relaxed);
        Screen.RendererIdle.store(true, std::memory_order_seq_cst);
        if (Screen.Generation.load(std::memory_order_seq_cst) != drawnGeneration)
            break;
        Screen.RenderWake.wait_for(lock, std::chrono::milliseconds(RendererRecheckMs));
        if (Screen.Generation.load(std::memory_order_acquire) != drawnGeneration)
            break;
    }
    Screen.RendererIdle.store(false, std::memory_order_relaxed);
    return !cancelled;
}

bool ScreenWaitPause(ScreenReader reader, int ms)
{
    const bool& cancelled = Screen.WaitCancelled[int(reader)];
    std::unique_lock lock(Screen.WakeMutex);
    Screen.RenderWake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return cancelled; });
    return !cancelled;
}

void ScreenWaitCancel(ScreenReader reader, bool cancel)
{
    std::lock_guard lock(Screen.WakeMutex);
    Screen.WaitCancelled[int(reader)] = cancel;
    Screen.RenderWake.notify_all();
}

ConsoleBackend DefaultConsoleBackend(bool callerOnStdio)
{
    ConsoleBackend chosen = ConsoleBackend::None;
    const char* setting = std::getenv("LECTERN_CONSOLE");
    // A bad value is reported by ConsoleStart; here it counts as unset.
    if (setting != nullptr && ValidSetting(setting, chosen))
        return chosen;
    if (callerOnStdio)
        return ConsoleBackend::None;
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        return ConsoleBackend::Tty;
    return ConsoleBackend::Stream;
}

bool ConsoleStart(ConsoleBackend backend, bool stdinIsLine)
{
    const char* setting = std::getenv("LECTERN_CONSOLE");
    ConsoleBackend ignored = ConsoleBackend::None;
    if (setting != nullptr && *setting != '\0' && !ValidSetting(setting, ignored)) {
        std::fprintf(stderr, "%s: LECTERN_CONSOLE must be tty, stream or none, not \"%s\"\n",
                     GetProgramName(), setting);
        return false;
    }
    ConsoleStop();
    ResetScreen();
    ResetKeyboard();
    ScreenWaitCancel(ScreenReader::Tty, false);
    KeyWaitCancel(false);
    InputEnded.store(false);
    if (!ExitHookInstalled) {
        // A plain exit() must not leave the terminal raw or the threads running.
        ExitHookInstalled = true;
        std::atexit(AtProcessExit);
    }
    if (backend == ConsoleBackend::Tty && TtyStart()) {
        Active = ConsoleBackend::Tty;
        return true;
    }
    if (backend == ConsoleBackend::None) {
        Active = ConsoleBackend::None;
        return true;
    }
    StreamStart(!stdinIsLine);
    StreamCopy = true;
    StatusWritten = false;
    StatusCopied.clear();
    // A program that waits for a key (or for anything) must have its output out first;
    // flushing at every KeyPressed instead cost a write(2) per byte a display file sends.
    SetIdleHook(StreamIdle);
    Active = ConsoleBackend::Stream;
    return true;
}

void ConsoleStop()
{
    ConsoleBackend was = Active.exchange(ConsoleBackend::None);
    ScreenWaitCancel(ScreenReader::Tty, true);
    KeyWaitCancel(true);
    if (was == ConsoleBackend::Tty)
        TtyStop();
    if (was == ConsoleBackend::Stream) {
        SetIdleHook(nullptr);
        StreamCopy = false;
        StreamStop();
    }
}

void ConsoleRestoreTerminal() { TtyRestoreTerminal(); }

void SetStatusRow(int row) { StatusRowSetting = row >= 1 && row <= ScreenRows ? row : 0; }

void ConsoleSuspend()
{
    if (Active == ConsoleBackend::Tty)
        TtySuspend();
    if (Active == ConsoleBackend::Stream)
        StreamIdle();
}

void ConsoleResume()
{
    if (Active == ConsoleBackend::Tty)
        TtyResume();
}

ConsoleBackend ActiveConsoleBackend() { return Active; }

void ConsoleFlush()
{
    if (Active == ConsoleBackend::Tty)
        TtyRender();
    if (Active == ConsoleBackend::Stream)
        StreamIdle();
}

bool StartKeyReader(KeyReader& reader, void (*body)())
{
    if (pipe2(reader.WakePipe, O_CLOEXEC) != 0)
        return false;
    reader.Thread = std::thread(body);
    return true;
}

void StopKeyReader(KeyReader& reader)
{
    if (!reader.Thread.joinable())
        return;
    char wake = 1;
    ssize_t ignored = write(reader.WakePipe[1], &wake, 1);
    (void)ignored;
    reader.Thread.join();
    close(reader.WakePipe[0]);
    close(reader.WakePipe[1]);
    reader.WakePipe[0] = reader.WakePipe[1] = -1;
}

bool WriteAllTo(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}
