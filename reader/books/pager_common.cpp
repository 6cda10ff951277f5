#include "platform/exitchain.h"
#include "reader/books/pager.h"
#include "reader/link/link.h"
#include "reader/session/console_io.h"

static TextFile CountFile;

uint32_t CountLines(const BookView& book)
{
    SendString("Loading...\r");
    int status = OpenText(CountFile, BookPath(book));
    if (status != 0)
        RunError(status);
    uint32_t count = 0;
    std::string skipped;
    while (!TextEof(CountFile)) {
        // Nothing of the line is kept: only its end is looked for.
        status = ReadTextLine(CountFile, skipped, 0);
        if (status != 0)
            RunError(status);
        if (count < NoHighlight - 1)
            ++count;
    }
    CloseText(CountFile);
    return count == 0 ? 1 : count;
}

std::string ChooseSearch(BookView& book, const std::string& answer, const std::string& lastSearch,
                         uint32_t& counter)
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
    } while (!TextEof(book.Text));
    return false;
}
