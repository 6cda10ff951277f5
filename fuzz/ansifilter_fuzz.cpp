// The local ANSI interpreter on any bytes: no crash, no access out of bounds, the
// cursor always on the screen and the parameter count inside its table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "platform/machine/clock.h"
#include "platform/console/console.h"
#include "reader/terminal/ansi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = false;
    if (!started) {
        ConsoleStart(ConsoleBackend::None);
        // ANSI music and the bell wait as they play; on the stopped clock a wait is
        // counted, not slept, so an input full of notes costs no more than any other.
        SetClockMode(ClockMode::Stopped);
        started = true;
    }
    AnsiReset();
    // The first byte picks the window: the session's 24 rows or the whole screen.
    bool statusLine = size > 0 && (data[0] & 1) != 0;
    Window(1, 1, ScreenColumns, statusLine ? ScreenRows - 1 : ScreenRows);
    for (size_t i = 0; i < size; ++i) {
        if (!AnsiFilter(data[i]))
            WriteChar(data[i]);
        int row = 0;
        int column = 0;
        GetCursor(row, column);
        if (row < 1 || row > ScreenRows || column < 1 || column > ScreenColumns)
            std::abort();
        if (Ansi.ParamCount > ParamSlots || Ansi.MusicBuffer.size() > MusicBufferMax)
            std::abort();
    }
    return 0;
}
