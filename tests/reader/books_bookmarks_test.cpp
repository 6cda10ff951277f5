#include "reader/books/bookmarks.h"
#include "reader/books/menus.h"
#include "tests/reader/books_fixture.h"

namespace {

class BookmarksTest : public BooksTest {
  protected:
    // Clears the output first, so that Sent() holds only the message for this mark.
    void Mark(const std::string& name, uint32_t line)
    {
        ClearSent();
        SetBookmark(name, line);
    }
};

}   // namespace

// The cases run in order on one table: the first fills slot 0 with A.TXT, the second finds it by
// name and changes its line. 70000 does not fit in 16 bits, so the line must be kept in a wider
// type.
TEST_F(BookmarksTest, SetBookmarkAddsUpdatesAndRefuses)
{
    struct Case {
        const char* What;
        const char* Book;
        uint32_t Line;
        const char* Plain;
        const char* Ansi;
    } cases[] = {
        {"a new book takes the first free slot", "A.TXT", 22,
         "\r\nBookmark added at line 22. [Any Key]",
         "\x1b[24;1H\x1b[1mBookmark added at line 22.\x1b[0m [Any Key]\x1b[K\r"},
        {"the same book moves its slot", "A.TXT", 70000, "\r\nBookmark updated to line 70000.",
         "\x1b[24;1HBookmark updated to line 70000.\x1b[K\r"},
        {"a fifth book is refused", "E.TXT", 44,
         "\r\nYou already have 4 bookmarks! Unable to mark line  44.",
         "\x1b[24;1HYou already have 4 bookmarks! Unable to mark line  44.\x1b[K\r"},
    };
    for (bool ansi : {false, true}) {
        CallerHasAnsi = ansi;
        for (BookmarkSlot& slot : BookmarkTable)
            slot = BookmarkSlot{};
        for (const Case& c : cases) {
            // Fills the other three slots just before the last case, so that no slot is left for
            // E.TXT. The refusal pads the line to three columns, hence two spaces before 44.
            if (std::string(c.Book) == "E.TXT") {
                BookmarkTable[1] = {"B.TXT", 1};
                BookmarkTable[2] = {"C.TXT", 2};
                BookmarkTable[3] = {"D.TXT", 3};
            }
            Mark(c.Book, c.Line);
            EXPECT_EQ(Sent(), ansi ? c.Ansi : c.Plain) << c.What;
        }
        EXPECT_EQ(BookmarkTable[0].FileName, "A.TXT");
        EXPECT_EQ(BookmarkTable[0].Line, 70000u);
        EXPECT_EQ(BookmarkTable[3].FileName, "D.TXT");
    }
}

TEST_F(BookmarksTest, ANewMarkTakesTheLowestFreeSlot)
{
    BookmarkTable[0] = {"A.TXT", 5};
    BookmarkTable[2] = {"C.TXT", 7};
    Mark("LONGBOOKNAME.TEXT", 9);
    EXPECT_EQ(BookmarkTable[1].FileName, "LONGBOOKNAME");   // 12 characters are kept
    EXPECT_EQ(BookmarkTable[1].Line, 9u);
    // One mark takes one slot: the gap at 1 is used and the free slot after C.TXT stays free.
    EXPECT_TRUE(BookmarkTable[3].FileName.empty());
}

TEST_F(BookmarksTest, TheScreensListTheSlots)
{
    BookmarkTable[0] = {"MOBYDICK.TXT", 120};
    BookmarkTable[2] = {"A.TXT", 7};
    for (bool ansi : {false, true}) {
        CallerHasAnsi = ansi;
        ClearSent();
        Keys("\x1b");
        RunUntilHalt([] { EraseBookmark(); });
        std::string y = ansi ? "\x1b[33m" : "", m = ansi ? "\x1b[35m" : "";
        // Names are padded to 15 columns, 12 + 3 for MOBYDICK.TXT and 5 + 10 for A.TXT, and lines
        // are set right in 5. A free slot shows 15 blanks and no number.
        std::string expected =
            std::string(ansi ? "\x1b[10;1H\x1b[1m" : "") + y + "\r\n1.  MOBYDICK.TXT" +
            std::string(3, ' ') + m + "  120\r\n" + y + "\r\n2.  " + std::string(15, ' ') + m +
            "\r\n" + y + "\r\n3.  A.TXT" + std::string(10, ' ') + m + "    7\r\n" + y + "\r\n4.  " +
            std::string(15, ' ') + m + "\r\n" + "\r\n\r\nNumber to erase (ESC to exit): ";
        // Only the end of the output is compared. This must stop the test if the output is
        // shorter, because the unsigned subtraction below would wrap.
        ASSERT_GE(Sent().size(), expected.size());
        EXPECT_EQ(Sent().substr(Sent().size() - expected.size()), expected) << ansi;
        EXPECT_EQ(LastKey, 0);
    }
}

// A digit from 1 to 4 picks a slot and Y confirms. In "5A3YX" the 5 and the A are passed over, 3
// and Y erase slot 3, and X leaves. Q leaves at the list and at the question alike.
TEST_F(BookmarksTest, EraseScreen)
{
    struct Case {
        const char* What;
        std::string Keys;
        bool Slot2Free;
        bool Slot3Free;
    } cases[] = {
        {"erase slot 2", "2Y0", true, false},
        {"answered with N", "2NQ", false, false},
        {"Q to the question leaves at once", "3Q", false, false},
        {"5 and A are not keys", "5A3YX", false, true},
        {"a free slot erased again", "2Y2YQ", true, false},
    };
    for (const Case& c : cases) {
        BookmarkTable[0] = {"A.TXT", 1};
        BookmarkTable[1] = {"B.TXT", 2};
        BookmarkTable[2] = {"C.TXT", 3};
        BookmarkTable[3] = {"D.TXT", 4};
        ClearSent();
        Keys(c.Keys);
        // RunUntilHalt gives -1 when the call returned by itself; a halt gives its exit code, such
        // as 106 in the tests below.
        EXPECT_EQ(RunUntilHalt([] { EraseBookmark(); }), -1) << c.What;
        EXPECT_EQ(BookmarkTable[1].FileName.empty(), c.Slot2Free) << c.What;
        EXPECT_EQ(BookmarkTable[1].Line == 0, c.Slot2Free) << c.What;
        EXPECT_EQ(BookmarkTable[2].FileName.empty(), c.Slot3Free) << c.What;
        EXPECT_EQ(BookmarkTable[0].FileName, "A.TXT") << c.What;
        EXPECT_EQ(BookmarkTable[3].FileName, "D.TXT") << c.What;
        EXPECT_EQ(LastKey, 0) << c.What;
    }
    // After erasing slot 2 the next mark takes it.
    Keys("2YQ");
    RunUntilHalt([] { EraseBookmark(); });
    EXPECT_NE(Sent().find("\r\nErase 2 (Y/N)? "), std::string::npos);
    Mark("NEW.TXT", 9);
    EXPECT_EQ(BookmarkTable[1].FileName, "NEW.TXT");
}

TEST_F(BookmarksTest, ReadAtABookmark)
{
    PutNumberedBook("BOOK.TXT", 60);
    BookmarkTable[0] = {"BOOK.TXT", 25};
    CallerHasAnsi = true;
    // A free slot shows the screen again; slot 1 opens the book; Q quits the pager, N
    // answers its question, ESC leaves the screen.
    Keys("21QN\x1b");
    EXPECT_EQ(RunUntilHalt([] { ReadAtBookmark(); }), -1);
    // Once at the start, once after the free slot 2 and once on the return from the book.
    EXPECT_EQ(Occurrences(Sent(), "Number to read (ESC to exit): "), 3u);
    size_t turning =
        Sent().find("\x1b[2J\r\nTurning to your bookmark at line 25, one moment please...\r");
    ASSERT_NE(turning, std::string::npos);
    std::string page = "\x1b[2J";
    for (int i = 16; i <= 37; ++i)
        page += std::string(i == 25 ? "\x1b[1m" : "\x1b[0m") + "Line " + std::to_string(i) +
                "\x1b[K\r\n";
    EXPECT_NE(Sent().find(page, turning), std::string::npos);
    EXPECT_EQ(GetFile("BOOKS/POPULAR.LOG"), "BOOK.TXT\r\n");
    EXPECT_EQ(LastKey, 0);
}

TEST_F(BookmarksTest, UserRecordAndBookmarkFile)
{
    PutFile("USERS.DAT",
            CrLfLines({"Ann", "Bob", "Cy Twombly", "Dee", "Eve", "Fay", "Cy Twombly"}));
    // Two lines for each slot, the name and then the line number. A free slot is an empty line and
    // a 0, which keeps the later slots in place.
    PutFile("MARKS/3", CrLfLines({"A.TXT", "25", "", "0", "C.TXT", "70000", "D.TXT", "4"}));
    UserName = "Cy Twombly";
    LoadUserRecord();
    EXPECT_EQ(UserNumber, 3);
    EXPECT_EQ(BookmarkTable[0].FileName, "A.TXT");
    EXPECT_EQ(BookmarkTable[2].Line, 70000u);
    EXPECT_EQ(BookmarkTable[3].FileName, "D.TXT");
    EXPECT_EQ(Sent().find("No books marked."), std::string::npos);

    ClearSent();
    BookmarkTable[3] = BookmarkSlot{};
    SaveBookmarks();
    EXPECT_EQ(Sent(), "Bookmarks saved.\r\n");
    EXPECT_EQ(GetFile("MARKS/3"), CrLfLines({"A.TXT", "25", "", "0", "C.TXT", "70000", "", "0"}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("MARKS"), {}),
              1);   // no temporary left

    ClearSent();
    // With no marks left, saving removes the file without a message.
    for (BookmarkSlot& slot : BookmarkTable)
        slot = BookmarkSlot{};
    SaveBookmarks();
    EXPECT_EQ(Sent(), "");
    EXPECT_FALSE(HostFileExists("MARKS/3"));
}

// A bad number line ends the call with the file error; the file stays as it is, even
// when the caller marked a book before the end.
TEST_F(BookmarksTest, ABadSlotEndsTheCallAndLeavesTheFileAlone)
{
    const std::string file =
        CrLfLines({"A.TXT", "25", "B.TXT", "12x", "C.TXT", "70000", "D.TXT", "4"});
    // The second round marks a book after the failed load. The save must still write nothing, or
    // the slots that were never read would be lost from the file.
    for (bool marks : {false, true}) {
        SCOPED_TRACE(marks ? "a mark set" : "no mark set");
        PutFile("USERS.DAT", "Ann\r\n");
        PutFile("MARKS/1", file);
        UserName = "Ann";
        EXPECT_EQ(RunUntilHalt([] { LoadUserRecord(); }), 106);
        EXPECT_EQ(BookmarkTable[0].FileName, "A.TXT");   // read before the bad one
        EXPECT_EQ(BookmarkTable[0].Line, 25u);
        if (marks)
            Mark("E.TXT", 3);
        ClearSent();
        SaveBookmarks();
        EXPECT_EQ(Sent(), "");
        EXPECT_EQ(GetFile("MARKS/1"), file);
    }
}

// The same caller on two nodes: each save writes only its own changes over the file.
TEST_F(BookmarksTest, TwoNodesOfOneCallerKeepBothSetsOfMarks)
{
    PutFile("USERS.DAT", "Ann\r\n");
    PutFile("MARKS/1", CrLfLines({"A.TXT", "10", "", "0", "", "0", "", "0"}));
    UserName = "Ann";
    LoadUserRecord();
    // The other node marks B.TXT and quits first.
    PutFile("MARKS/1", CrLfLines({"A.TXT", "10", "B.TXT", "20", "", "0", "", "0"}));
    // This node has not seen B.TXT, so C.TXT goes into the second slot of its own table. Writing
    // that table out as it stands would replace B.TXT; the save has to move C.TXT to the third
    // slot instead.
    Mark("C.TXT", 30);
    Mark("A.TXT", 11);
    ClearSent();
    SaveBookmarks();
    EXPECT_EQ(Sent(), "Bookmarks saved.\r\n");
    EXPECT_EQ(GetFile("MARKS/1"),
              CrLfLines({"A.TXT", "11", "B.TXT", "20", "C.TXT", "30", "", "0"}));
}

// With no USERS.DAT yet, the load creates it and the caller becomes number 1. Saving an empty
// table then makes no bookmark file.
TEST_F(BookmarksTest, TheFirstCall)
{
    std::filesystem::create_directory("MARKS");
    UserName = "New Caller";
    LoadUserRecord();
    EXPECT_EQ(UserNumber, 1);
    EXPECT_EQ(GetFile("USERS.DAT"), "New Caller\r\n");
    EXPECT_EQ(Sent(), "No books marked.\r");
    ClearSent();
    SaveBookmarks();
    EXPECT_EQ(Sent(), "");
    EXPECT_FALSE(HostFileExists("MARKS/1"));

    // Another caller whose name differs only in case is a new user.
    UserName = "new caller";
    LoadUserRecord();
    EXPECT_EQ(UserNumber, 2);
    // Set directly in the second slot, so the file must begin with an empty name and a 0 for the
    // first.
    BookmarkTable[1] = {"B.TXT", 12};
    SaveBookmarks();
    EXPECT_EQ(GetFile("MARKS/2"), CrLfLines({"", "0", "B.TXT", "12", "", "0", "", "0"}));
}

// The name of the bookmark file is the user number, which is known only after LoadUserRecord.
// Until then a save does nothing, even with a mark in the table.
TEST_F(BookmarksTest, NothingIsSavedBeforeTheUserRecord)
{
    BookmarkTable[0] = {"A.TXT", 5};
    SaveBookmarks();
    EXPECT_EQ(Sent(), "");
    EXPECT_TRUE(std::filesystem::is_empty("MARKS"));
}

// The very first number line is not a number, so the load halts with 106 instead of taking the
// slot as free.
TEST_F(BookmarksTest, ABadBookmarkFileIsAFileError)
{
    PutFile("USERS.DAT", "SysOp\r\n");
    PutFile("MARKS/1", CrLfLines({"A.TXT", "lots"}));
    EXPECT_EQ(RunUntilHalt([] { LoadUserRecord(); }), 106);
}
