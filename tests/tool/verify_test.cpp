// List verification: every message, the files it creates, and the counting rule.
#include <optional>
#include "tests/tool/tool_support.h"

using namespace tooltest;

namespace {

// Upper-case file stems under BOOKS. The tests give all five a pair of files, because a missing
// one would add its own "not found!" lines to the report.
const char* const Lists[] = {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"};

// Numbered(2, "L") gives "L1\r\nL2\r\n"; a count of 0 gives an empty text.
std::string Numbered(size_t count, const std::string& prefix)
{
    std::string text;
    for (size_t i = 1; i <= count; ++i)
        text += prefix + std::to_string(i) + "\r\n";
    return text;
}

// What the run wrote between its verification line and the popular-list line.
std::string VerificationReport(const std::string& output)
{
    // The CR LF belongs to the marker, so a verification that prints nothing yields exactly "".
    const std::string from = Square + " Verifying lists...\r\n";
    const size_t start = output.find(from);
    const size_t end = output.find(Square + " Creating a popular book list...");
    // Without both markers the whole output comes back in brackets; it equals no expected report,
    // so the comparison fails and shows what the run wrote.
    if (start == std::string::npos || end == std::string::npos)
        return "(no report in: " + output + ")";
    return output.substr(start + from.size(), end - start - from.size());
}

TEST(VerifyLists, ReportsAndCreatesAsTheCaseNeeds)
{
    const std::string advice =
        "Edit them seperately as appropriate or delete them and re-enter all books\r\n";
    // In Texts and Names, "" and nullopt differ: "" puts an empty file on disk, nullopt puts none.
    struct Case {
        const char* What;
        const char* Upper;                  // the list's files on disk
        const char* Name;                   // as the messages spell it
        std::optional<std::string> Texts;   // nullopt: the file is missing
        std::optional<std::string> Names;
        // Compared whole, so "" demands that verification stays silent.
        std::string Report;
        // The files afterwards; nullopt: still missing.
        std::optional<std::string> TextsAfter;
        std::optional<std::string> NamesAfter;
    };
    // The two sides of the limit: 65535 lines still count, one more gives the MORE THAN message.
    const std::string many = Numbered(65535, "L");
    const std::string tooMany = Numbered(65536, "L");
    // The counts decide the message. A missing .LST is made empty and counts one line, so three
    // names are "more"; "a\nb\r\n" is one line and matches one name, while "a\rb\r" is two. Past
    // the limit only that message is expected, even with 65535 texts against 65536 names.
    const Case cases[] = {
        {"both missing", "ALLBOOK", "ALLBOOK", std::nullopt, std::nullopt,
         "ALLBOOK.LST not found! Making an empty one...\r\nALLBOOK.FNS not found!\r\n", "", ""},
        {".LST missing, three names", "TITLE", "Title", std::nullopt, "A\r\nB\r\nC\r\n",
         "Title.LST not found! Making an empty one...\r\n"
         "Title.FNS has more filenames than Title.LST has descriptions!\r\n" +
             advice,
         "", "A\r\nB\r\nC\r\n"},
        {".FNS missing", "AUTHOR", "Author", "x\r\ny\r\n", std::nullopt,
         "Author.FNS not found!\r\n", "x\r\ny\r\n", ""},
        {"an empty .LST counts one line, as one name does", "SUBJECT", "Subject", "", "A.TXT\r\n",
         "", "", "A.TXT\r\n"},
        {"more names", "CATEGORY", "Category", "a\r\nb\r\n", "A\r\nB\r\nC\r\n",
         "Category.FNS has more filenames than Category.LST has descriptions!\r\n" + advice,
         "a\r\nb\r\n", "A\r\nB\r\nC\r\n"},
        {"fewer names", "ALLBOOK", "ALLBOOK", "a\r\nb\r\nc\r\n", "A\r\nB\r\n",
         "ALLBOOK.FNS has fewer filenames than ALLBOOK.LST has descriptions!\r\n" + advice,
         "a\r\nb\r\nc\r\n", "A\r\nB\r\n"},
        {"a last line without CR LF counts", "ALLBOOK", "ALLBOOK", "a\r\nb", "A\r\nB\r\n", "",
         "a\r\nb", "A\r\nB\r\n"},
        {"Ctrl-Z ends the file", "ALLBOOK", "ALLBOOK",
         "a\r\nb\r\n\x1A"
         "c\r\n",
         "A\r\nB\r\n", "",
         "a\r\nb\r\n\x1A"
         "c\r\n",
         "A\r\nB\r\n"},
        {"a lone LF stays in the line", "ALLBOOK", "ALLBOOK", "a\nb\r\n", "A\r\n", "", "a\nb\r\n",
         "A\r\n"},
        {"a CR alone ends a line", "ALLBOOK", "ALLBOOK", "a\rb\r", "A\r\nB\r\n", "", "a\rb\r",
         "A\r\nB\r\n"},
        {"65535 lines are counted", "ALLBOOK", "ALLBOOK", many, many, "", many, many},
        {"65536 in the .LST end the check", "ALLBOOK", "ALLBOOK", tooMany, std::nullopt,
         "MORE THAN 65535 BOOKS ARE LISTED IN BOOKS\\ALLBOOK.LST!!\r\n", tooMany, std::nullopt},
        {"65536 in the .FNS", "TITLE", "Title", many, tooMany,
         "MORE THAN 65535 BOOKS ARE LISTED IN BOOKS\\Title.FNS!!\r\n", many, tooMany},
    };
    // A new directory for each row, since a run may create files that would change the next row's
    // result.
    for (const Case& c : cases) {
        LibraryDir dir;
        dir.MakeDirs({"BOOKS", "TEXT", "MARKS"});
        for (const char* list : Lists) {
            // The row's own list is skipped, so its files exist only if the row supplies them.
            if (std::string(list) == c.Upper)
                continue;
            dir.WriteList(list, "", "");
        }
        const std::string base = std::string("BOOKS/") + c.Upper;
        // Tests whether a value is present, not whether the text is empty, so "" still creates the
        // file.
        if (c.Texts)
            dir.Write(base + ".LST", *c.Texts);
        if (c.Names)
            dir.Write(base + ".FNS", *c.Names);

        // Exit code 0 is expected in every row, even for a mismatch or a list over the limit.
        RunResult run = RunShelver(dir, {"/A"});
        EXPECT_EQ(run.Code, 0) << c.What;
        EXPECT_EQ(VerificationReport(run.Output), c.Report) << c.What;
        // Existence needs its own check, because Read returns "" for a missing file as well as for
        // an empty one.
        EXPECT_EQ(dir.Exists(base + ".LST"), c.TextsAfter.has_value()) << c.What;
        if (c.TextsAfter) {
            // A failure prints the expression and the row's name, not the texts, which reach about
            // half a megabyte in the largest rows.
            EXPECT_TRUE(dir.Read(base + ".LST") == *c.TextsAfter) << c.What;
        }
        EXPECT_EQ(dir.Exists(base + ".FNS"), c.NamesAfter.has_value()) << c.What;
        if (c.NamesAfter) {
            EXPECT_TRUE(dir.Read(base + ".FNS") == *c.NamesAfter) << c.What;
        }
    }
}

// Both runs share one directory, so the second sees whatever the first left behind.
TEST(VerifyLists, AMismatchIsReportedOnEveryRunAndNothingChanges)
{
    LibraryDir dir;
    for (const char* list : Lists)
        dir.WriteList(list, "", "");
    // One text against two names, replacing the empty pair from the loop.
    dir.WriteList("AUTHOR", "a\r\n", "A\r\nB\r\n");
    for (int run = 0; run < 2; ++run) {
        RunResult result = RunShelver(dir, {"/A"});
        // Counted over the whole output, so a repeat outside the verification part would fail too.
        EXPECT_EQ(CountOf(result.Output, "Author.FNS has more filenames"), 1u);
    }
    EXPECT_EQ(dir.Read("BOOKS/AUTHOR.LST"), "a\r\n");
    EXPECT_EQ(dir.Read("BOOKS/AUTHOR.FNS"), "A\r\nB\r\n");
}

}   // namespace
