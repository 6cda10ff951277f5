// Intake from a manifest: the entries of each book from a tab-separated file, checked as
// typed ones are, with no console and no question asked.
#include "tests/tool/tool_support.h"

using namespace tooltest;

namespace {

const char* const Lists[] = {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"};

// All five pairs are there but empty, so the run has no missing list to report and each book a
// test puts in TEXT is new to it.
void EmptyLibrary(const LibraryDir& dir)
{
    dir.MakeDirs({"MARKS", "TEXT"});
    for (const char* list : Lists)
        dir.WriteList(list, "", "");
}

// Runs the program through the shell, which gives it /dev/null for input, so a question would find
// no one to answer it. exec puts the program in the shell's place, and the code that comes back is
// its own. `mode` goes into the command line unquoted and must be a plain word such as /A.
RunResult ManifestRun(const LibraryDir& dir, const std::string& mode, const std::string& manifest)
{
    dir.Write("manifest.tsv", manifest);
    // No console at all: a run from cron.
    return RunProgram(
        dir.Path,
        {"-c", "LECTERN_CONSOLE=none exec " SHELVER_BIN " " + mode + " manifest.tsv </dev/null"},
        "", "/bin/sh");
}

TEST(Manifest, EntriesComeFromTheManifestAndBadLinesAreLeftOut)
{
    // With a manifest the interactive run has nothing to ask either, so both modes must leave the
    // same lists.
    for (const std::string mode : {"/A", "/I"}) {
        SCOPED_TRACE(mode);
        LibraryDir dir;
        EmptyLibrary(dir);
        dir.Write("TEXT/ONE.TXT", "One.\r\n");
        dir.Write("TEXT/TWO.TXT", "Two.\r\n");
        dir.Write("TEXT/THREE.TXT", "Three.\r\n");
        dir.Write("TEXT/FOUR.TXT", "Four.\r\n");
        // One good line, then lines that each break a different rule; the heading that starts with
        // # is passed over. one.txt names the same book as the later ONE.TXT, so the last line is
        // a repeat and the first one stands. The literal is split after \x01 because the f of
        // fourth is a hex digit and would be read as part of the escape.
        const std::string manifest = "# name\tallbook\ttitle\tauthor\tsubject\tcategory\n"
                                     "one.txt\tThe first\tOne\tAnn\tNumbers\tSmall\n"
                                     "TWO.TXT\tThe second\tTwo\n"   // too few
                                     "THREE.TXT\tThe third\t" +
                                     std::string(31, 't') +
                                     "\tC\tD\tE\r\n"   // too long
                                     "FOUR.TXT\tThe \x01"
                                     "fourth\tFour\tD\tE\tF\n"         // a control
                                     "..\\X.TXT\ta\tb\tc\td\te\n"      // no name
                                     "ONE.TXT\tagain\tb\tc\td\te\n";   // named twice
        RunResult run = ManifestRun(dir, mode, manifest);
        EXPECT_EQ(run.Code, 0) << run.Output;
        EXPECT_EQ(dir.Read("BOOKS/ALLBOOK.FNS"), "ONE.TXT\r\n");
        EXPECT_EQ(dir.Read("BOOKS/ALLBOOK.LST"), "The first\r\n");
        EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), "One\r\n");
        EXPECT_EQ(dir.Read("BOOKS/AUTHOR.LST"), "Ann\r\n");
        EXPECT_EQ(dir.Read("BOOKS/CATEGORY.LST"), "Small\r\n");
    }
}

TEST(Manifest, TheReportNamesEachBadLineAndEachBookLeftOut)
{
    LibraryDir dir;
    EmptyLibrary(dir);
    dir.Write("TEXT/ONE.TXT", "One.\r\n");
    dir.Write("TEXT/TWO.TXT", "Two.\r\n");
    dir.Write("manifest.tsv", "ONE.TXT\ta\tb\tc\td\te\nTWO.TXT\tx\n\nX.TXT\ta\t" +
                                  std::string(31, 'b') + "\tc\td\te\nGONE.TXT\ta\tb\tc\td\te\n");
    RunResult run = RunShelver(dir, {"/A", "manifest.tsv"});
    EXPECT_EQ(run.Code, 0);
    EXPECT_TRUE(Contains(run.Output, "Manifest line 2: 2 fields where a name and 5 entries, "
                                     "separated by tabs, belong; left out.\r\n"))
        << run.Output;
    EXPECT_TRUE(Contains(run.Output,
                         "Manifest line 4: the title must be 30 characters or less; left out.\r\n"))
        << run.Output;
    EXPECT_TRUE(Contains(run.Output, "Manifest line 5: there is no TEXT\\GONE.TXT.\r\n"))
        << run.Output;
    // A book whose only line was left out is treated as one the manifest never named.
    EXPECT_TRUE(Contains(run.Output, "The book TWO.TXT is not in the manifest: skipped.\r\n"));
    EXPECT_FALSE(Contains(run.Output, "Please enter"));
    EXPECT_EQ(dir.Read("BOOKS/TITLE.FNS"), "ONE.TXT\r\n");
}

TEST(Manifest, AUtf8ManifestIsTakenIntoCp437AndLengthsCountCharacters)
{
    LibraryDir dir;
    EmptyLibrary(dir);
    dir.Write("TEXT/ONE.TXT", "One.\r\n");
    std::string title;
    for (int i = 0; i < 30; ++i)
        title += "\xC3\xA9";   // 30 characters in 60 bytes: fits
    RunResult run =
        ManifestRun(dir, "/A",
                    "ONE.TXT\t\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x80\x94 na\xC3\xAFve\t" + title +
                        "\tL\xC3\xA9on\ts\tc\n");
    EXPECT_EQ(run.Code, 0) << run.Output;
    // The typographic quotes become plain ones and the long dash two hyphens. The accented letters
    // have codes of their own in CP437, 8B and 82 here, so each goes from two bytes to one.
    EXPECT_EQ(dir.Read("BOOKS/ALLBOOK.LST"), "\"Quoted\" -- na\x8Bve\r\n");
    EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), std::string(30, '\x82') + "\r\n");
    EXPECT_EQ(dir.Read("BOOKS/AUTHOR.LST"), "L\x82on\r\n");
}

TEST(Manifest, AMissingManifestEndsTheRunBeforeAnyChange)
{
    LibraryDir dir;
    EmptyLibrary(dir);
    dir.Write("TEXT/ONE.TXT", "One.\r\n");
    RunResult run = RunShelver(dir, {"/A", "nowhere.tsv"});
    EXPECT_EQ(run.Code, 2) << run.Output;
    // ONE.TXT is waiting to be taken in, so a list that stays empty shows the run stopped before
    // its intake.
    EXPECT_EQ(dir.Read("BOOKS/ALLBOOK.FNS"), "");
}

// The shared books, UTF-8 with long lines, go in from a manifest with no console.
TEST(Manifest, TheSharedBooksGoInWithNoConsole)
{
    const std::string books = std::string(SOURCE_DIR) + "/../shared/books/";
    const std::pair<const char*, const char*> files[] = {
        {"war_and_peace.txt", "WARPEACE.TXT"},
        {"HP_lovecraft_completed_works.txt", "LOVECRFT.TXT"},
        {"edgar_allen_poe_completed_works.txt", "POE.TXT"},
    };
    LibraryDir dir;
    EmptyLibrary(dir);
    std::string manifest;
    for (const auto& [file, name] : files) {
        std::ifstream in(books + file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // A file that could not be opened reads as empty too, so a checkout without the books
        // skips the test instead of failing it.
        if (text.empty())
            GTEST_SKIP() << "the shared books are not beside this checkout";
        dir.Write(std::string("TEXT/") + name, text);
        manifest += std::string(name) + "\t" + name + " in full\t" + name +
                    "\tAn author\tBooks\tClassics\n";
    }
    RunResult run = ManifestRun(dir, "/A", manifest);
    EXPECT_EQ(run.Code, 0) << run.Output;
    for (const auto& [file, name] : files) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Contains(dir.Read("BOOKS/TITLE.FNS"), std::string(name) + "\r\n"));
        const std::string book = dir.Read(std::string("TEXT/") + name);
        // Counts the characters since the last CR. The CR sets it back to 0 and the LF behind it
        // is passed over before the count, so a line of 79 characters passes and one of 80 fails.
        size_t column = 0;
        for (size_t i = 0; i < book.size(); ++i) {
            const uint8_t byte = uint8_t(book[i]);
            ASSERT_NE(byte, 0xE2) << "a UTF-8 lead byte of a quote or dash left at " << i;
            if (byte == '\n') {
                ASSERT_TRUE(i > 0 && book[i - 1] == '\r') << "lone LF at " << i;
                continue;
            }
            column = byte == '\r' ? 0 : column + 1;
            ASSERT_LE(column, 79u) << "long line at " << i;
        }
    }
}

}   // namespace

namespace {

// The draft names the new books with what their own header lines say, fits the lists'
// lengths, marks a book it cannot name, never writes over a file, and loads back as it
// was written.
TEST(Manifest, ADraftFromTheBooksOwnTitleAndAuthorLinesLoadsBack)
{
    LibraryDir dir;
    dir.MakeDirs({"MARKS", "TEXT"});
    // LISTED.TXT is in all five lists already, so the draft must pass it over although its text
    // has a title line.
    for (const char* list : Lists)
        dir.WriteList(list, "Listed\r\n", "LISTED.TXT\r\n");
    dir.Write("TEXT/LISTED.TXT", "Title: Already there\n");
    dir.Write("TEXT/MOBY.TXT", "\xEF\xBB\xBFThe Project Gutenberg eBook of Moby Dick\r\n\r\n"
                               "Title: Moby Dick; Or, The Whale\r\n\r\nAuthor: Herman Melville\r\n"
                               "\r\nCall me Ishmael.\r\n");
    // The indented second line belongs to the title and is joined to it with one space. The title
    // entry, 30 characters at most, then ends after "that" (28), since "runs" would make 33. The
    // ALLBOOK entry stops its title at "a", which comes to 68 characters with " by Victor Hugo";
    // "second" would make it 75.
    dir.Write("TEXT/MISERAB.TXT", "Title: Les Mis\xC3\xA9rables, a title that runs on\n"
                                  "       and wraps onto a second line\n"
                                  "Author: Victor Hugo\n\nText.\n");
    dir.Write("TEXT/NOHEAD.TXT", "Just a text.\n");
    RunResult draft = RunShelver(dir, {"/D", "draft.tsv"});
    EXPECT_EQ(draft.Code, 0) << draft.Output;
    EXPECT_TRUE(Contains(draft.Output, "2 books drafted, 1 without a title line.")) << draft.Output;
    // New files are named as DOS names them; a manifest is found in any letter case.
    const std::string text = dir.Read("DRAFT.TSV");
    // Subject and category are left empty, but their tabs are written, so the line still has the
    // six fields that intake asks for.
    EXPECT_TRUE(Contains(text, "MOBY.TXT\tMoby Dick; Or, The Whale by Herman Melville\t"
                               "Moby Dick; Or, The Whale\tHerman Melville\t\t\r\n"))
        << text;
    // Cut at a word's end, the ALLBOOK entry's title so far as the author fits beside it.
    EXPECT_TRUE(Contains(text, "MISERAB.TXT\tLes Mis\xC3\xA9rables, a title that runs on and "
                               "wraps onto a by Victor Hugo\tLes Mis\xC3\xA9rables, a title "
                               "that\tVictor Hugo\t\t\r\n"))
        << text;
    // The leading # makes this line a comment when the draft is read back, so as it stands the
    // book counts as missing from the manifest.
    EXPECT_TRUE(Contains(text, "#NOHEAD.TXT\t\t\t\t\t\r\n")) << text;
    EXPECT_FALSE(Contains(text, "LISTED.TXT")) << text;

    // DRAFT.TSV is found under the name draft.tsv, and the second draft ends with code 1 instead
    // of replacing a file that may have been edited since.
    RunResult again = RunShelver(dir, {"/D", "draft.tsv"});
    EXPECT_EQ(again.Code, 1);
    EXPECT_TRUE(dir.Read("DRAFT.TSV") == text);

    RunResult intake = RunShelver(dir, {"/A", "draft.tsv"});
    EXPECT_EQ(intake.Code, 0) << intake.Output;
    EXPECT_TRUE(Contains(intake.Output, "The book NOHEAD.TXT is not in the manifest: skipped."));
    EXPECT_TRUE(Contains(dir.Read("BOOKS/TITLE.LST"), "Les Mis\x82rables, a title that\r\n"));
    EXPECT_TRUE(Contains(dir.Read("BOOKS/AUTHOR.LST"), "Herman Melville\r\n"));
    EXPECT_FALSE(Contains(dir.Read("BOOKS/TITLE.FNS"), "NOHEAD.TXT"));
}

}   // namespace

namespace {

// The first argument alone chooses the mode; a second one is the manifest's name, even
// when it reads like a mode, and a run whose manifest cannot be read changes nothing.
TEST(Manifest, TheFirstArgumentChoosesTheModeAndTheSecondNamesTheManifest)
{
    struct Case {
        std::vector<std::string> Args;
        const char* Mode;
    } cases[] = {
        {{"/A", "m.tsv"}, "Shelver running automatic maintainance..."},
        {{"-i", "M.TSV"}, "Shelver running interactive maintainance..."},
        {{"xa", "m.tsv"}, "Shelver running automatic maintainance..."},
    };
    for (const Case& c : cases) {
        LibraryDir dir;
        EmptyLibrary(dir);
        dir.Write("TEXT/ONE.TXT", "One.\r\n");
        // The file is written as M.TSV while two of the cases ask for m.tsv, so the letter case of
        // the name must not matter.
        dir.Write("M.TSV", "ONE.TXT\ta\tb\tc\td\te\n");
        RunResult run = RunShelver(dir, c.Args);
        EXPECT_EQ(run.Code, 0) << run.Output;
        EXPECT_TRUE(Contains(run.Output, c.Mode)) << run.Output;
        EXPECT_FALSE(Contains(run.Output, "Would you like")) << run.Output;
        EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), "b\r\n");
    }
    LibraryDir dir;
    EmptyLibrary(dir);
    dir.Write("TEXT/ONE.TXT", "One.\r\n");
    // /I is looked for as a file here. There is none of that name, so the run ends with code 2 and
    // the waiting book stays out of the lists.
    RunResult run = RunShelver(dir, {"/A", "/I"});
    EXPECT_EQ(run.Code, 2);
    EXPECT_TRUE(Contains(run.Output, "I can't read the manifest /I !")) << run.Output;
    EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), "");
}

}   // namespace
