// The popular list: counting the log, the order of equal counts, and the two files.
#include "tests/tool/tool_support.h"
#include "tool/popular.h"

using namespace tooltest;

namespace {

// Takes pairs as name then count, the way the cases read, and turns them round for HitRecord,
// whose count comes first. Records keep the order given, which matters because the sort's result
// for equal counts depends on it.
std::vector<HitRecord> Table(const std::vector<std::pair<std::string, uint16_t>>& records)
{
    std::vector<HitRecord> table;
    for (const auto& [name, count] : records)
        table.push_back(HitRecord{count, name});
    return table;
}

// Flattens a table into one string, name and count together with a blank after each record, the
// last included: A with 3 and B with 2 give "A3 B2 ". One comparison then checks names, counts and
// order at once.
std::string Order(const std::vector<HitRecord>& table)
{
    std::string order;
    for (const HitRecord& record : table)
        order += record.Name + std::to_string(record.Count) + " ";
    return order;
}

// The sort is descending and not stable, and the exact order of equal counts is part of what is
// tested: three equal records come out reversed, four come out as C D A B. A stable sort, or
// another algorithm, would fail here although its counts were in order.
TEST(SortByHits, DecidesTheOrderOfEqualCountsAsTheQuicksortDoes)
{
    struct Case {
        const char* What;
        std::vector<std::pair<std::string, uint16_t>> Records;
        std::string Order;
    };
    // The last case needs counts compared as unsigned: read as signed 16-bit numbers, 65535 and
    // 65534 would be -1 and -2 and would land behind 1.
    const Case cases[] = {
        {"3 2 1 stays", {{"A", 3}, {"B", 2}, {"C", 1}}, "A3 B2 C1 "},
        {"1 2 1 3 2", {{"A", 1}, {"B", 2}, {"C", 1}, {"D", 3}, {"E", 2}}, "D3 B2 E2 A1 C1 "},
        {"three equal", {{"A", 1}, {"B", 1}, {"C", 1}}, "C1 B1 A1 "},
        {"four equal", {{"A", 5}, {"B", 5}, {"C", 5}, {"D", 5}}, "C5 D5 A5 B5 "},
        {"ascending", {{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}}, "D4 C3 B2 A1 "},
        {"the top count", {{"A", 65535}, {"B", 1}, {"C", 65534}}, "A65535 C65534 B1 "},
    };
    for (const Case& c : cases) {
        std::vector<HitRecord> table = Table(c.Records);
        // Both bounds are inclusive indexes. An empty table would make size() - 1 wrap round to a
        // huge index, so each case holds at least one record.
        SortByHits(table, 0, table.size() - 1);
        EXPECT_EQ(Order(table), c.Order) << c.What;
    }
}

// Checks order on a size where many counts repeat, then that records outside the given bounds are
// not moved.
TEST(SortByHits, SortsALargeTableAndSortsOnlyTheRangeAsked)
{
    std::vector<HitRecord> table;
    // 7919 shares no factor with 1000, so the counts run 0, 919, 838 and so on through all 1000
    // values before repeating. Over 50000 records each count occurs 50 times, in scattered order,
    // and the product stays below the 32-bit limit.
    for (uint32_t i = 0; i < 50000; ++i)
        table.push_back(HitRecord{uint16_t((i * 7919u) % 1000u), "N" + std::to_string(i)});
    SortByHits(table, 0, table.size() - 1);
    // Comparing neighbours is enough to prove the whole table descending. The order of equal
    // counts is left open here.
    for (size_t i = 1; i < table.size(); ++i)
        ASSERT_GE(table[i - 1].Count, table[i].Count) << i;

    std::vector<HitRecord> part = Table({{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}});
    // Only indexes 1 and 2 take part: B2 and C3 change places, while A1 stays first and D4 stays
    // last although it has the highest count.
    SortByHits(part, 1, 2);
    EXPECT_EQ(Order(part), "A1 C3 B2 D4 ");
}

std::string Repeat(const std::string& line, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += line;
    return text;
}

// Runs the whole tool on a log and compares both list files, where line n of POPULAR.LST is the
// count for the name on line n of POPULAR.FNS.
TEST(BuildPopularList, WritesNamesAndCountsMostReadFirst)
{
    struct Case {
        const char* What;
        std::string Log;
        std::vector<std::string> Names;
        std::vector<std::string> Counts;
    };
    // The equal-count cases expect the same orders as the SortByHits test, now reached through a
    // log. In the cut case, names of 13 and 14 characters both become ABCDEFGH.TXT and count as
    // one book with 2. In the last case, 70000 reads must stay at 65535; a 16-bit count that
    // wrapped would show 4464.
    const Case cases[] = {
        {"A B A C A B", "A\r\nB\r\nA\r\nC\r\nA\r\nB\r\n", {"A", "B", "C"}, {"3", "2", "1"}},
        {"counts 1 2 1 3 2",
         "A\r\nB\r\nB\r\nC\r\nD\r\nD\r\nD\r\nE\r\nE\r\n",
         {"D", "B", "E", "A", "C"},
         {"3", "2", "2", "1", "1"}},
        {"three equal", "A\r\nB\r\nC\r\n", {"C", "B", "A"}, {"1", "1", "1"}},
        {"four equal", "A\r\nB\r\nC\r\nD\r\n", {"C", "D", "A", "B"}, {"1", "1", "1", "1"}},
        {"names are cut to 12 and then compared",
         "ABCDEFGH.TXTX\r\nABCDEFGH.TXTYZ\r\nABCDEFGH.TX\r\n",
         {"ABCDEFGH.TXT", "ABCDEFGH.TX"},
         {"2", "1"}},
        {"letter case counts", "a.txt\r\nA.TXT\r\nA.TXT\r\n", {"A.TXT", "a.txt"}, {"2", "1"}},
        {"blank lines name no book", "\r\nA.TXT\r\n\r\n\r\n", {"A.TXT"}, {"1"}},
        {"an empty log gives an empty list", "", {}, {}},
        {"a last line without line end", "A\r\nA", {"A"}, {"2"}},
        {"a count stops at 65535", Repeat("A\r\n", 70000) + "B\r\n", {"A", "B"}, {"65535", "1"}},
    };
    for (const Case& c : cases) {
        LibraryDir dir;
        dir.MakeDirs({"TEXT", "MARKS"});
        // Old contents show that the run really replaces both files. With the empty log this
        // matters most: OLD.TXT must go, leaving empty lists.
        dir.Write("BOOKS/POPULAR.FNS", "OLD.TXT\r\n");
        dir.Write("BOOKS/POPULAR.LST", "9\r\n");
        dir.Write("BOOKS/POPULAR.LOG", c.Log);
        // The titles are the names as already cut to 12 characters, because an entry without an
        // exactly matching title is dropped from the list.
        dir.Write("BOOKS/TITLE.FNS", DosLines(c.Names));   // every book has its title
        RunResult run = RunShelver(dir, {"/A"});
        EXPECT_EQ(run.Code, 0) << c.What;
        EXPECT_EQ(dir.Read("BOOKS/POPULAR.FNS"), DosLines(c.Names)) << c.What;
        EXPECT_EQ(dir.Read("BOOKS/POPULAR.LST"), DosLines(c.Counts)) << c.What;
        // The log is input only. It must survive byte for byte, since the next run counts it again
        // from the start.
        EXPECT_EQ(dir.Read("BOOKS/POPULAR.LOG"), c.Log) << c.What;
        EXPECT_FALSE(dir.Exists("BOOKS/TMP$HITS.FNS")) << c.What;
        EXPECT_FALSE(dir.Exists("BOOKS/TMP$HITS.LST")) << c.What;
    }
}

// The reader shows a popular entry beside its title and ends the call when TITLE.FNS
// lacks the name: the list keeps the names TITLE holds, whatever ALLBOOK says. Its
// lines stay in the log.
TEST(BuildPopularList, NamesOnlyBooksTheReaderCanShowWithTheirTitles)
{
    struct Case {
        const char* What;
        std::string Titled;
        std::string AllBooks;
        std::vector<std::string> Names;
        std::vector<std::string> Counts;
    } cases[] = {
        {"B taken out", "A.TXT\r\nC.TXT\r\n", "A.TXT\r\nC.TXT\r\n", {"A.TXT", "C.TXT"}, {"3", "1"}},
        {"names compared exactly",
         "a.txt\r\nB.TXT \r\nC.TXT\r\n",
         "A.TXT\r\nB.TXT\r\nC.TXT\r\n",
         {"C.TXT"},
         {"1"}},
        {"an empty library", "", "", {}, {}},
        {"in ALLBOOK without a title: dropped",
         "A.TXT\r\n",
         "A.TXT\r\nB.TXT\r\nC.TXT\r\n",
         {"A.TXT"},
         {"3"}},
        {"titled but not in ALLBOOK: kept",
         "A.TXT\r\nB.TXT\r\n",
         "A.TXT\r\n",
         {"A.TXT", "B.TXT"},
         {"3", "2"}},
    };
    // Tallies A.TXT 3, B.TXT 2 and C.TXT 1. Each case only filters this result, so a kept name
    // must also keep its own count: without B the counts are 3 and 1. A title in other letter
    // case, or with a blank behind it, does not match.
    const std::string log = "A.TXT\r\nB.TXT\r\nA.TXT\r\nC.TXT\r\nA.TXT\r\nB.TXT\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        LibraryDir dir;
        dir.MakeDirs({"TEXT", "MARKS"});
        dir.Write("BOOKS/POPULAR.LOG", log);
        dir.Write("BOOKS/ALLBOOK.LST", c.AllBooks);   // the texts do not matter here
        dir.Write("BOOKS/ALLBOOK.FNS", c.AllBooks);
        dir.Write("BOOKS/TITLE.LST", c.Titled);
        dir.Write("BOOKS/TITLE.FNS", c.Titled);
        RunResult run = RunShelver(dir, {"/A"});
        EXPECT_EQ(run.Code, 0);
        EXPECT_EQ(dir.Read("BOOKS/POPULAR.FNS"), DosLines(c.Names));
        EXPECT_EQ(dir.Read("BOOKS/POPULAR.LST"), DosLines(c.Counts));
        EXPECT_EQ(dir.Read("BOOKS/POPULAR.LOG"), log);
    }
}

// A missing log differs from an empty one: the empty log clears the list, the missing one leaves
// both files alone. The run still ends with code 0 and creates no log.
TEST(BuildPopularList, WithoutALogThePopularListStaysAsItIs)
{
    LibraryDir dir;
    dir.Write("BOOKS/POPULAR.FNS", "OLD.TXT\r\n");
    dir.Write("BOOKS/POPULAR.LST", "9\r\n");
    RunResult run = RunShelver(dir, {"/A"});
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(dir.Read("BOOKS/POPULAR.FNS"), "OLD.TXT\r\n");
    EXPECT_EQ(dir.Read("BOOKS/POPULAR.LST"), "9\r\n");
    EXPECT_FALSE(dir.Exists("BOOKS/POPULAR.LOG"));
}

TEST(BuildPopularList, KeepsEveryNameOfALargeLogAndRewritesTheSame)
{
    LibraryDir dir;
    std::string log;
    for (int i = 0; i < 5000; ++i)
        log += "B" + std::to_string(i) + ".TXT\r\n";
    // One repeat makes 5001 lines but 5000 names, and puts the last book at the head of the list
    // with count 2. TITLE.FNS gets the same repeat, which must not list the book twice.
    log += "B4999.TXT\r\n";
    dir.Write("BOOKS/POPULAR.LOG", log);
    dir.Write("BOOKS/TITLE.FNS", log);   // every book has its title
    ASSERT_EQ(RunShelver(dir, {"/A"}).Code, 0);
    const std::string names = dir.Read("BOOKS/POPULAR.FNS");
    const std::string counts = dir.Read("BOOKS/POPULAR.LST");
    EXPECT_EQ(Lines(names).size(), 5000u);
    EXPECT_EQ(Lines(names).front(), "B4999.TXT");
    EXPECT_EQ(Lines(counts).front(), "2");
    // The second run counts the same log afresh: B4999.TXT stays at 2, where adding to the old
    // list would give 4.
    ASSERT_EQ(RunShelver(dir, {"/A"}).Code, 0);
    EXPECT_TRUE(dir.Read("BOOKS/POPULAR.FNS") == names);
    EXPECT_TRUE(dir.Read("BOOKS/POPULAR.LST") == counts);
}

}   // namespace
