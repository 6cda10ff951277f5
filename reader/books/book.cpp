#include "reader/books/book.h"
#include "reader/session/calllog.h"
#include "library/format.h"
#include "library/places.h"
#include "library/text.h"
#include "platform/machine/exitchain.h"
#include "reader/books/pager.h"
#include "reader/books/waits.h"
#include "reader/link/link.h"
#include "reader/session/console_io.h"
#include "reader/session/state.h"

// One book is open at a time; its 32 KB text buffer stays off the stack.
static BookView OpenView;

std::string BookPath(const BookView& book) { return JoinPath(TextDir, book.FileName); }

void ReadBookLine(BookView& book)
{
    int status = ReadTextLine(book.Text, book.LineBuffer);
    if (status != 0)
        RunError(status);
    ++book.FilePosition;
}

void RewindBook(BookView& book)
{
    CloseText(book.Text);
    int status = OpenText(book.Text, BookPath(book));
    if (status != 0)
        RunError(status);
    book.FilePosition = 0;
}

void LogOpening(std::string_view fileName)
{
    std::string line = UpperCase(fileName);
    line.append("\r\n");
    // One write under the log's lock: readers on other nodes logging at the same moment
    // can neither lose this line nor have their bytes mixed into it.
    int status = AppendToLog(PopularLogPath, line);
    if (status != 0)
        RunError(status);
}

static const BookmarkSlot* FindBookmark(std::string_view fileName)
{
    for (const BookmarkSlot& slot : BookmarkTable) {
        if (!slot.FileName.empty() && slot.FileName == fileName)
            return &slot;
    }
    return nullptr;
}

static void ReportMissingText(std::string_view fileName)
{
    std::string message = "Sorry, the text \"";
    message.append(fileName);
    message.append("\" is missing.\r\n");
    SendRun(message);
    SendString("Have your sysop get the book text.\r\n");
    WaitAnyKey();
}

void OpenBook(std::string_view fileName, std::vector<uint32_t> hitLines)
{
    BookView& book = OpenView;
    book.FileName = std::string(fileName);
    CloseText(book.Text);   // left open when the program was ended inside a pager
    // A name with a directory in it is not a book of this library.
    if (!IsBareFileName(fileName) || OpenText(book.Text, BookPath(book)) != 0) {
        ReportMissingText(fileName);
        return;
    }
    LogOpening(fileName);
    LogCallEvent("open " + std::string(fileName));
    book.WantedPosition = 0;
    book.FilePosition = 0;
    book.HighlightLine = NoHighlight;
    book.DrawFromHere = false;
    book.HitLines = std::move(hitLines);
    book.NextHit = 0;
    const BookmarkSlot* slot = book.HitLines.empty() ? FindBookmark(fileName) : nullptr;
    if (slot != nullptr) {
        uint32_t mark = slot->Line;
        if (CallerHasAnsi)
            SendString("\x1b[2J");
        SendString("\r\nTurning to your bookmark at line " + DecimalText(mark) +
                   ", one moment please...\r");
        uint32_t skip = mark > 10 ? mark - 10 : 0;
        // Past the end every line reads empty, so there is no need to read them.
        while (book.FilePosition < skip && !TextEof(book.Text))
            ReadBookLine(book);
        book.FilePosition = skip;
        book.WantedPosition = skip;
        book.HighlightLine = mark;
    }
    if (CallerHasAnsi)
        AnsiPager(book);
    else
        PlainPager(book);
    CloseText(book.Text);
    book.HitLines.clear();
}
