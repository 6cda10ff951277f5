// What a watcher takes from a seat, cut into reads anywhere: every message is checked
// into the watcher's own screen and drawn by the renderer at a size the input picks, and
// what reaches the terminal is only the renderer's own sequences and glyphs (no string
// commands, no control bytes, no C1 controls), unless a terminal was lent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "platform/console/screen_render.h"
#include "platform/seat/seat_protocol.h"

namespace {

// The renderer writes ESC [ ... (CSI) sequences, BEL, and UTF-8 glyphs; nothing else.
void CheckDrawn(const std::string& out)
{
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t c = uint8_t(out[i]);
        if (c == 0x1B) {
            if (i + 1 >= out.size() || out[i + 1] != '[')
                std::abort();
            continue;
        }
        if ((c < 0x20 && c != 0x07) || c == 0x7F)
            std::abort();
        if (c == 0xC2 && i + 1 < out.size() && uint8_t(out[i + 1]) < 0xA0)
            std::abort();
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const size_t chunk = size_t(data[0] % 64) + 1;
    ScreenRenderer renderer;
    renderer.SetTerminalSize(data[1] % 40, data[2] % 140);
    SeatView view;
    std::string input;
    std::string out;
    bool open = true;
    for (size_t at = 3; at < size && open; at += chunk) {
        input.append(reinterpret_cast<const char*>(data) + at, std::min(chunk, size - at));
        auto take = [&](char type, std::string_view payload) {
            switch (view.Apply(type, payload)) {
            case SeatUpdate::Cells: return true;
            case SeatUpdate::ScreenBack: renderer.Invalidate(); return true;
            case SeatUpdate::Frame:
                if (view.Screen.CursorRow < 1 || view.Screen.CursorRow > ScreenRows ||
                    view.Screen.CursorColumn < 1 || view.Screen.CursorColumn > ScreenColumns)
                    std::abort();
                out.clear();
                renderer.AppendFrame(view.Screen, out);
                CheckDrawn(out);
                return true;
            case SeatUpdate::Lend: return true;
            case SeatUpdate::TerminalBytes:
                if (!view.Lent)
                    std::abort();
                return true;
            case SeatUpdate::Bad: return false;
            }
            return false;
        };
        open = TakeWatchMessages(input, take);
    }
    return 0;
}
