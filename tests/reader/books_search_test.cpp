/*
 * Runs text searches over small book lists and checks both what the caller sees and the files a
 * search leaves behind. The fixture writes an Author and a Title list whose texts and file names
 * match by position; each test queues its keys and then runs the whole SearchMenu or
 * BuildResultList alone. A search writes a pair of files under BOOKS, named TMP$ and
 * InstanceNumber in four hex digits: .LST takes the texts that matched and .FNS the book file
 * names in the same order.
 */
#include "reader/books/browser.h"
#include "reader/books/menus.h"
#include "reader/books/search.h"
#include "tests/reader/books_fixture.h"

namespace {

class SearchTest : public BooksTest {
  protected:
    void SetUp() override
    {
        BooksTest::SetUp();
        // The empty author is there for the empty search text, which must skip it, and the doubled
        // Twain for two hits with equal texts.
        PutList("Author",
                {"Austen, Jane", "Melville, Herman", "", "Twain, Mark", "Twain, Mark",
                 "Woolf, Virginia"},
                {"EMMA.TXT", "MOBY.TXT", "BLANK.TXT", "SAWYER.TXT", "HUCK.TXT", "WAVES.TXT"});
        PutList("Title",
                {"Emma", "Moby Dick", "Blank", "Tom Sawyer", "Huckleberry Finn", "The Waves"},
                {"EMMA.TXT", "MOBY.TXT", "BLANK.TXT", "SAWYER.TXT", "HUCK.TXT", "WAVES.TXT"});
    }
};

}   // namespace

TEST_F(SearchTest, SearchingAuthorForTwain)
{
    CallerHasAnsi = true;
    PutNumberedBook("HUCK.TXT", 3);
    // Any case finds it; the second entry of the result is opened.
    Keys("AtWaIn\rB\rQN");
    EXPECT_EQ(RunUntilHalt([] { SearchMenu(); }), -1);
    EXPECT_NE(Sent().find("\x1b[2JSearch for what (case insensitive): "), std::string::npos);
    // The first 40 columns are 5 blanks, 2 + 8 + 2 for the corner and Found, and 23 line
    // characters, so the Title corner falls in column 41. The entries reach the same column with a
    // carriage return and a move of 40 to the right.
    std::string top = "\x1b[0;1m\x1b[2J     \xDA\xC4 Found: \xC4\xC4" + std::string(23, '\xC4') +
                      "\xC2\xC4 Title \xC4\xC4\xC4" + std::string(25, '\xC4') + "\xBF\x1b[32m\r\n";
    EXPECT_NE(Sent().find(top + "   1. Twain, Mark\r\x1b[40C Tom Sawyer\r\n"
                                "   2. Twain, Mark\r\x1b[40C Huckleberry Finn\r\n"),
              std::string::npos);
    EXPECT_EQ(GetFile("BOOKS/POPULAR.LOG"), "HUCK.TXT\r\n");
    // The result names stay for the tool to clear; the result texts are gone.
    EXPECT_FALSE(HostFileExists("BOOKS/TMP$1A2B.LST"));
    EXPECT_EQ(GetFile("BOOKS/TMP$1A2B.FNS"), CrLfLines({"SAWYER.TXT", "HUCK.TXT"}));
    EXPECT_EQ(LastKey, 0);
}

TEST_F(SearchTest, ResultLists)
{
    struct Case {
        const char* What;
        std::string Answer;
        std::vector<std::string> Texts;
        std::vector<std::string> Files;
    } cases[] = {
        {"a name", "MARK", {"Twain, Mark", "Twain, Mark"}, {"SAWYER.TXT", "HUCK.TXT"}},
        {"the empty text finds every non-empty entry",
         "",
         {"Austen, Jane", "Melville, Herman", "Twain, Mark", "Twain, Mark", "Woolf, Virginia"},
         {"EMMA.TXT", "MOBY.TXT", "SAWYER.TXT", "HUCK.TXT", "WAVES.TXT"}},
        {"nothing found", "TOLSTOY", {}, {}},
    };
    for (const Case& c : cases) {
        // The name goes in as the list to search and comes back as the name of the result, so it
        // is set again for each case. The result files are the same ones each time: the last case
        // must replace five lines with none.
        std::string listName = "Author";
        Keys(c.Answer + "\r");
        ASSERT_TRUE(BuildResultList(listName)) << c.What;
        EXPECT_EQ(listName, "TMP$1A2B");
        EXPECT_EQ(GetFile("BOOKS/TMP$1A2B.LST"), CrLfLines(c.Texts)) << c.What;
        EXPECT_EQ(GetFile("BOOKS/TMP$1A2B.FNS"), CrLfLines(c.Files)) << c.What;
    }
}

TEST_F(SearchTest, NothingFoundIsAnEmptyList)
{
    // SearchMenu takes the first key as the choice of list, so T is used up there and OLSTOY is
    // the text looked for; x answers the Any Key prompt.
    Keys("TOLSTOY\rxQ");
    RunUntilHalt([] { SearchMenu(); });
    EXPECT_NE(Sent().find("\r\n\r\n\r\n\r\n      Nothing available.\r\n\x1b[0m[Any Key]"),
              std::string::npos);
    EXPECT_FALSE(HostFileExists("BOOKS/TMP$1A2B.LST"));
    EXPECT_EQ(GetFile("BOOKS/TMP$1A2B.FNS"), "");
}

TEST_F(SearchTest, AMissingListIsReportedTwice)
{
    Keys("Sxy");
    RunUntilHalt([] { SearchMenu(); });
    EXPECT_NE(
        Sent().find(
            "Sorry, search by Subject is not available.\r\nHave your sysop run SHELVER.EXE\r\n"
            "\x1b[0m[Any Key]Sorry, list by Subject is not available.\r\n"),
        std::string::npos);
    EXPECT_EQ(LastKey, 0);
}

TEST_F(SearchTest, TheMenuKeys)
{
    // C is not a key of the menu; Q, X and Enter leave without a search.
    for (std::string keys : {"CQ", "X", "\r"}) {
        ClearSent();
        Keys(keys);
        RunUntilHalt([] { SearchMenu(); });
        EXPECT_EQ(Sent().find("Search for what"), std::string::npos) << keys;
        EXPECT_FALSE(HostFileExists("BOOKS/TMP$1A2B.FNS")) << keys;
    }
}

TEST_F(SearchTest, ReaderInstancesUseTheirOwnResultFiles)
{
    Keys("MARK\r");
    std::string first = "Author";
    BuildResultList(first);
    InstanceNumber = 0x00FF;
    Keys("JANE\r");
    std::string second = "Author";
    BuildResultList(second);
    EXPECT_EQ(first, "TMP$1A2B");
    EXPECT_EQ(second, "TMP$00FF");
    EXPECT_EQ(GetFile("BOOKS/TMP$1A2B.FNS"), CrLfLines({"SAWYER.TXT", "HUCK.TXT"}));
    EXPECT_EQ(GetFile("BOOKS/TMP$00FF.FNS"), CrLfLines({"EMMA.TXT"}));
}

// The result list belongs to this reader while it runs: another reader whose number
// clashes takes the next one, and SHELVER finds both result files held.
TEST_F(SearchTest, AReaderHoldsItsResultFiles)
{
    FileLock other;
    // The lock has to stay until after BuildResultList, or 1A2B would be free to take. The search
    // then moves InstanceNumber itself on by one, and the result name follows it.
    ASSERT_EQ(TryLockFileExclusive(other, "BOOKS\\TMP$1A2B.FNS"), 0);   // another node
    Keys("MARK\r");
    std::string listName = "Author";
    BuildResultList(listName);
    EXPECT_EQ(listName, "TMP$1A2C");
    EXPECT_EQ(InstanceNumber, 0x1A2C);
    EXPECT_EQ(GetFile("BOOKS/TMP$1A2C.FNS"), CrLfLines({"SAWYER.TXT", "HUCK.TXT"}));
    FileLock probe;
    EXPECT_EQ(TryLockFileExclusive(probe, "BOOKS\\TMP$1A2C.FNS"), DosLockViolation);
    EXPECT_EQ(TryLockFileExclusive(probe, "BOOKS\\TMP$1A2C.LST"), DosLockViolation);
    UnlockFile(other);
}

TEST_F(SearchTest, AHitFarDownGetsItsOwnFileName)
{
    std::vector<std::string> authors, titles, files;
    for (int k = 1; k <= 400; ++k) {
        authors.push_back(k == 300 ? "Zola, Emile" : "Author " + std::to_string(k));
        titles.push_back("Title " + std::to_string(k));
        files.push_back("B" + std::to_string(k) + ".TXT");
    }
    PutList("Author", authors, files);
    PutList("Title", titles, files);
    Keys("ZOLA\r");
    std::string listName = "Author";
    BuildResultList(listName);
    EXPECT_EQ(GetFile("BOOKS/TMP$1A2B.FNS"), "B300.TXT\r\n");
}

TEST_F(SearchTest, HitsPastTheEndOfAShortFileNameListAreReportedOneByOne)
{
    // The list now names four files for six authors. The Twain hits are entries 4 and 5: the first
    // gets SAWYER.TXT, the second has no name and is written as an empty line, so the .FNS lines
    // still match the .LST lines.
    PutFile("BOOKS/Author.FNS", "EMMA.TXT\r\nMOBY.TXT\r\nBLANK.TXT\r\nSAWYER.TXT\r\n");
    Keys("TWAIN\rxy");
    std::string listName = "Author";
    ASSERT_TRUE(BuildResultList(listName));
    EXPECT_EQ(GetFile("BOOKS/TMP$1A2B.LST"), "Twain, Mark\r\nTwain, Mark\r\n");
    EXPECT_EQ(GetFile("BOOKS/TMP$1A2B.FNS"), "SAWYER.TXT\r\n\r\n");
    const std::string missing =
        "Sorry, the filename of your choice is missing.\r\nHave your sysop run SHELVER.EXE\r\n";
    EXPECT_NE(Sent().find(missing), std::string::npos);
    // The second look starts one byte past the first find, so npos means the message was sent
    // exactly once.
    EXPECT_EQ(Sent().find(missing, Sent().find(missing) + 1), std::string::npos);
}
