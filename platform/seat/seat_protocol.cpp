// The seat's messages: framing, the watcher's window size, the screen as cells.
#include "platform/seat/seat_protocol.h"

namespace {

// Encodes the door's screen as framed messages and applies them to a watcher's copy. On the door's
// side, SeatScreenEncoder::AppendFrame compares a snapshot with the cells it last sent, appends
// runs of changed cells, then a frame message. On the watcher's side, SeatView::Apply checks each
// message before it changes the screen, and its result tells the caller when to draw. A lent
// terminal is a state of SeatView: terminal bytes are accepted only in it, and the next valid
// cells or frame message ends it.
bool SameCell(const Cell& a, const Cell& b) { return a.Char == b.Char && a.Attr == b.Attr; }

}   // namespace

// The length goes out high byte first, so 300 bytes are sent as 1 and 44. It isn't checked here:
// callers must stay within WatchMessageMax, or TakeWatchMessages refuses the message.
void AppendWatchMessage(std::string& out, char type, std::string_view payload)
{
    out.push_back(type);
    out.push_back(char(payload.size() >> 8));
    out.push_back(char(payload.size() & 0xFF));
    out.append(payload);
}

std::string WatchMessage(char type, std::string_view payload)
{
    std::string message;
    AppendWatchMessage(message, type, payload);
    return message;
}

bool ParseWatchSize(std::string_view payload, int& rows, int& columns)
{
    if (payload.size() != 4)
        return false;
    // Without the uint8_t casts a byte of 128 or more could be sign-extended and spoil the result.
    // The range is left to the caller: 0 rows parses too.
    rows = uint8_t(payload[0]) << 8 | uint8_t(payload[1]);
    columns = uint8_t(payload[2]) << 8 | uint8_t(payload[3]);
    return true;
}

std::string WatchSizePayload(int rows, int columns)
{
    return {char(rows >> 8), char(rows & 0xFF), char(columns >> 8), char(columns & 0xFF)};
}

void SeatScreenEncoder::AppendFrame(const ScreenSnapshot& snapshot, std::string& out)
{
    // Without a valid earlier frame every cell counts as changed, which also fills Sent completely
    // before it is first compared.
    bool changed = !Valid;
    std::string run;
    for (int row = 0; row < ScreenRows; ++row) {
        for (int column = 0; column < ScreenColumns;) {
            if (Valid && SameCell(snapshot.Cells[row][column], Sent[row][column])) {
                ++column;
                continue;
            }
            // A run of changed cells, taking in short stretches of unchanged ones: a
            // message's three bytes and its position cost more than a cell or two.
            int end = column;
            // Stops after three unchanged cells in a row. With changes at columns 5 and 8, end
            // reaches 12 and is then trimmed back to 9, giving one run of 5 to 8.
            for (int same = 0; end < ScreenColumns && same < 3; ++end) {
                const bool unchanged = Valid && SameCell(snapshot.Cells[row][end], Sent[row][end]);
                same = unchanged ? same + 1 : 0;
            }
            // Cannot pass the start of the run, since the cell at `column` is known to differ.
            while (Valid && SameCell(snapshot.Cells[row][end - 1], Sent[row][end - 1]))
                --end;
            run.assign({char(row), char(column)});
            for (int at = column; at < end; ++at) {
                const Cell& cell = snapshot.Cells[row][at];
                run.push_back(char(cell.Char));
                run.push_back(char(cell.Attr));
                Sent[row][at] = cell;
            }
            AppendWatchMessage(out, SeatCellsMessage, run);
            changed = true;
            column = end;
        }
    }
    // Several bells since the last frame become a single ring.
    const bool ring = snapshot.Bells != Bells;
    Bells = snapshot.Bells;
    if (!changed && !ring && snapshot.CursorRow == CursorRow &&
        snapshot.CursorColumn == CursorColumn && snapshot.StatusRow == StatusRow)
        return;
    CursorRow = snapshot.CursorRow;
    CursorColumn = snapshot.CursorColumn;
    StatusRow = snapshot.StatusRow;
    const char frame[4] = {char(CursorRow), char(CursorColumn), char(ring ? 1 : 0),
                           char(StatusRow)};
    AppendWatchMessage(out, SeatFrameMessage, std::string_view(frame, 4));
    Valid = true;
}

SeatView::SeatView() { Screen.Bells = 0; }

SeatUpdate SeatView::Apply(char type, std::string_view payload)
{
    Output = {};
    switch (type) {
    case SeatCellsMessage: {
        // The smallest message is a position and one pair; an odd size would cut a pair in half.
        if (payload.size() < 4 || payload.size() % 2 != 0)
            return SeatUpdate::Bad;
        const size_t row = uint8_t(payload[0]);
        const size_t column = uint8_t(payload[1]);
        const size_t count = (payload.size() - 2) / 2;
        if (row >= size_t(ScreenRows) || column + count > size_t(ScreenColumns))
            return SeatUpdate::Bad;
        for (size_t i = 0; i < count; ++i)
            Screen.Cells[row][column + i] = {uint8_t(payload[2 + 2 * i]),
                                             uint8_t(payload[3 + 2 * i])};
        const bool back = Lent;
        Lent = false;
        return back ? SeatUpdate::ScreenBack : SeatUpdate::Cells;
    }
    case SeatFrameMessage: {
        if (payload.size() != 4)
            return SeatUpdate::Bad;
        const int row = uint8_t(payload[0]);
        const int column = uint8_t(payload[1]);
        const int ring = uint8_t(payload[2]);
        const int status = uint8_t(payload[3]);
        // Checked before anything is stored, so a bad frame leaves Screen as it was.
        if (row < 1 || row > ScreenRows || column < 1 || column > ScreenColumns || ring > 1 ||
            status > ScreenRows)
            return SeatUpdate::Bad;
        Screen.StatusRow = status;
        Screen.CursorRow = row;
        Screen.CursorColumn = column;
        Screen.Bells += uint32_t(ring);
        ++Screen.Generation;
        const bool back = Lent;
        Lent = false;
        return back ? SeatUpdate::ScreenBack : SeatUpdate::Frame;
    }
    case SeatLendMessage:
        if (!payload.empty() || Lent)
            return SeatUpdate::Bad;
        Lent = true;
        return SeatUpdate::Lend;
    case SeatTerminalMessage:
        if (!Lent)
            return SeatUpdate::Bad;
        // A view, not a copy: under TakeWatchMessages it points into the input buffer, so it must
        // be used before the callback returns.
        Output = payload;
        return SeatUpdate::TerminalBytes;
    default: return SeatUpdate::Bad;
    }
}

std::string SeatDirectoryOf(const std::string& socketPath)
{
    const size_t slash = socketPath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For "/seat" the substring would be empty, so the root is named outright.
    if (slash == 0)
        return "/";
    return socketPath.substr(0, slash);
}
