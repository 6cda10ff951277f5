// The screen renderer shared by the tty console and the watch server.
#include "platform/console/screen_render.h"
#include <algorithm>
#include "platform/codepage/cp437.h"

namespace {

// PC colour numbers run blue-green-red; ANSI ones red-green-blue.
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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

}   // namespace

std::string TerminalTooSmallNotice(int rows, int columns)
{
    std::string notice = "Needs a terminal of ";
    AppendNumber(notice, ScreenColumns);
    notice.push_back('x');
    AppendNumber(notice, TerminalRowsNeeded);
    notice += " or more; this one is ";
    AppendNumber(notice, columns);
    notice.push_back('x');
    AppendNumber(notice, rows);
    notice.push_back('.');
    // One line: a notice that wrapped would scroll a one-row terminal.
    if (columns > 0 && notice.size() > size_t(columns))
        notice.resize(size_t(columns));
    return notice;
}

void ScreenRenderer::SetTerminalSize(int rows, int columns)
{
    if (rows == TermRows && columns == TermColumns)
        return;
    TermRows = rows;
    TermColumns = columns;
    Invalidate();
}

void ScreenRenderer::Invalidate()
{
    DrawnValid = false;
    NoticeShown = false;
    DrawnCursorRow = 0;
    DrawnCursorColumn = 0;
}

bool ScreenRenderer::TooSmall() const
{
    if (TermRows <= 0 || TermColumns <= 0)
        return false;
    return TermRows < TerminalRowsNeeded || TermColumns < ScreenColumns;
}

int ScreenRenderer::DroppedRows(const ScreenSnapshot& snapshot)
{
    if (TermRows <= 0 || TermRows >= ScreenRows)
        return 0;
    const int most = ScreenRows - TermRows;
    if (snapshot.StatusRow == ScreenRows || snapshot.CursorRow > TermRows)
        return most;
    if (snapshot.CursorRow <= most)
        return 0;
    return DrawnValid ? DrawnDropped : 0;
}

void ScreenRenderer::AppendFrame(const ScreenSnapshot& snapshot, std::string& out)
{
    if (TooSmall()) {
        if (NoticeShown)
            return;
        out += "\x1b[0m\x1b[2J\x1b[H";
        out += TerminalTooSmallNotice(TermRows, TermColumns);
        NoticeShown = true;
        DrawnBells = snapshot.Bells;
        return;
    }
    const int dropped = DroppedRows(snapshot);
    // Rows that move on the terminal are all drawn again.
    if (dropped != DrawnDropped)
        DrawnValid = false;
    DrawnDropped = dropped;
    const bool full = !DrawnValid;
    // The whole terminal is cleared, so a larger one keeps nothing from before beside
    // the screen drawn in its top-left corner.
    if (full)
        out += "\x1b[0m\x1b[2J";
    bool cellsChanged = false;
    int termRow = 0;   // where the terminal's cursor is after the last glyph; 0 unknown
    int termColumn = 0;
    int termAttr = -1;
    const int lastRow = TermRows > 0 && TermRows < ScreenRows ? dropped + TermRows : ScreenRows;
    for (int row = dropped; row < lastRow; ++row) {
        for (int column = 0; column < ScreenColumns; ++column) {
            const Cell& cell = snapshot.Cells[row][column];
            if (!full && SameCell(cell, Drawn[row][column]))
                continue;
            if (!cellsChanged) {
                out += "\x1b[?25l";   // no cursor flicker while the frame draws
                cellsChanged = true;
            }
            if (termRow != row + 1 || termColumn != column + 1)
                AppendCursorMove(out, row + 1 - dropped, column + 1);
            if (termAttr != cell.Attr) {
                AppendSgr(out, cell.Attr);
                termAttr = cell.Attr;
            }
            AppendCp437Utf8(out, cell.Char);
            termRow = row + 1;
            // After the last column the terminal's cursor waits to wrap: move explicitly.
            termColumn = column + 2 <= ScreenColumns ? column + 2 : 0;
            Drawn[row][column] = cell;
        }
    }
    if (snapshot.Bells != DrawnBells) {
        out.push_back('\a');
        DrawnBells = snapshot.Bells;
    }
    if (cellsChanged || snapshot.CursorRow != DrawnCursorRow ||
        snapshot.CursorColumn != DrawnCursorColumn) {
        // A cursor on a row left out waits on the top row shown.
        AppendCursorMove(out, std::max(snapshot.CursorRow - dropped, 1), snapshot.CursorColumn);
        if (cellsChanged)
            out += "\x1b[?25h";
        DrawnCursorRow = snapshot.CursorRow;
        DrawnCursorColumn = snapshot.CursorColumn;
    }
    DrawnValid = true;
}
