// How a door's seat and its watchers talk, for both ends, the fuzz targets and the tests.
// The door starts with one line, the greeting or a refusal. After that both sides send
// messages of a type byte, a 16-bit big-endian length and that many bytes. The door
// sends the screen as cells (never terminal bytes a watcher would pass on), so a watcher
// checks every message and draws the screen itself; the one exception is the output of
// a program on a terminal lent to that watcher, a program of the seat's own user.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include "platform/console/console_backend.h"

constexpr std::string_view WatchGreeting = "LECTERN-WATCH OK\n";
constexpr std::string_view WatchRefusalStart = "LECTERN-WATCH REFUSED ";
constexpr size_t WatchMessageMax = 4096;

// From a watcher.
constexpr char WatchKeysMessage = 'K';      // bytes as the watcher's terminal sent them
constexpr char WatchSizeMessage = 'S';      // rows and columns, 16 bits each
constexpr char WatchSummaryMessage = 'Q';   // asks for the summary line, then the end
constexpr uint8_t WatchDetachKey = 0x1D;    // Ctrl-], taken by the watcher, never sent

// From the door, after the greeting.
constexpr char SeatCellsMessage = 'C';      // row, column (from 0), then glyph and attribute
                                            // pairs, all within that row
constexpr char SeatFrameMessage = 'F';      // cursor row, cursor column (from 1), bells rung
                                            // (0 or 1), the status row (0 for none): the
                                            // cells before it are drawn now
constexpr char SeatLendMessage = 'L';       // a terminal is lent: the screen is cleared
constexpr char SeatTerminalMessage = 'T';   // the lent program's output, until the next cells

std::string WatchMessage(char type, std::string_view payload);
void AppendWatchMessage(std::string& out, char type, std::string_view payload);

// Takes the complete messages off the front of `input`, calling `take(type, payload)`
// for each; what is incomplete stays. False for a length over the limit or when `take`
// returns false: the peer then breaks the rules (or is done) and is left.
template <class Take> bool TakeWatchMessages(std::string& input, Take&& take)
{
    size_t at = 0;
    bool ok = true;
    while (ok && input.size() - at >= 3) {
        const size_t length = size_t(uint8_t(input[at + 1]) << 8 | uint8_t(input[at + 2]));
        if (length > WatchMessageMax) {
            ok = false;
            break;
        }
        if (input.size() - at - 3 < length)
            break;
        ok = take(input[at], std::string_view(input.data() + at + 3, length));
        at += 3 + length;
    }
    input.erase(0, at);
    return ok;
}

// The window size a watcher's size message holds; false when it is not one.
bool ParseWatchSize(std::string_view payload, int& rows, int& columns);

// The directory a seat's socket lies in, whose owner and mode both ends look at.
std::string SeatDirectoryOf(const std::string& socketPath);
std::string WatchSizePayload(int rows, int columns);

// The door's side: what brings a watcher from the screen it was sent to `snapshot`, as
// cells and frame messages; only changed cells after the first frame.
class SeatScreenEncoder {
  public:
    void Invalidate() { Valid = false; }
    void SetBellsRung(uint32_t bells) { Bells = bells; }
    void AppendFrame(const ScreenSnapshot& snapshot, std::string& out);

  private:
    Cell Sent[ScreenRows][ScreenColumns];
    bool Valid = false;
    int CursorRow = 0;
    int CursorColumn = 0;
    int StatusRow = 0;
    uint32_t Bells = 0;
};

// The watcher's side: the door's messages checked and applied to a screen of its own.
enum class SeatUpdate {
    Cells,           // cells changed; nothing to draw yet
    ScreenBack,      // the first cells after a lent terminal: the whole screen follows
    Frame,           // a frame is complete: draw the screen
    Lend,            // a terminal is lent from here on
    TerminalBytes,   // output of the lent terminal's program, in `Output`
    Bad,             // not what a door's seat sends
};

struct SeatView {
    ScreenSnapshot Screen;   // blank at the start
    bool Lent = false;
    std::string_view Output;   // the last TerminalBytes, valid until the next message

    SeatView();
    SeatUpdate Apply(char type, std::string_view payload);
};
