/*
 * Shows a book as scrolling text and carries out one-key commands until Q. FilePosition is the
 * number of lines read so far, and the prompt, the bookmarks and the searches all rest on it. The
 * text is only read forward, so going back means rewinding and reading lines again. A book opened
 * with hit lines starts around the first of them, any other where its text stands.
 */
#include "library/text.h"
#include "reader/books/bookmarks.h"
#include "reader/books/pager.h"
#include "reader/books/waits.h"
#include "reader/link/link.h"
#include "reader/session/console_io.h"
#include "reader/session/input.h"
#include "reader/session/state.h"

static void ShowPlainPage(BookView& book)
{
    SendString("\r\n");
    for (uint32_t i = 0; i < PageLines; ++i) {
        if (TextEof(book.Text))
            return;
        ReadBookLine(book);
        SendRun(book.LineBuffer);
        SendString("\r\n");
    }
}

static void SkipLines(BookView& book, uint32_t count)
{
    while (book.FilePosition < count && !TextEof(book.Text))
        ReadBookLine(book);
}

// The page around a line a search found, as the search shows it.
static void ShowPlainFound(BookView& book, uint32_t counter)
{
    RewindBook(book);
    if (counter > 10)
        SkipLines(book, counter - 10);
    SendString("\r\nFound:\r\n");
    ShowPlainPage(book);
}

static void PlainSearch(BookView& book, std::string& lastSearch)
{
    SendString("\r\n\r\nSearch for what (enter for search again): ");
    std::string answer = ReadLine();
    // Noted before the search, which may rewind the text or read on to its end, so that a failed
    // one can come back here.
    uint32_t before = book.FilePosition;
    uint32_t counter = 0;
    if (SearchAsAnswered(book, answer, lastSearch, counter, "\r\n\r\nSearching...")) {
        ShowPlainFound(book, counter);
        return;
    }
    RewindBook(book);
    SkipLines(book, before);
    // SkipLines stops early if the text ends, so the position is set outright to what it was.
    book.FilePosition = before;
    SendString("\r\nNot found.\r\n");
}

void PlainPager(BookView& book)
{
    std::string lastSearch = NoSearchYet;
    SendString("\r\n\r\n\r\n\r\n");
    book.TotalLines = CountLines(book);
    uint32_t firstHit = 0;
    if (NextHitLine(book, firstHit))
        ShowPlainFound(book, firstHit);
    else
        ShowPlainPage(book);
    for (;;) {
        if (book.FilePosition < book.TotalLines)
            SendString("\r\nSpace for next page, <M>ark, <S>earch, <T>op, <Q>uit");
        else
            SendString("\r\nAt end of book, <M>ark, <S>earch, <T>op, <Q>uit");
        uint8_t key = UpperChar(WaitPagerKey());
        if (key == 'Q')
            break;
        switch (key) {
        case ' ':
        case '\r': ShowPlainPage(book); break;
        case 'S': PlainSearch(book, lastSearch); break;
        case 'M':
            SetBookmark(book.FileName, book.FilePosition);
            SendString("\r\n");
            break;
        case 'T':
            SendString("\r\n\r\nTop: \r\n\r\n");
            RewindBook(book);
            ShowPlainPage(book);
            break;
        default: break;
        }
    }
    SendString("\r\n\r\nMark this book here (Y/N)? ");
    // Not upper-cased: a lower-case y from the caller's line counts as No, while the
    // sysop's keys arrive upper-cased and so a y typed there counts as Yes.
    if (WaitInput(false) == 'Y') {
        SetBookmark(book.FileName, book.FilePosition);
        SendString("\r\n\r\n");
    }
    LastKey = 0;
}
