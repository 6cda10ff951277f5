/*
 * Feeds scripted keys to BrowseList, EntryFileName and ListMenu over small list files and compares
 * what reaches the caller byte for byte. A test first writes its lists with PutLibrary or PutList,
 * then calls Browse, which queues the keys, empties the capture and runs the browser until it
 * returns or the program halts. The test then looks at the returned entry number, at the bytes in
 * Sent() and, where the reader is meant to stop, at Exit. TopLine and BottomLine rebuild the box
 * frame that the ANSI tests search for.
 */
#include "library/format.h"
#include "reader/books/browser.h"
#include "reader/books/menus.h"
#include "tests/reader/books_fixture.h"
#include <fcntl.h>
#include <sys/stat.h>

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Expects headings already padded to ten characters with \xC4. Corner, one dash, ten of heading
// and 23 dashes put the divider in column 41 after the five leading spaces; BottomLine gets the
// same column from its 34 dashes (1 + 10 + 23), and its 36 after the divider are 1 + 10 + 25.
std::string TopLine(const std::string& left, char divider, const std::string& right)
{
    return "\x1b[0;1m\x1b[2J     \xDA\xC4" + left + Repeat('\xC4', 23) + divider + "\xC4" + right +
           Repeat('\xC4', 25) + "\xBF\x1b[32m\r\n";
}

std::string BottomLine(char divider)
{
    return "\x1b[0;1m     \xC0" + Repeat('\xC4', 34) + divider + Repeat('\xC4', 36) + "\xD9";
}

// n entries "Book k" / "Bk.TXT", and a Title and Author list that hold them all.
void PutLibrary(int n)
{
    std::vector<std::string> texts, titles, authors, files;
    for (int k = 1; k <= n; ++k) {
        texts.push_back("Book " + std::to_string(k));
        titles.push_back("Title " + std::to_string(k));
        authors.push_back("Author " + std::to_string(k));
        files.push_back("B" + std::to_string(k) + ".TXT");
    }
    // The four lists share one set of file names, so entry k is Bk.TXT in each of them and a
    // partner lookup by file name lands on the same number. Category and Popular are not written
    // here; a test that wants them adds them.
    PutList("ALLBOOK", texts, files);
    PutList("Title", titles, files);
    PutList("Author", authors, files);
    PutList("Subject", texts, files);
}

class BrowserTest : public BooksTest {
  protected:
    // Returns the chosen entry, or 0 when the caller leaves without one. The capture is emptied
    // just before the run, so Sent() afterwards holds this browse alone.
    uint16_t Browse(const std::string& list, const std::string& partner, const std::string& keys)
    {
        Keys(keys);
        ClearSent();
        // No test library has this many entries, so the value survives only if the run halts
        // before BrowseList returns.
        uint16_t entry = 0xFFFF;
        Exit = RunUntilHalt([&] { entry = BrowseList(list, partner); });
        return entry;
    }
    // Result of the last RunUntilHalt; 1 after the reader has ended itself with an error.
    int Exit = -1;
};

}   // namespace

TEST_F(BrowserTest, AnsiBoxHeadings)
{
    PutLibrary(3);
    PutList("Popular", {"12", "7"}, {"B2.TXT", "B1.TXT"});
    // The digits in the name are the fixture's InstanceNumber, 0x1A2B; such a list is headed
    // "Found:" and not by its own name.
    PutList("TMP$1A2B", {"Author 2"}, {"B2.TXT"});
    CallerHasAnsi = true;
    // Each heading fills ten characters, dashes included: " Hits " is six, so four dashes follow.
    // ALLBOOK has no partner, so plain dashes stand in for both headings and both dividers.
    struct Case {
        const char* List;
        const char* Partner;
        std::string Left;
        char TopDivider;
        std::string Right;
        char BottomDivider;
    } cases[] = {
        {"ALLBOOK", "", Repeat('\xC4', 10), '\xC4', Repeat('\xC4', 10), '\xC4'},
        {"Popular", "Title", " Hits \xC4\xC4\xC4\xC4", '\xC2', " Title \xC4\xC4\xC4", '\xC1'},
        {"TMP$1A2B", "Title", " Found: \xC4\xC4", '\xC2', " Title \xC4\xC4\xC4", '\xC1'},
        {"Title", "Author", " Title \xC4\xC4\xC4", '\xC2', " Author \xC4\xC4", '\xC1'},
        {"Category", "Title", " Category ", '\xC2', " Title \xC4\xC4\xC4", '\xC1'},
    };
    PutList("Category", {"Sea"}, {"B1.TXT"});
    for (const Case& c : cases) {
        EXPECT_EQ(Browse(c.List, c.Partner, "Q"), 0) << c.List;
        std::string top = TopLine(c.Left, c.TopDivider, c.Right);
        // Position 0 means that nothing, not even a stray color code, goes out ahead of the box.
        EXPECT_EQ(Sent().find(top), 0u) << c.List;
        EXPECT_NE(Sent().find(BottomLine(c.BottomDivider)), std::string::npos) << c.List;
    }
    // A heading longer than ten characters is used as it is.
    PutList("Longname", {"x"}, {"B1.TXT"});
    Browse("Longname", "Title", "Q");
    EXPECT_EQ(Sent().find(TopLine(" Longname ", '\xC2', " Title \xC4\xC4\xC4")), 0u);
}

TEST_F(BrowserTest, AnsiEntryLinesAndPrompt)
{
    PutLibrary(2);
    CallerHasAnsi = true;
    Browse("Author", "Title", "Q");
    // An entry number is right-aligned to four columns, so its ". " sits in columns 5 and 6, just
    // where the marker goes. Moving the marker therefore means writing ". " back at the old place
    // and ">>" at the new one. On the first draw both are row 2, the row under the top line.
    std::string page = TopLine(" Author \xC4\xC4", '\xC2', " Title \xC4\xC4\xC4") +
                       "   1. Author 1\r\x1b[40C Title 1\r\n"
                       "   2. Author 2\r\x1b[40C Title 2\r\n" +
                       BottomLine('\xC1') +
                       "\r\nType the book number, use arrow keys, or hit Q to quit.\r\n"
                       "\x1b[2;5H\x1b[1;32m. \x1b[2;5H\x1b[1;33m>>";
    EXPECT_EQ(Sent(), page);
}

TEST_F(BrowserTest, AnsiCursorKeysAndTypedNumbers)
{
    PutLibrary(30);
    CallerHasAnsi = true;
    // N and P move by 20 entries: from 1 to 21, then 41 is held to the count of 30, and P from
    // there gives 10. P from 15 would pass the top, so it is ignored. After the refused 31 the
    // digits are still typed, which is why two backspaces come before the 4.
    struct Case {
        const char* What;
        std::string Keys;
        uint16_t Entry;
    } cases[] = {
        {"enter opens the entry under the marker", "\r", 1},
        {"down and up", "BBBA\r", 3},
        {"up from the top stays", "AI\r", 1},
        {"N from entry 1 stays on the page", "N\r", 21},
        {"N again goes to the last entry", "NN\r", 30},
        {"N at the end stays", "NNN\r", 30},
        {"P from entry 15 does nothing", "BBBBBBBBBBBBBBP\r", 15},
        {"P goes back 20", "NNP\r", 10},
        {"M is down too", "MM\r", 3},
        {"a typed number", "12\r", 12},
        {"backspace corrects it", "19\b\b2\r", 2},
        {"a number above the count does nothing", "31\r\b\b4\r", 4},
        {"0 chooses nothing", "0\r", 0},
        {"Q", "Q", 0},
        {"X", "X", 0},
        {"a caller's arrow key", "\x1b[B\r", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Browse("Author", "Title", c.Keys), c.Entry) << c.What;
}

TEST_F(BrowserTest, AnsiMovingDownAcrossPages)
{
    PutLibrary(70);
    CallerHasAnsi = true;
    // A page holds 21 entries, so pages start at 1, 22, 43 and 64. The marker starts on entry 1,
    // so n presses of B reach entry n + 1: 21 presses give 22, and 63 give 64, whose page has only
    // seven rows.
    struct Case {
        const char* What;
        std::string Keys;
        int PageTop;
        int PageBottom;
    } cases[] = {
        {"down from 21", std::string(20, 'B') + "B", 22, 42},
        {"down from 42", std::string(41, 'B') + "B", 43, 63},
        {"the short last page", std::string(63, 'B'), 64, 70},
    };
    for (const Case& c : cases) {
        Browse("Author", "Title", c.Keys + "Q");
        std::string top = TopLine(" Author \xC4\xC4", '\xC2', " Title \xC4\xC4\xC4");
        // Each page drawn on the way begins with the same top line; the last one found starts the
        // page that is on the screen at the end.
        size_t redraw = Sent().rfind(top);
        ASSERT_NE(redraw, std::string::npos) << c.What;
        std::string page = Sent().substr(redraw);
        EXPECT_EQ(page.find(RightAligned(c.PageTop, 4) + ". Author " + std::to_string(c.PageTop) +
                            "\r\x1b[40C Title "),
                  top.size())
            << c.What;
        EXPECT_NE(page.find(std::to_string(c.PageBottom) + ". Author "), std::string::npos)
            << c.What;
        EXPECT_EQ(page.find(std::to_string(c.PageBottom + 1) + ". Author "), std::string::npos)
            << c.What;
        // The old marker is off the page; the new one is on the first row.
        EXPECT_NE(page.find(BottomLine('\xC1')), std::string::npos);
        EXPECT_NE(page.find("\x1b[2;5H\x1b[1;33m>>"), std::string::npos) << c.What;
        // Restoring ". " here would overwrite a row of the new page, as the entry that had the
        // marker is no longer shown.
        EXPECT_EQ(page.find("\x1b[1;32m. "), std::string::npos) << c.What;
        // The offer of N depends on entries remaining below the page; with 70 entries only the
        // page that ends at 70 goes without it.
        std::string prompt =
            c.PageBottom < 70
                ? "\r\nType the book number, use arrow keys, hit N for the next page, or Q to quit."
                : "\r\nType the book number, use arrow keys, or hit Q to quit.\r\n";
        EXPECT_NE(page.find(BottomLine('\xC1') + prompt), std::string::npos) << c.What;
    }
}

TEST_F(BrowserTest, PlainSubjectListingPadsWithNul)
{
    std::vector<std::string> subjects = {"Art", "Birds", "Cats", "Dogs", "Eels", "Fish", "Sea"};
    std::vector<std::string> files = {"A.TXT", "B.TXT", "C.TXT", "D.TXT",
                                      "E.TXT", "F.TXT", "G.TXT"};
    PutList("Subject", subjects, files);
    PutList("Title", {"Tale A", "Tale B", "Tale C", "Tale D", "Tale E", "Tale F", "The Sea Wolf"},
            files);
    Browse("Subject", "Title", "Q");
    // The first text is filled to 34 characters with NUL bytes: "Fish" takes 30 and "Sea" 31. They
    // are built with std::string(n, '\0') because a NUL inside a literal would end the string
    // there.
    EXPECT_NE(Sent().find("\r\n   6. Fish" + std::string(30, '\0') + "Tale F\r\n   7. Sea" +
                          std::string(31, '\0') + "The Sea Wolf\r\n"),
              std::string::npos);
    EXPECT_EQ(Sent().find("\r\n\r\n\r\n\r\n   1. Art"), 0u);
    // A text longer than 34 characters is cut to make room for the partner.
    PutList("Subject", {std::string(40, 'x')}, {"A.TXT"});
    // At exactly 34 characters no filler is left, so the partner's text follows the last x
    // directly.
    Browse("Subject", "Title", "Q");
    EXPECT_NE(Sent().find("   1. " + std::string(34, 'x') + "Tale A\r\n"), std::string::npos);
    // ALLBOOK has no partner: its text is neither cut nor padded.
    PutList("ALLBOOK", {std::string(74, 'd')}, {"A.TXT"});
    Browse("ALLBOOK", "", "Q");
    EXPECT_NE(Sent().find("   1. " + std::string(74, 'd') + "\r\n\r\nType"), std::string::npos);
}

TEST_F(BrowserTest, PlainPagesOf21)
{
    // Unlike the short prompt, this one has no line end, so the next page's first entry follows it
    // on the same line, as the 22-entry check expects.
    const std::string longPrompt =
        "\r\nType the book number, hit N for the next page, or Q to quit.";
    const std::string shortPrompt = "\r\nType the book number or hit Q to quit.\r\n";
    PutLibrary(21);
    Browse("ALLBOOK", "", "Q");
    EXPECT_NE(Sent().find("  21. Book 21\r\n" + shortPrompt), std::string::npos);
    EXPECT_EQ(Sent().find(longPrompt), std::string::npos);
    Browse("ALLBOOK", "", "NQ");   // N with every entry listed does nothing
    EXPECT_EQ(Occurrences(Sent(), "Type the book number"), 1u);

    PutLibrary(22);
    // The first N lists entry 22 and the second finds nothing more to list, so two prompts are
    // sent, not three.
    Browse("ALLBOOK", "", "NNQ");
    EXPECT_NE(Sent().find("  21. Book 21\r\n" + longPrompt + "  22. Book 22\r\n" + shortPrompt),
              std::string::npos);
    EXPECT_EQ(Occurrences(Sent(), "Type the book number"), 2u);
}

TEST_F(BrowserTest, PlainTypedNumbers)
{
    PutLibrary(30);
    // A backspace is echoed as "\b \b" to wipe the digit, and with nothing typed it echoes
    // nothing. With 30 entries the prompt ends in "quit." without a line end, so "quit.7" shows
    // that x and z left no echo; in the ANSI browser X quits. The literal is split after \x7f
    // because the 3 would otherwise be read as part of the hex escape.
    struct Case {
        const char* What;
        std::string Keys;
        uint16_t Entry;
        std::string Echo;
    } cases[] = {
        {"a number", "25\r", 25, "25"},
        {"backspace", "29\b5\r", 25, "29\b \b5"},
        {"backspace with nothing typed",
         "\b\x7f"
         "3\r",
         3, "Type the book number, hit N for the next page, or Q to quit.3"},
        {"above the count", "31\r\b\b4\r", 4, "31\b \b\b \b4"},
        {"0", "0\r", 0, "0"},
        {"q", "q", 0, ""},
        {"other keys do nothing", "xz7\r", 7, "quit.7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Browse("Author", "Title", c.Keys), c.Entry) << c.What;
        EXPECT_NE(Sent().find(c.Echo), std::string::npos) << c.What;
    }
}

TEST_F(BrowserTest, EmptyAndMissingLists)
{
    // Author is never written. That does not matter while it is only the partner of an empty list,
    // but browsing it directly gives the apology, with no box even for an ANSI caller. The "x"
    // answers the [Any Key] pause.
    PutList("Title", {}, {});
    for (bool ansi : {false, true}) {
        CallerHasAnsi = ansi;
        EXPECT_EQ(Browse("Title", "Author", "x"), 0);
        std::string expected =
            std::string(ansi ? TopLine(" Title \xC4\xC4\xC4", '\xC2', " Author \xC4\xC4")
                             : "\r\n\r\n\r\n\r\n") +
            "      Nothing available.\r\n\x1b[0m[Any Key]";
        EXPECT_EQ(Sent(), expected) << ansi;

        EXPECT_EQ(Browse("Author", "Title", "x"), 0);
        EXPECT_EQ(Sent(),
                  "Sorry, list by Author is not available.\r\nHave your sysop run SHELVER.EXE\r\n"
                  "\x1b[0m[Any Key]");
    }
}

TEST_F(BrowserTest, APartnerMissingItsBookEndsTheReader)
{
    // GHOST.TXT has no line in the Title list, so the second row cannot be completed. The first
    // row can, which gives the test something that must arrive before the error.
    PutList("Author", {"Mark Twain", "Nobody"}, {"TWAIN.TXT", "GHOST.TXT"});
    PutList("Title", {"Tom Sawyer"}, {"TWAIN.TXT"});
    for (bool ansi : {false, true}) {
        CallerHasAnsi = ansi;
        Browse("Author", "Title", "Q");
        EXPECT_EQ(Exit, 1);
        // The entries drawn before the one that failed reach the caller ahead of the error.
        const std::string sent = Sent();
        size_t entry = sent.find("Tom Sawyer\r\n");
        size_t error =
            sent.find("Error: GHOST.TXT is missing a description, have your sysop run Shelver\r\n");
        // Both finds must be checked first: a missing error would be npos, the largest size_t, and
        // the order check below would pass by itself.
        EXPECT_NE(entry, std::string::npos);
        EXPECT_NE(error, std::string::npos);
        EXPECT_LT(entry, error);
    }
}

TEST_F(BrowserTest, LongListsUseSixteenBitEntryNumbers)
{
    // 400 entries go past 255, the most that eight bits can hold.
    PutLibrary(400);
    CallerHasAnsi = true;
    EXPECT_EQ(Browse("Author", "Title", "300\r"), 300);
    EXPECT_EQ(EntryFileName("Author", 300), "B300.TXT");
    // Fifteen steps of 20 from entry 1 give 1 + 300 = 301.
    EXPECT_EQ(Browse("Author", "Title", std::string(15, 'N') + "\r"), 301);
    EXPECT_NE(Sent().find(" 301. Author 301\r\x1b[40C Title 301\r\n"), std::string::npos);
}

TEST_F(BrowserTest, EntryFileNameReportsWhatIsMissing)
{
    // Three texts but two file names: entry 3 can be listed yet has no file behind it.
    PutList("Title", {"a", "b", "c"}, {"A.TXT", "B.TXT"});
    Keys("x");
    EXPECT_EQ(EntryFileName("Title", 2), "B.TXT");
    EXPECT_EQ(EntryFileName("Title", 3), "");
    // The comparison covers everything since the fixture started the capture, so it also shows
    // that the successful lookup of entry 2 sent nothing.
    EXPECT_EQ(
        Sent(),
        "Sorry, the filename of your choice is missing.\r\nHave your sysop run SHELVER.EXE\r\n"
        "\x1b[0m[Any Key]");
    ClearSent();
    Keys("x");
    EXPECT_EQ(EntryFileName("Author", 1), "");
    EXPECT_EQ(Sent(),
              "Sorry, reading from Author is not available.\r\nHave your sysop run SHELVER.EXE\r\n"
              "\x1b[0m[Any Key]");
}

TEST_F(BrowserTest, ListMenuOpensTheChosenBook)
{
    PutLibrary(3);
    // PutLibrary writes lists only; a book that is to be opened needs its own text.
    PutNumberedBook("B2.TXT", 5);
    Keys("T2\rQN");
    RunUntilHalt([] { ListMenu(); });
    // Entry 2 is B2.TXT in whichever list the menu opened, so this line in the log shows that the
    // choice went through to the book.
    EXPECT_EQ(GetFile("BOOKS/POPULAR.LOG"), "B2.TXT\r\n");
    EXPECT_EQ(LastKey, 0);
    ClearSent();
    // The "!" answers the [Any Key] pause after the apology.
    Keys("ZC!");   // Z is not a menu key; there is no Category list
    RunUntilHalt([] { ListMenu(); });
    EXPECT_NE(Sent().find("Sorry, list by Category is not available.\r\n"), std::string::npos);
}

TEST_F(BrowserTest, PartnerJoinsFindTheFirstMatchingNameWhereverItStands)
{
    // The partner list in another order, a name twice in it (the first one counts) and a
    // name that differs only in letter case (not the same book).
    PutList("Author", {"Ann", "Bob", "Cy"}, {"A.TXT", "B.TXT", "C.TXT"});
    PutList("Title", {"Title c", "title b", "Title B", "Title A", "Second B"},
            {"C.TXT", "b.txt", "B.TXT", "A.TXT", "B.TXT"});
    CallerHasAnsi = true;
    EXPECT_EQ(Browse("Author", "Title", "Q"), 0);
    for (const char* row : {"   1. Ann\r\x1b[40C Title A\r\n", "   2. Bob\r\x1b[40C Title B\r\n",
                            "   3. Cy\r\x1b[40C Title c\r\n"})
        EXPECT_NE(Sent().find(row), std::string::npos) << row;
}

TEST_F(BrowserTest, ListsRewrittenBetweenBrowsesAreShownAsTheyAreNow)
{
    PutLibrary(30);
    CallerHasAnsi = true;
    // This browse has to come first: it makes the reader go through the old lists, so that
    // anything kept from them could show up in the second one.
    EXPECT_EQ(Browse("Author", "Title", "N\r"), 21);
    EXPECT_NE(Sent().find("  21. Author 21\r\x1b[40C Title 21\r\n"), std::string::npos);

    // The sysop's run rewrites the lists: the same sizes, other lines, other order.
    std::vector<std::string> titles, authors, files;
    // Counting down puts k = 31 - 21 = 10 at entry 21, hence "Rohtua 20", "Eltit 20" and B10.TXT
    // in the checks below.
    for (int k = 30; k >= 1; --k) {
        titles.push_back("Eltit " + std::to_string(k + 10));
        authors.push_back("Rohtua " + std::to_string(k + 10));
        files.push_back("B" + std::to_string(k) + ".TXT");
    }
    PutList("Title", titles, files);
    PutList("Author", authors, files);
    for (const char* path :
         {"BOOKS/Title.LST", "BOOKS/Title.FNS", "BOOKS/Author.LST", "BOOKS/Author.FNS"}) {
        // A rewrite this soon may leave a file's time unchanged within the file system's clock
        // grain, so access and modification time are set by hand to make the change visible.
        struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path, later, 0), 0) << path;
    }
    EXPECT_EQ(Browse("Author", "Title", "N\r"), 21);
    EXPECT_NE(Sent().find("  21. Rohtua 20\r\x1b[40C Eltit 20\r\n"), std::string::npos);
    EXPECT_EQ(Sent().find("Author 21"), std::string::npos);
    // The file names must be read afresh as well; the old order would give B21.TXT here.
    EXPECT_EQ(EntryFileName("Author", 21), "B10.TXT");
}
