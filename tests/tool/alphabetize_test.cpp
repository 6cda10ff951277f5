// The alphabetizer: the order it writes, its limits, and when it stops.
#include <cstdio>
#include "tests/tool/tool_support.h"
#include "library/text.h"
#include "tool/alphabetize.h"

using namespace tooltest;

namespace {

// In the order a run works through them. TITLE being second matters below: ALLBOOK shows what
// happens before a stop there, the last three what happens after it.
const char* const Lists[] = {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"};

// The contents of one list's .LST and .FNS files, where line n of Texts belongs with line n of
// Names.
struct ListFiles {
    std::string Texts;
    std::string Names;
};

// n entries in descending order: texts "Entry 0n", names "Nn.TXT".
ListFiles Descending(int count)
{
    ListFiles files;
    for (int i = count; i >= 1; --i) {
        char text[32];
        // The zeros make text order agree with number order: unpadded, "Entry 10" would sort
        // before "Entry 9".
        std::snprintf(text, sizeof text, "Entry %04d", i);
        files.Texts += std::string(text) + "\r\n";
        files.Names += "N" + std::to_string(i) + ".TXT\r\n";
    }
    return files;
}

// The same pairs as Descending(count) with number 1 first, so it is exactly what sorting those
// files must produce.
ListFiles Ascending(int count)
{
    ListFiles files;
    for (int i = 1; i <= count; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "Entry %04d", i);
        files.Texts += std::string(text) + "\r\n";
        files.Names += "N" + std::to_string(i) + ".TXT\r\n";
    }
    return files;
}

// Each name carries the index its text started at, so a record can be traced back after the sort
// however far it moved.
TEST(SortByText, IgnoresTheCaseOfLettersOnlyAndKeepsNamesWithTexts)
{
    struct Case {
        const char* What;
        std::vector<std::string> Texts;
        std::string Order;
    };
    // The expected strings also fix the order among equal keys: "b A a B" must give "a A B b",
    // with each equal pair reversed. The bytes 0x81 and 0x9A must stay two different keys, not be
    // folded into one as "a" and "A" are.
    const Case cases[] = {
        {"b A a B", {"b", "A", "a", "B"}, "a A B b "},
        {"a prefix sorts first", {"abc", "ab", "a"}, "a ab abc "},
        {"bytes above 127 sort after letters",
         {"\x82"
          "cole",
          "zebra", "Apple"},
         "Apple zebra \x82"
         "cole "},
        {"accented letters keep their case",
         {"\x81"
          "x",
          "\x9A"
          "x"},
         "\x81"
         "x \x9A"
         "x "},
        {"already sorted", {"a", "b", "c", "d", "e"}, "a b c d e "},
    };
    for (const Case& c : cases) {
        std::vector<ListRecord> table;
        for (size_t i = 0; i < c.Texts.size(); ++i)
            table.push_back(ListRecord{c.Texts[i], "N" + std::to_string(i), UpperCase(c.Texts[i])});
        // The bounds are inclusive indexes, so the table must not be empty: size() - 1 would wrap
        // round. Every case has at least two texts.
        SortByText(table, 0, table.size() - 1);
        std::string order;
        for (const ListRecord& record : table) {
            order += record.Text + " ";
            // "N2" gives 2, the place in c.Texts where this record's text stood before the sort.
            const size_t original = size_t(std::stoi(record.Name.substr(1)));
            EXPECT_EQ(c.Texts[original], record.Text) << c.What << ": the name left its text";
        }
        EXPECT_EQ(order, c.Order) << c.What;
    }
}

// An interactive run on a library whose TEXT directory is empty does nothing but sort.
RunResult SortRun(const LibraryDir& dir)
{
    dir.MakeDirs({"TEXT", "MARKS"});
    return RunShelver(dir, {"/I"});
}

// The names tell the equal entries apart: A1 belongs to "A" and A2 to "a", so the .FNS files show
// that each name moved with its own text.
TEST(AlphabetizeLists, SortsEveryListWithItsNames)
{
    LibraryDir dir;
    for (const char* list : Lists)
        dir.WriteList(list, "b\r\nA\r\na\r\nB\r\n", "B1.TXT\r\nA1.TXT\r\nA2.TXT\r\nB2.TXT\r\n");
    RunResult run = SortRun(dir);
    EXPECT_EQ(run.Code, 0);
    // Each list name ends in a bare carriage return, so on a screen the next one is written over
    // it; only the heading lines end in a line feed.
    EXPECT_TRUE(Contains(
        run.Output,
        Square + " Alphabetizing book lists...\r\nALLBOOK\rTitle\rAuthor\rSubject\rCategory\r" +
            Square + " Indexing the books' text...\r\n"))
        << run.Output;
    for (const char* list : Lists) {
        EXPECT_EQ(dir.Read(std::string("BOOKS/") + list + ".LST"), "a\r\nA\r\nB\r\nb\r\n") << list;
        EXPECT_EQ(dir.Read(std::string("BOOKS/") + list + ".FNS"),
                  "A2.TXT\r\nA1.TXT\r\nB2.TXT\r\nB1.TXT\r\n")
            << list;
    }
    EXPECT_FALSE(dir.Exists("BOOKS/TMP$SORT.LST"));
    EXPECT_FALSE(dir.Exists("BOOKS/TMP$SORT.FNS"));
}

// Only TITLE varies between the cases. ALLBOOK is sorted in all of them, and when TITLE is refused
// the later lists must keep their unsorted order, though the run still exits with 0.
TEST(AlphabetizeLists, StopsAtAListItCannotSortAndLeavesItAndTheRest)
{
    const ListFiles sorted735 = Ascending(735);
    struct Case {
        const char* What;
        ListFiles Title;       // list 2; lists 1 and 3-5 are small and unsorted
        std::string Message;   // in the output after "Title\r"
        bool TitleSorted;
        bool RestSorted;
        std::string TitleTexts;   // expected afterwards when sorted
        std::string TitleNames;
    };
    const ListFiles d735 = Descending(735);
    ListFiles d736 = Descending(736);
    // Four texts against three names; `shorter` below is the reverse, three texts against four
    // names.
    ListFiles longer = Descending(3);
    longer.Texts += "Extra\r\n";
    ListFiles shorter = Descending(3);
    shorter.Names += "EXTRA.TXT\r\n";
    // 735 and 736 sit on either side of the limit, so the first must be sorted whole and the
    // second left alone.
    const Case cases[] = {
        {"735 books are sorted", d735, "", true, true, sorted735.Texts, sorted735.Names},
        {"736 names are too many", d736,
         "Title contains more than 735 books! Cannot alphabetize.\r\n", false, false, "", ""},
        {"an empty .FNS stops silently", {"", ""}, "", false, false, "", ""},
        {"an empty .LST stops silently", {"", "A.TXT\r\n"}, "", false, false, "", ""},
        {"a longer .LST", longer,
         "Because Title.LST and Title.FNS have different numbers of books,\r\n"
         "Alphabetization would result in lost entries. Please revise your lists.\r\n",
         false, false, "", ""},
        {"a longer .FNS", shorter,
         "Because Title.LST and Title.FNS have different numbers of books,\r\n"
         "Alphabetization would result in lost entries. Please revise your lists.\r\n",
         false, false, "", ""},
    };
    for (const Case& c : cases) {
        LibraryDir dir;
        for (const char* list : Lists)
            dir.WriteList(list, "b\r\na\r\n", "B.TXT\r\nA.TXT\r\n");
        // Takes the place of the small TITLE list the loop has just written.
        dir.WriteList("TITLE", c.Title.Texts, c.Title.Names);
        RunResult run = SortRun(dir);
        EXPECT_EQ(run.Code, 0) << c.What;
        EXPECT_TRUE(Contains(run.Output, "ALLBOOK\rTitle\r" + c.Message)) << c.What << "\n"
                                                                          << run.Output;
        EXPECT_EQ(dir.Read("BOOKS/ALLBOOK.LST"), "a\r\nb\r\n") << c.What;
        EXPECT_EQ(dir.Read("BOOKS/ALLBOOK.FNS"), "A.TXT\r\nB.TXT\r\n") << c.What;
        if (c.TitleSorted) {
            // Compared inside EXPECT_TRUE so that a failure names the case without printing
            // hundreds of lines, as EXPECT_EQ would.
            EXPECT_TRUE(dir.Read("BOOKS/TITLE.LST") == c.TitleTexts) << c.What;
            EXPECT_TRUE(dir.Read("BOOKS/TITLE.FNS") == c.TitleNames) << c.What;
        } else {
            // A refused list must still hold the very bytes it was given, in both files.
            EXPECT_TRUE(dir.Read("BOOKS/TITLE.LST") == c.Title.Texts) << c.What;
            EXPECT_TRUE(dir.Read("BOOKS/TITLE.FNS") == c.Title.Names) << c.What;
        }
        for (const char* list : {"AUTHOR", "SUBJECT", "CATEGORY"}) {
            EXPECT_EQ(dir.Read(std::string("BOOKS/") + list + ".LST"),
                      c.RestSorted ? "a\r\nb\r\n" : "b\r\na\r\n")
                << c.What << " " << list;
        }
    }
}

// Texts are cut to 75 characters and names to 12, so "LONGERNAME.TEXT" comes back as
// "LONGERNAME.T". The long entry starts first and ends last, which shows that it keeps its name
// when both are cut.
TEST(AlphabetizeLists, CutsLongLinesOnWritingThemBack)
{
    LibraryDir dir;
    for (const char* list : Lists)
        dir.WriteList(list, "a\r\n", "A.TXT\r\n");
    const std::string text80(80, 'x');
    dir.WriteList("ALLBOOK", text80 + "\r\n" + "a\r\n", "LONGERNAME.TEXT\r\nA.TXT\r\n");
    ASSERT_EQ(SortRun(dir).Code, 0);
    EXPECT_EQ(dir.Read("BOOKS/ALLBOOK.LST"), "a\r\n" + std::string(75, 'x') + "\r\n");
    EXPECT_EQ(dir.Read("BOOKS/ALLBOOK.FNS"), "A.TXT\r\nLONGERNAME.T\r\n");
}

// The sort is not stable: two entries with the same upper-case key are swapped even though neither
// sorts before the other. Only their names are checked, which is enough to see the swap.
TEST(AlphabetizeLists, EntriesEqualButForCaseTradePlacesOnEveryRun)
{
    LibraryDir dir;
    for (const char* list : Lists)
        dir.WriteList(list, "a\r\n", "A.TXT\r\n");
    dir.WriteList("ALLBOOK", "Same\r\nSAME\r\n", "ONE.TXT\r\nTWO.TXT\r\n");
    ASSERT_EQ(SortRun(dir).Code, 0);
    EXPECT_EQ(dir.Read("BOOKS/ALLBOOK.FNS"), "TWO.TXT\r\nONE.TXT\r\n");
    // This run starts from the files the first one wrote, so a second swap brings back the
    // original order.
    ASSERT_EQ(SortRun(dir).Code, 0);
    EXPECT_EQ(dir.Read("BOOKS/ALLBOOK.FNS"), "ONE.TXT\r\nTWO.TXT\r\n");
}

}   // namespace
