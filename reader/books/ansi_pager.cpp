#include <algorithm>
#include "library/text.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/speaker.h"
#include "reader/books/bookmarks.h"
#include "reader/books/pager.h"
#include "reader/books/waits.h"
#include "reader/link/link.h"
#include "reader/session/console_io.h"
#include "reader/session/input.h"
#include "reader/session/state.h"

static constexpr uint16_t ShortPauseTicks = 9;      // "a pause of 10 ticks"
static constexpr uint16_t MarkMessageTicks = 182;   // about ten seconds
static constexpr uint16_t MarkAnswerTicks = 91;     // about five seconds

static void SendBookLine(const BookView& book)
{
    SendString(book.FilePosition == book.HighlightLine ? "\x1b[1m" : "\x1b[0m");
    SendRun(book.LineBuffer);
    SendString("\x1b[K\r\n");
}

static void DrawPage(BookView& book)
{
    SendString("\x1b[2J");
    for (uint32_t row = 0; row < PageLines; ++row) {
        ReadBookLine(book);
        SendBookLine(book);
    }
    book.DrawFromHere = false;
    book.WantedPosition = book.FilePosition;
}

// Reads on until FilePosition is WantedPosition; false when the text ends first.
static bool ReadUpToWanted(BookView& book)
{
    while (book.FilePosition < book.WantedPosition) {
        if (TextEof(book.Text))
            return false;
        ReadBookLine(book);
    }
    return true;
}

// Reads on until FilePosition is WantedPosition, from the line mark at or before it
// when that lies ahead of the reading place: fewer than LineMarkStride lines are read
// wherever the wanted line is. False when the text ends first.
static bool GoToWanted(BookView& book)
{
    const size_t mark = book.WantedPosition / LineMarkStride;
    if (mark < book.LineMarks.size() && mark * LineMarkStride > book.FilePosition) {
        int status = SeekText(book.Text, book.LineMarks[mark]);
        if (status != 0)
            RunError(status);
        book.FilePosition = uint32_t(mark * LineMarkStride);
    }
    return ReadUpToWanted(book);
}

void AnsiRedraw(BookView& book)
{
    if (book.DrawFromHere) {
        DrawPage(book);
        return;
    }
    if (book.WantedPosition == 0) {
        RewindBook(book);
        DrawPage(book);
        return;
    }
    if (book.FilePosition == book.WantedPosition)
        return;
    if (book.FilePosition + 1 == book.WantedPosition) {
        // One line forward: the new line goes on row 23 and the second line end scrolls
        // the page up one row, so it ends on row 22 and rows 23 and 24 stay free.
        PositionCursor(23, 1);
        ReadBookLine(book);
        SendBookLine(book);
        SendString("\x1b[K\r\n");
        return;
    }
    if (book.FilePosition > book.WantedPosition) {
        SendString("\x1b[s\x1b[1;73H\x1b[1;34m[Wait]\x1b[0m");
        RewindBook(book);
        bool reached = GoToWanted(book);
        SendString("\b\b\b\b\b\b      \x1b[u");
        if (reached)
            DrawPage(book);
        return;
    }
    if (GoToWanted(book))
        DrawPage(book);
}

// After a rewind the text stands at line 0. A page wanted after line 1 would look like
// the one-line step forward and only scroll the old screen by a line; reading line 1
// here and drawing from it shows the page that was asked for.
static void AimAfterRewind(BookView& book)
{
    if (book.WantedPosition != 1)
        return;
    ReadBookLine(book);
    book.DrawFromHere = true;
}

// The page a search found: ten lines above the line, which is highlighted.
static void AimAtFound(BookView& book, uint32_t counter)
{
    RewindBook(book);
    if (counter > 10) {
        book.WantedPosition = counter - 10;
        book.DrawFromHere = false;
    } else {
        book.WantedPosition = 0;
        book.DrawFromHere = true;
    }
    AimAfterRewind(book);
    book.HighlightLine = counter;
}

static void AnsiSearch(BookView& book, std::string& lastSearch)
{
    PositionCursor(23, 1);
    SendString("\x1b[KSearch for what (enter for search again): ");
    std::string answer = ReadLine();
    uint32_t counter = 0;
    if (SearchAsAnswered(book, answer, lastSearch, counter, "\r\x1b[KSearching...")) {
        AimAtFound(book, counter);
        return;
    }
    RewindBook(book);
    if (book.WantedPosition > 21)
        book.WantedPosition -= 22;
    AimAfterRewind(book);
    SendString("\r\x1b\x1b[KNot found.");
    Delay(500);
}

static void AtBeginning(BookView& book)
{
    book.WantedPosition = 0;
    SendString("\rAt beginning of book.\x1b[K");
    PauseTicks(ShortPauseTicks);
}

static void AtEnd(BookView& book, uint32_t lastPage)
{
    book.WantedPosition = lastPage;
    SendString("\rAt end of book.\x1b[K");
    PauseTicks(ShortPauseTicks);
}

// The last line on the caller's screen. A page is always drawn whole, so on a book
// shorter than a page its rows run past the end: the mark goes on the last line there
// is, or the book would reopen on an empty page.
static uint32_t MarkLine(const BookView& book)
{
    return std::min(book.WantedPosition, book.TotalLines);
}

void AnsiPager(BookView& book)
{
    std::string lastSearch = NoSearchYet;
    book.DrawFromHere = true;
    SendString("\x1b[2J\x1b[0m");
    book.TotalLines = CountLines(book);
    uint32_t firstHit = 0;
    if (NextHitLine(book, firstHit))
        AimAtFound(book, firstHit);
    uint32_t lastPage = book.TotalLines > PageLines ? book.TotalLines - PageLines : 0;
    for (;;) {
        AnsiRedraw(book);
        PositionCursor(23, 1);
        SendString("\x1b[1;33m\x1b[K\r\n\x1b[37m<\x1b[33mN\x1b[37m>ext page, <\x1b[33mP\x1b[37m>"
                   "revious, <\x1b[33mM\x1b[37m>ark, <\x1b[33mS\x1b[37m>earch, <\x1b[33mT\x1b[37m>"
                   "op, <\x1b[33mQ\x1b[37m>uit, or arrow keys.\x1b[K\x1b[0m");
        switch (UpperChar(WaitPagerKey())) {
        case 'A':
        case '8':
            if (book.WantedPosition > 22)
                book.WantedPosition -= 23;
            else
                AtBeginning(book);
            break;
        case 'B':
        case '2':
            if (book.WantedPosition < book.TotalLines)
                ++book.WantedPosition;
            else
                AtEnd(book, lastPage);
            break;
        case 'N':
        case '\r':
            if (book.WantedPosition + 21 < book.TotalLines)
                book.DrawFromHere = true;
            else
                AtEnd(book, lastPage);
            break;
        case 'P':
            if (book.WantedPosition > 43)
                book.WantedPosition -= 44;
            else
                AtBeginning(book);
            break;
        case 'S': AnsiSearch(book, lastSearch); break;
        case 'M':
            SetBookmark(book.FileName, MarkLine(book));
            WaitKeyOrTicks(MarkMessageTicks);
            break;
        case 'T': book.WantedPosition = 0; break;
        default: break;
        }
        // A "Q" typed while the bookmark message stood counts as well.
        if (UpperChar(LastKey) == 'Q')
            break;
    }
    SendString("\rMark this book here (Y/N)? \x1b[K");
    if (WaitInput(true) == 'Y') {
        SetBookmark(book.FileName, MarkLine(book));
        WaitKeyOrTicks(MarkAnswerTicks);
    }
    LastKey = 0;
}
