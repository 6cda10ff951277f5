/*
 * Feeds scripted keys to the book pager and checks the bytes it sends to the caller and the slot
 * it leaves in BookmarkTable. The ANSI tests turn those bytes back into pages of 22 rows and
 * compare the first line, last line and bold rows; the plain tests look for the exact text. Most
 * cases go through one helper that queues the keys, opens the book and returns the output with the
 * halt result. BookmarkTable is shared state: a slot left by one opening decides where the next
 * one starts, so loops over cases clear it. The last tests run the line count and the text search
 * on their own, to see that a lost carrier or a signal ends them.
 */
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include "platform/machine/exitchain.h"
#include "platform/boot/machine.h"
#include "platform/uart/uart.h"
#include "reader/books/bookmarks.h"
#include "reader/books/pager.h"
#include "tests/reader/books_fixture.h"
#include "tests/reader/driver_line.h"

namespace {

// A page the ANSI pager drew: the numbers of its 22 rows ("Line n" -> n, empty -> 0),
// the rows in bold, and where in the output it starts.
struct DrawnPage {
    // One entry for each screen row from the top, so Rows[0] is row 1, while BoldRows counts from
    // 1.
    std::vector<int> Rows;
    std::vector<int> BoldRows;   // 1-based rows
    size_t At = 0;
    int First() const { return Rows.front(); }
    // The last numbered row, not the last row: a book that ends inside the page leaves zeros below
    // it, so a ten-line book gives 10 and not 0.
    int Last() const
    {
        for (auto it = Rows.rbegin(); it != Rows.rend(); ++it)
            if (*it != 0)
                return *it;
        return 0;
    }
};

// Rebuilds the pages from the raw output. Every clear-screen sequence starts a candidate, and each
// of its rows must be a four-byte attribute (bold or normal), the text, then erase-to-end-of-line
// with CR LF. A candidate that breaks this pattern before row 22 is dropped, so other uses of the
// clear-screen sequence do not count as pages.
std::vector<DrawnPage> DrawnPages(const std::string& sent)
{
    std::vector<DrawnPage> pages;
    for (size_t at = sent.find("\x1b[2J"); at != std::string::npos;
         at = sent.find("\x1b[2J", at + 1)) {
        DrawnPage page;
        page.At = at;
        // Steps over the four bytes of the clear-screen sequence; the first row's attribute must
        // follow at once.
        size_t pos = at + 4;
        for (int row = 1; row <= 22; ++row) {
            bool bold = sent.compare(pos, 4, "\x1b[1m") == 0;
            if (!bold && sent.compare(pos, 4, "\x1b[0m") != 0)
                break;
            size_t end = sent.find("\x1b[K\r\n", pos);
            if (end == std::string::npos)
                break;
            std::string text = sent.substr(pos + 4, end - pos - 4);
            // An escape inside the text means the search for the row's end ran past other output
            // to a later line end, so this is not a page row.
            if (text.find('\x1b') != std::string::npos)
                break;
            page.Rows.push_back(text.rfind("Line ", 0) == 0 ? std::stoi(text.substr(5)) : 0);
            if (bold)
                page.BoldRows.push_back(row);
            // The row's end is five bytes: three for the erase sequence, two for CR LF.
            pos = end + 5;
        }
        // Only full pages are kept, which is why First() and the tests may index Rows without
        // checking its size.
        if (page.Rows.size() == 22)
            pages.push_back(page);
    }
    return pages;
}

struct PagerRun {
    std::string Sent;
    int Exit;
};

// Runs one whole opening of the book. An Exit of -1 means OpenBook came back without a halt.
class PagerTest : public BooksTest {
  protected:
    // Opens TEXT\BOOK.TXT with the keys given; the mark question is answered with `answer`.
    PagerRun Read(const std::string& keys, bool ansi, char answer = 'N')
    {
        CallerHasAnsi = ansi;
        // The answer is queued behind the keys, so the keys have to end the pager themselves,
        // normally with a Q; otherwise the answer would be taken as one more pager key.
        Keys(keys + std::string(1, answer));
        // Drops what an earlier opening sent, so that positions and counts in Sent belong to this
        // run alone.
        ClearSent();
        int exit = RunUntilHalt([] { OpenBook("BOOK.TXT"); });
        return {Sent(), exit};
    }
};

}   // namespace

TEST_F(PagerTest, AnsiWalkThroughFiftyLines)
{
    PutNumberedBook("BOOK.TXT", 50);
    PagerRun run = Read("NNPPQ", true);
    ASSERT_EQ(run.Exit, -1);
    std::vector<DrawnPage> pages = DrawnPages(run.Sent);
    struct Step {
        int First, Last;
    } expected[] = {{1, 22}, {23, 44}, {29, 50}, {7, 28}, {1, 22}};
    ASSERT_EQ(pages.size(), std::size(expected));
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].First(), expected[i].First) << "page " << i;
        EXPECT_EQ(pages[i].Last(), expected[i].Last) << "page " << i;
        EXPECT_TRUE(pages[i].BoldRows.empty());
    }
    size_t atEnd = run.Sent.find("\rAt end of book.\x1b[K");
    ASSERT_NE(atEnd, std::string::npos);
    // Each message has to come after the page the caller was on and before the page that the
    // cut-short move draws.
    EXPECT_TRUE(atEnd > pages[1].At && atEnd < pages[2].At);
    size_t atBeginning = run.Sent.find("\rAt beginning of book.\x1b[K");
    ASSERT_NE(atBeginning, std::string::npos);
    EXPECT_TRUE(atBeginning > pages[3].At && atBeginning < pages[4].At);
    // Going back rereads the text, with "[Wait]" in the corner meanwhile.
    EXPECT_EQ(Occurrences(run.Sent, "\x1b[s\x1b[1;73H\x1b[1;34m[Wait]\x1b[0m"), 2u);
    EXPECT_NE(run.Sent.find("\rMark this book here (Y/N)? \x1b[K"), std::string::npos);
}

// N on the only page draws the same page again after the message, hence two equal pages.
TEST_F(PagerTest, AnsiTenLineBookHasOnePage)
{
    PutNumberedBook("BOOK.TXT", 10);
    PagerRun run = Read("NQ", true);
    std::vector<DrawnPage> pages = DrawnPages(run.Sent);
    ASSERT_EQ(pages.size(), 2u);
    for (const DrawnPage& page : pages) {
        EXPECT_EQ(page.First(), 1);
        EXPECT_EQ(page.Last(), 10);
        EXPECT_EQ(page.Rows[10], 0);   // twelve empty rows below line 10
        EXPECT_EQ(page.Rows[21], 0);
    }
    EXPECT_NE(run.Sent.find("\rAt end of book.\x1b[K"), std::string::npos);
}

// The marked line goes on the tenth row: 18 - 9 = 9 is the first line. B sends just the one new
// line, so no second page is drawn, while A draws a whole page one line higher.
TEST_F(PagerTest, AnsiLineDownScrollsAndLineUpRedraws)
{
    PutNumberedBook("BOOK.TXT", 50);
    BookmarkTable[0] = {"BOOK.TXT", 18};   // the first page is lines 9 to 30
    PagerRun down = Read("BQ", true);
    std::vector<DrawnPage> pages = DrawnPages(down.Sent);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].First(), 9);
    EXPECT_EQ(pages[0].Last(), 30);
    EXPECT_EQ(pages[0].BoldRows, std::vector<int>{10});
    EXPECT_NE(down.Sent.find("\x1b[23;1H\x1b[0mLine 31\x1b[K\r\n\x1b[K\r\n"), std::string::npos);

    PagerRun up = Read("AQ", true);
    pages = DrawnPages(up.Sent);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].First(), 8);
    EXPECT_EQ(pages[1].Last(), 29);
    size_t wait = up.Sent.find("\x1b[s\x1b[1;73H\x1b[1;34m[Wait]\x1b[0m");
    // Six backspaces and six spaces wipe out the six characters of "[Wait]", then the saved cursor
    // position is restored; this must be done before the new page is drawn.
    size_t unwait = up.Sent.find("\b\b\b\b\b\b      \x1b[u");
    ASSERT_NE(wait, std::string::npos);
    EXPECT_TRUE(pages[0].At < wait && wait < unwait && unwait < pages[1].At);
}

// Deep in a long book, every backward move and the far move after a search lands on the
// page the rules give, whichever line ends the book has: the lines are found from the
// marks the line count noted, not read again from the top, and the caller sees the
// same bytes, "[Wait]" included.
TEST_F(PagerTest, AnsiMovesBackDeepInALongBookShowTheRightPages)
{
    struct Book {
        const char* Name;
        const char* OddEnd;   // the line end of the odd lines; even ones end in CR LF
    } books[] = {{"CR LF", "\r\n"}, {"CR alone on every other line", "\r"}};
    for (const Book& book : books) {
        SCOPED_TRACE(book.Name);
        std::string bytes;
        for (int i = 1; i <= 1000; ++i)
            bytes += "Line " + std::to_string(i) + (i % 2 == 1 ? book.OddEnd : "\r\n");
        PutFile("TEXT/BOOK.TXT", bytes);
        BookmarkTable[0] = {"BOOK.TXT", 700};   // the first page is lines 691 to 712
        // Traced from 691: A goes to 690, P to 668, A to 667, P to 645, P to 623. The search then
        // finds nothing and draws the page at 623 again, which makes seven pages.
        PagerRun run = Read("APAPPS\x01x\rQ", true);
        std::vector<DrawnPage> pages = DrawnPages(run.Sent);
        struct Step {
            int First, Last;
        } expected[] = {{691, 712}, {690, 711}, {668, 689}, {667, 688},
                        {645, 666}, {623, 644}, {623, 644}};
        ASSERT_EQ(pages.size(), std::size(expected));
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pages[i].First(), expected[i].First) << "page " << i;
            EXPECT_EQ(pages[i].Last(), expected[i].Last) << "page " << i;
        }
        // One for each of the five backward moves; the failed search adds none.
        EXPECT_EQ(Occurrences(run.Sent, "\x1b[s\x1b[1;73H\x1b[1;34m[Wait]\x1b[0m"), 5u);
        EXPECT_NE(run.Sent.find("\r\x1b\x1b[KNot found."), std::string::npos);
    }
}

TEST_F(PagerTest, AnsiSearchShowsTheHitInBoldOnTheTenthRow)
{
    std::string bytes;
    for (int i = 1; i <= 60; ++i) {
        bytes += "Line " + std::to_string(i);
        if (i == 5 || i == 40)
            bytes += " a Whale";
        if (i == 11)
            bytes += " an orca";
        bytes += "\r\n";
    }
    PutFile("TEXT/BOOK.TXT", bytes);
    struct Case {
        const char* What;
        std::string Keys;
        int First, Last, BoldRow;
    } cases[] = {
        {"hit near the top", "Swhale\r", 1, 22, 5},
        // Enter alone searches on from the line after the page on screen.
        {"again from the page on screen", "Swhale\rS\r", 31, 52, 10},
        // Ten lines above a hit on line 11 is the page after line 1, not a scroll.
        {"hit on line 11", "Sorca\r", 2, 23, 10},
        {"the first run searches *END*", "S\r", 1, 22, 0},
    };
    for (const Case& c : cases) {
        PagerRun run = Read(c.Keys + "Q", true);
        std::vector<DrawnPage> pages = DrawnPages(run.Sent);
        ASSERT_FALSE(pages.empty()) << c.What;
        // Only the last page shows the result; the ones before it were drawn on opening or by an
        // earlier search.
        const DrawnPage& last = pages.back();
        EXPECT_EQ(last.First(), c.First) << c.What;
        EXPECT_EQ(last.Last(), c.Last) << c.What;
        std::vector<int> bold;
        if (c.BoldRow != 0)
            bold.push_back(c.BoldRow);
        EXPECT_EQ(last.BoldRows, bold) << c.What;
        EXPECT_NE(run.Sent.find("\x1b[23;1H\x1b[KSearch for what (enter for search again): "),
                  std::string::npos);
        EXPECT_NE(run.Sent.find("\r\x1b[KSearching..."), std::string::npos);
    }
}

TEST_F(PagerTest, AnsiSearchNotFoundShowsThePageAgain)
{
    PutNumberedBook("BOOK.TXT", 50);
    PagerRun run = Read("NSnothing\rQ", true);
    std::vector<DrawnPage> pages = DrawnPages(run.Sent);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].First(), 23);
    EXPECT_EQ(pages[2].Last(), 44);
    size_t notFound = run.Sent.find("\r\x1b\x1b[KNot found.");
    ASSERT_NE(notFound, std::string::npos);
    EXPECT_TRUE(pages[1].At < notFound && notFound < pages[2].At);
}

// A mark is set on the last line of the page on screen: 44 after one N, 22 on the first page.
TEST_F(PagerTest, AnsiMarkAndTheMarkQuestion)
{
    PutNumberedBook("BOOK.TXT", 50);
    struct Case {
        const char* What;
        std::string Keys;
        char Answer;
        uint32_t Marked;   // 0: no slot
        const char* Message;
    } cases[] = {
        {"mark, any key, quit", "NMxQ", 'N', 44,
         "\x1b[24;1H\x1b[1mBookmark added at line 44.\x1b[0m [Any Key]\x1b[K\r"},
        {"a Q during the mark's wait ends the pager", "MQ", 'N', 22, "Bookmark added at line 22."},
        {"Y to the question", "NQ", 'Y', 44, "Bookmark added at line 44."},
        {"anything else to the question", "NQ", 'X', 0, nullptr},
    };
    for (const Case& c : cases) {
        // A slot left from the case before would open the book at its line and change the "added"
        // message to "updated".
        BookmarkTable[0] = BookmarkSlot{};
        PagerRun run = Read(c.Keys, true, c.Answer);
        EXPECT_EQ(run.Exit, -1) << c.What;
        EXPECT_EQ(BookmarkTable[0].Line, c.Marked) << c.What;
        if (c.Message) {
            EXPECT_NE(run.Sent.find(c.Message), std::string::npos) << c.What;
        }
        EXPECT_NE(run.Sent.find("\rMark this book here (Y/N)? \x1b[K"), std::string::npos)
            << c.What;
    }
}

// A book shorter than a page: the page's rows run past its end, the mark does not.
TEST_F(PagerTest, AnsiMarkOnAShortBookIsItsLastLine)
{
    PutNumberedBook("BOOK.TXT", 10);
    struct Case {
        const char* What;
        std::string Keys;
        char Answer;
    } cases[] = {
        {"M", "MxQ", 'N'},
        {"Y to the question", "Q", 'Y'},
        {"a line down first", "2MxQ", 'N'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        BookmarkTable[0] = BookmarkSlot{};
        PagerRun first = Read(c.Keys, true, c.Answer);
        EXPECT_EQ(BookmarkTable[0].Line, 10u);
        // Reopened at the mark, the book's lines are on the page, and marking again
        // stays on its last line.
        PagerRun again = Read("MxQ", true);
        EXPECT_EQ(BookmarkTable[0].Line, 10u);
        std::vector<DrawnPage> pages = DrawnPages(again.Sent);
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pages.front().First(), 1);
        EXPECT_EQ(pages.front().Last(), 10);
    }
}

TEST_F(PagerTest, AnsiMarkQuestionTakesLowerCaseFromTheLine)
{
    PutNumberedBook("BOOK.TXT", 30);
    // Read() is not used here because it queues the answer as a key of the sysop; this answer has
    // to arrive over the caller's line.
    CallerHasAnsi = true;
    Keys("Q");
    CallerTypes("y");
    RunUntilHalt([] { OpenBook("BOOK.TXT"); });
    EXPECT_EQ(BookmarkTable[0].FileName, "BOOK.TXT");
    EXPECT_EQ(BookmarkTable[0].Line, 22u);
}

TEST_F(PagerTest, PlainPagesTopAndMark)
{
    PutNumberedBook("BOOK.TXT", 100);
    PagerRun run = Read("  MT Q", false);
    std::string firstPage = "\r\n";
    for (int i = 1; i <= 22; ++i)
        firstPage += "Line " + std::to_string(i) + "\r\n";
    // Position 0 is required: nothing may be sent before these line ends and the loading message.
    EXPECT_EQ(run.Sent.find("\r\n\r\n\r\n\r\nLoading...\r" + firstPage +
                            "\r\nSpace for next page, <M>ark, <S>earch, <T>op, <Q>uit"),
              0u);
    EXPECT_NE(run.Sent.find("\r\nBookmark added at line 66. [Any Key]\r\n"), std::string::npos);
    EXPECT_NE(run.Sent.find("\r\n\r\nTop: \r\n\r\n" + firstPage), std::string::npos);
    EXPECT_EQ(BookmarkTable[0].Line, 66u);
    EXPECT_NE(run.Sent.find("\r\n\r\nMark this book here (Y/N)? "), std::string::npos);
}

TEST_F(PagerTest, PlainPromptAtTheEnd)
{
    PutNumberedBook("BOOK.TXT", 30);
    PagerRun run = Read(" Q", false);
    EXPECT_NE(run.Sent.find("Line 30\r\n\r\nAt end of book, <M>ark, <S>earch, <T>op, <Q>uit"),
              std::string::npos);
    EXPECT_EQ(Occurrences(run.Sent, "Space for next page"), 1u);
}

TEST_F(PagerTest, PlainSearch)
{
    std::string bytes;
    for (int i = 1; i <= 80; ++i)
        bytes += "Line " + std::to_string(i) + (i == 30 || i == 70 ? " whale" : "") + "\r\n";
    PutFile("TEXT/BOOK.TXT", bytes);
    PagerRun found = Read("SWHALE\rS\rQ", false);
    EXPECT_NE(found.Sent.find("\r\n\r\nSearch for what (enter for search again): "),
              std::string::npos);
    EXPECT_NE(found.Sent.find("\r\n\r\nSearching...\r\nFound:\r\n\r\nLine 21\r\n"),
              std::string::npos);
    EXPECT_NE(found.Sent.find("\r\nFound:\r\n\r\nLine 61\r\n"), std::string::npos);

    PagerRun missing = Read("SNOTHING\r Q", false);
    EXPECT_NE(missing.Sent.find("\r\n\r\nSearching...\r\nNot found.\r\n"), std::string::npos);
    // The text stands where it stood: the next page is lines 23 to 44.
    EXPECT_NE(missing.Sent.find("Not found.\r\n\r\nSpace for next page, <M>ark, <S>earch, "
                                "<T>op, <Q>uit\r\nLine 23\r\n"),
              std::string::npos);
}

// Here a small y is refused from the caller's line but taken from the sysop's keyboard; the ANSI
// question takes it from the line too.
TEST_F(PagerTest, PlainMarkQuestionTakesOnlyACapitalFromTheLine)
{
    PutNumberedBook("BOOK.TXT", 30);
    struct Case {
        const char* What;
        std::string Line;   // typed on the caller's line; empty: the sysop's key
        char Local;
        bool Marked;
    } cases[] = {
        {"Y from the line", "Y", 0, true},
        {"y from the line is No", "y", 0, false},
        {"y from the sysop's keyboard", "", 'y', true},
    };
    for (const Case& c : cases) {
        BookmarkTable[0] = BookmarkSlot{};
        Keys("Q");
        if (c.Local)
            Keys(std::string(1, c.Local));
        else
            CallerTypes(c.Line);
        RunUntilHalt([] { OpenBook("BOOK.TXT"); });
        // A slot is in use when its file name is not empty, which is why it is cleared before each
        // case.
        EXPECT_EQ(!BookmarkTable[0].FileName.empty(), c.Marked) << c.What;
    }
}

TEST_F(PagerTest, SeventyThousandLinesPageToTheEnd)
{
    PutNumberedBook("BOOK.TXT", 70000);
    BookmarkTable[0] = {"BOOK.TXT", 69990};
    PagerRun run = Read("NNMxQ", true);
    EXPECT_NE(run.Sent.find("\r\nTurning to your bookmark at line 69990, one moment please...\r"),
              std::string::npos);
    std::vector<DrawnPage> pages = DrawnPages(run.Sent);
    ASSERT_GE(pages.size(), 2u);
    EXPECT_EQ(pages[0].First(), 69981);
    EXPECT_EQ(pages[0].Last(), 70000);
    EXPECT_EQ(pages[0].BoldRows, std::vector<int>{10});
    EXPECT_EQ(pages.back().First(), 69979);
    EXPECT_EQ(pages.back().Last(), 70000);
    EXPECT_EQ(BookmarkTable[0].Line, 70000u);
    EXPECT_NE(run.Sent.find("Bookmark updated to line 70000."), std::string::npos);
}

TEST_F(PagerTest, CountLines)
{
    // A line end closes a line and does not open another, yet an empty file still counts as one
    // line. In the Ctrl-Z case the string is split in two because c is a hex digit and would
    // otherwise become part of the escape.
    struct Case {
        const char* What;
        std::string Bytes;
        uint32_t Lines;
    } cases[] = {
        {"empty", "", 1},
        {"one line", "a\r\n", 1},
        {"no line end at the end", "a\r\nb", 2},
        {"lone LF stays in the line", "a\nb\r\n", 1},
        {"Ctrl-Z ends the text",
         "a\r\nb\r\n\x1a"
         "c\r\n",
         2},
    };
    for (const Case& c : cases) {
        PutFile("TEXT/COUNT.TXT", c.Bytes);
        BookView view;
        view.FileName = "COUNT.TXT";
        EXPECT_EQ(CountLines(view), c.Lines) << c.What;
    }
}

namespace {

// The two long loops over a book that neither wait nor read the line.
struct LongLoop {
    const char* What;
    void (*Run)(BookView& book);
};

void CountBig(BookView& book) { (void)CountLines(book); }

void SearchBig(BookView& book)
{
    // The rewind makes every round start at the first line, also when the round before read to the
    // end; as nothing matches, each round goes through the whole text.
    uint32_t counter = 0;
    RewindBook(book);
    (void)SearchBook(book, "no line holds this", counter);
}

const LongLoop LongLoops[] = {{"counting the lines", CountBig}, {"searching the text", SearchBig}};

void OpenBig(BookView& book)
{
    book.FileName = "BIG.TXT";
    ASSERT_EQ(OpenText(book.Text, BookPath(book)), 0);
}

}   // namespace

TEST_F(PagerTest, AHangUpEndsALongCountOrSearchAsALostCarrier)
{
    PutNumberedBook("BIG.TXT", 20000);
    for (bool carrier : {true, false}) {
        for (const LongLoop& loop : LongLoops) {
            SCOPED_TRACE(std::string(loop.What) + (carrier ? ", carrier on" : ", carrier lost"));
            // A halt stops the machine: every case starts on a fresh one.
            TearDown();
            SetUp();
            DriverTestLine* line = new DriverTestLine;
            ASSERT_TRUE(AddUart(0x2F8, 3, line));
            line->SetDcd(carrier);
            PortBase = 0x2F8;
            PortOpen = true;
            BookView book;
            OpenBig(book);
            // With the carrier on, the loop runs to its end and no halt comes (-1); with it lost,
            // the loop must halt with exit code 0.
            EXPECT_EQ(RunUntilHalt([&] { loop.Run(book); }), carrier ? -1 : 0);
            // Done outside the halting call, so the text is closed whether or not the loop was cut
            // short.
            CloseText(book.Text);
            PortOpen = false;
        }
    }
}

// In a child process that boots the whole machine and goes round a long loop for ever:
// only the loop's own look at a pending signal can bring it to the exit chain ('X');
// without it the watchdog ends the process after its grace, past the chain.
TEST(LongLoopSignal, ASignalEndsTheLoopThroughTheExitChain)
{
    for (const LongLoop& loop : LongLoops) {
        SCOPED_TRACE(loop.What);
        ScratchDir dir("pager-signal", ScratchDir::Enter::Yes);
        ASSERT_TRUE(dir.Made());
        std::string bytes;
        for (int i = 1; i <= 50000; ++i)
            bytes += "Line " + std::to_string(i) + "\r\n";
        ASSERT_TRUE(dir.Put("TEXT/BIG.TXT", bytes));
        // The child's reports to the test: 'R' once the text is open and the exit procedure is
        // set, 'X' from the exit chain.
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            // Static because the exit procedure is a lambda without captures, which can use static
            // variables but not locals.
            static int reportFd = report[1];
            setenv("LECTERN_CONSOLE", "none", 1);
            static char name[] = "books_pager_child";
            static char* argv[] = {name, nullptr};
            // The child leaves with _exit when its setup fails, so it never goes on into the test
            // runner's code; 120 and 121 tell the two failures apart. The 7 is the status the
            // parent expects after the signal.
            if (!MachineStart(1, argv, MachineOptions{false, 7}))
                _exit(120);
            TextDir = "TEXT";
            SetExitProc([] { (void)!write(reportFd, "X", 1); });
            BookView book;
            book.FileName = "BIG.TXT";
            if (OpenText(book.Text, BookPath(book)) != 0)
                _exit(121);
            (void)!write(reportFd, "R", 1);
            for (;;)
                loop.Run(book);
        }
        // The parent must give up its own copy of the write end, or the read loop below would
        // never see the end of the pipe.
        close(report[1]);
        ASSERT_GT(pid, 0);
        char c = 0;
        // Waiting for 'R' keeps the signal from arriving before the exit procedure is in place. A
        // child that failed earlier closes the pipe, and the read returns 0 instead of 1.
        ASSERT_EQ(read(report[0], &c, 1), 1);
        ASSERT_EQ(c, 'R');
        kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A process killed by the bare signal would not count as exited, so this also shows that
        // the signal was handled.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
        std::string after;
        // Reads until the child's end is closed; exactly one 'X' means the exit procedure ran
        // once.
        while (read(report[0], &c, 1) == 1)
            after += c;
        close(report[0]);
        EXPECT_EQ(after, "X") << "the exit chain ran";
    }
}
