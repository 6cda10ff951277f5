// The local ANSI interpreter alone: nanoseconds per byte through AnsiFilter for a screen
// of colours, cursor moves, line clears and saved cursors, without drawing the printed
// bytes, so that only the interpreter's own work per byte is measured.
#include <chrono>
#include <cstdio>
#include <string>
#include "platform/console/console.h"
#include "reader/terminal/ansi.h"

int main()
{
    ConsoleStart(ConsoleBackend::None);
    AnsiReset();
    Window(1, 1, ScreenColumns, ScreenRows - 1);
    const std::string row = "\x1b[1;33mA line of the display file, to see how fast it goes."
                            "\x1b[0m\x1b[K\r\n\x1b[5;10H\x1b[s\x1b[u";
    std::string text;
    while (text.size() < 20u * 1000 * 1000)
        text += row;
    for (int round = 1; round <= 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        size_t printed = 0;
        for (char c : text)
            printed += AnsiFilter(uint8_t(c)) ? 0 : 1;
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("AnsiFilter, round %d: %.1f ns per byte over %zu bytes (%zu printed)\n", round,
                    seconds * 1e9 / double(text.size()), text.size(), printed);
    }
    return 0;
}
