// The local ANSI interpreter's two paths against each other: the same bytes through
// AnsiShow, cut into runs where the input says, and through AnsiFilter and WriteChar one
// byte at a time must leave the same screen (every cell's character and attribute), the
// same cursor, attribute and window, and the same interpreter state.
// Input: a flags byte (bit 0: the session's 24-row window), then runs, each a length
// byte (0-63, the rest of the byte ignored) and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "platform/console/console.h"
#include "platform/machine/clock.h"
#include "reader/terminal/ansi.h"

namespace {

struct Seen {
    std::vector<uint8_t> Cells;
    int Row = 0;
    int Column = 0;
    uint8_t Attribute = 0;
    int Window[4] = {};
    AnsiInterpreter Interpreter;
};

void StartAfresh(bool statusLine)
{
    Window(1, 1, ScreenColumns, ScreenRows);
    TextAttr(0x07);
    ClrScr();
    Ansi = AnsiInterpreter{};
    Window(1, 1, ScreenColumns, statusLine ? ScreenRows - 1 : ScreenRows);
}

Seen Look()
{
    Seen seen;
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
            Cell cell = ScreenCell(row, column);
            seen.Cells.push_back(cell.Char);
            seen.Cells.push_back(cell.Attr);
        }
    }
    GetCursor(seen.Row, seen.Column);
    seen.Attribute = GetTextAttr();
    GetWindow(seen.Window[0], seen.Window[1], seen.Window[2], seen.Window[3]);
    seen.Interpreter = Ansi;
    return seen;
}

bool Same(const AnsiInterpreter& a, const AnsiInterpreter& b)
{
    return a.AnsiState == b.AnsiState && a.ParamCount == b.ParamCount &&
           std::memcmp(a.ParamBytes, b.ParamBytes, sizeof a.ParamBytes) == 0 &&
           a.QuoteChar == b.QuoteChar && a.SavedCursorX == b.SavedCursorX &&
           a.SavedCursorY == b.SavedCursorY && a.MusicMode == b.MusicMode &&
           a.MusicBuffer == b.MusicBuffer;
}

bool Same(const Seen& a, const Seen& b)
{
    return a.Cells == b.Cells && a.Row == b.Row && a.Column == b.Column &&
           a.Attribute == b.Attribute && std::memcmp(a.Window, b.Window, sizeof a.Window) == 0 &&
           Same(a.Interpreter, b.Interpreter);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = false;
    if (!started) {
        ConsoleStart(ConsoleBackend::None);
        // ANSI music and the bell wait as they play; on the stopped clock a wait is
        // counted, not slept.
        SetClockMode(ClockMode::Stopped);
        started = true;
    }
    if (size == 0)
        return 0;
    bool statusLine = (data[0] & 1) != 0;
    std::vector<std::string> runs;
    std::string all;
    for (size_t at = 1; at < size;) {
        size_t length = data[at++] & 0x3F;
        if (length > size - at)
            length = size - at;
        runs.emplace_back(reinterpret_cast<const char*>(data + at), length);
        all += runs.back();
        at += length;
    }

    StartAfresh(statusLine);
    for (char c : all) {
        if (!AnsiFilter(uint8_t(c)))
            WriteChar(uint8_t(c));
    }
    Seen bytePath = Look();

    StartAfresh(statusLine);
    for (const std::string& run : runs)
        AnsiShow(run);
    Seen runPath = Look();

    if (!Same(bytePath, runPath))
        std::abort();
    return 0;
}
