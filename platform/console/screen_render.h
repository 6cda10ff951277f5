// Drawing the PC screen on a host terminal: CP437 as UTF-8, PC colours as SGR colours,
// and only the cells that differ from what the terminal already shows. The sysop's own
// terminal (the tty console) and each watcher of a headless door are drawn by one of
// these, so both show the screen the same way. It builds bytes; writing them is the
// caller's business.
#pragma once
#include <cstdint>
#include <string>
#include "platform/console/console_backend.h"

class ScreenRenderer {
  public:
    // The terminal's size in rows and columns; 0 for either means unknown, taken as
    // exactly the screen's size. A change repaints everything on the next frame.
    void SetTerminalSize(int rows, int columns);
    // The next frame clears the terminal and draws every cell.
    void Invalidate();
    // Bells up to `bells` count as rung, so a fresh terminal does not ring old ones.
    void SetBellsRung(uint32_t bells) { DrawnBells = bells; }
    // Appends to `out` what brings the terminal from what it shows to `snapshot`. A
    // terminal one row short (80x24, the usual default) shows 24 of the 25 rows: rows 2
    // to 25 while a status line is kept on row 25 (it and the newest lines of the text
    // above it stay, the oldest line goes); without one the rows follow the cursor, 1 to
    // 24 until it reaches row 25 and 2 to 25 until it is back on row 1, so a form at the
    // top and text scrolling at the bottom are both where the sysop looks. On a
    // terminal smaller still that is a one-line notice of the size needed, drawn once,
    // and the screen comes back when the terminal is large enough.
    void AppendFrame(const ScreenSnapshot& snapshot, std::string& out);

    // False while the terminal is too small and shows the notice in place of the screen.
    bool ShowsScreen() const { return !TooSmall(); }

  private:
    bool TooSmall() const;
    int DroppedRows(const ScreenSnapshot& snapshot);

    Cell Drawn[ScreenRows][ScreenColumns];
    bool DrawnValid = false;
    bool NoticeShown = false;
    int TermRows = 0;
    int TermColumns = 0;
    int DrawnCursorRow = 0;
    int DrawnCursorColumn = 0;
    uint32_t DrawnBells = 0;
    int DrawnDropped = 0;   // rows left out at the top of what the terminal shows
};

// The fewest rows that show the screen (its top row left out).
constexpr int TerminalRowsNeeded = ScreenRows - 1;
// The notice a terminal of `rows` x `columns` gets when it cannot hold the screen.
std::string TerminalTooSmallNotice(int rows, int columns);
