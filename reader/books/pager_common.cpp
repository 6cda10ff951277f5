#include "platform/machine/exitchain.h"
#include "platform/machine/idle.h"
#include "reader/books/pager.h"
#include "reader/link/link.h"
#include "reader/session/console_io.h"

static TextFile CountFile;

// Lines read between looks at the call in the long loops: a few milliseconds' worth at
// most, so a hang-up or a signal is noticed long before the watchdog's grace is over,
// and too few looks to cost anything.
constexpr uint32_t LinesBetweenLooks = 2048;

static void LookAtTheCall(uint32_t linesRead)
{
    if (linesRead % LinesBetweenLooks == 0)
        HaltWhenCallIsOver();
}

uint32_t CountLines(BookView& book)
{
    book.LineMarks.clear();
    SendString("Loading...\r");
    int status = OpenText(CountFile, BookPath(book));
    if (status != 0)
        RunError(status);
    uint32_t count = 0;
    uint32_t linesRead = 0;   // goes on past the count's limit
    std::string skipped;
    while (!TextEof(CountFile)) {
        if (linesRead % LineMarkStride == 0)
            book.LineMarks.push_back(TextPosition(CountFile));
        // Nothing of the line is kept: only its end is looked for.
        status = ReadTextLine(CountFile, skipped, 0);
        if (status != 0)
            RunError(status);
        if (count < NoHighlight - 1)
            ++count;
        LookAtTheCall(++linesRead);
    }
    CloseText(CountFile);
    return count == 0 ? 1 : count;
}

// A new text searches from the top (the book is rewound, `counter` 0); Enter alone searches
// `lastSearch` again from where the text stands (`counter` is the current position).
static std::string ChooseSearch(BookView& book, const std::string& answer,
                                const std::string& lastSearch, uint32_t& counter)
{
    if (!answer.empty()) {
        RewindBook(book);
        counter = 0;
        return answer;
    }
    counter = book.FilePosition;
    return lastSearch;
}

bool SearchBook(BookView& book, const std::string& pattern, uint32_t& counter)
{
    // At least one line is read, as a repeat-until reads it, even at the end.
    do {
        ReadBookLine(book);
        ++counter;
        if (ContainsText(pattern, book.LineBuffer))
            return true;
        LookAtTheCall(counter);
    } while (!TextEof(book.Text));
    return false;
}

bool NextHitLine(BookView& book, uint32_t& counter)
{
    if (book.NextHit >= book.HitLines.size())
        return false;
    counter = book.HitLines[book.NextHit++];
    return true;
}

bool SearchAsAnswered(BookView& book, const std::string& answer, std::string& lastSearch,
                      uint32_t& counter, std::string_view searching)
{
    const bool byHits = answer.empty() && !book.HitLines.empty();
    std::string pattern = lastSearch;
    if (!byHits) {
        book.HitLines.clear();
        pattern = ChooseSearch(book, answer, lastSearch, counter);
    }
    SendString(searching);
    if (!(byHits ? NextHitLine(book, counter) : SearchBook(book, pattern, counter)))
        return false;
    lastSearch = pattern;
    return true;
}
