// The maintenance run as a program: command line, start question, directories,
// temporary files, and the run's lines.
#include <sys/file.h>
#include "tests/tool/tool_support.h"

using namespace tooltest;

namespace {

std::string NotFoundLines()
{
    std::string lines;
    for (const char* name : {"ALLBOOK", "Title", "Author", "Subject", "Category"}) {
        lines += std::string(name) + ".LST not found! Making an empty one...\r\n";
        lines += std::string(name) + ".FNS not found!\r\n";
    }
    return lines;
}

TEST(ShelverRun, FirstAutomaticRunOnAnEmptyDirectory)
{
    LibraryDir dir;
    RunResult run = RunShelver(dir, {"/A"});
    EXPECT_EQ(run.Code, 0);
    // The whole output is compared, not searched, so a phase added, dropped or reworded, or a line
    // end changed, has to be carried over here.
    const std::string expected = "\r\nShelver running automatic maintainance...\r\n" + Square +
                                 " Finding and erasing temporary files...\r\n" + Square +
                                 " Verifying lists...\r\n" + NotFoundLines() + Square +
                                 " Creating a popular book list...\r\n" + Square +
                                 " Indexing the books' text...\r\n  Books indexed: 0 (0 MB);"
                                 " in the index: 0.\r\nShelver Done!\r\n";
    EXPECT_EQ(run.Output, expected);
    for (const char* name : {"BOOKS", "MARKS", "TEXT"})
        EXPECT_TRUE(fs::is_directory(fs::path(dir.Path) / name)) << name;
    for (const char* name : {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"}) {
        EXPECT_EQ(dir.Read(std::string("BOOKS/") + name + ".LST"), "") << name;
        EXPECT_EQ(dir.Read(std::string("BOOKS/") + name + ".FNS"), "") << name;
    }
    // No log, so no popular list.
    EXPECT_FALSE(dir.Exists("BOOKS/POPULAR.FNS"));

    // The second run finds everything in place and reports nothing.
    run = RunShelver(dir, {"/A"});
    EXPECT_EQ(run.Code, 0);
    EXPECT_FALSE(Contains(run.Output, "not found"));
}

TEST(ShelverRun, SyntaxTextEndsWithCodeThreeAndTouchesNothing)
{
    LibraryDir dir;
    RunResult run = RunShelver(dir, {"/?"});
    EXPECT_EQ(run.Code, 3);
    EXPECT_EQ(run.Output, "Command line syntax:    SHELVER.EXE [ /I | /A | /E ]\r\n\r\n"
                          "SHELVER /I       will force interactive mode.\r\n"
                          "SHELVER /A       will force automatic mode.\r\n"
                          "SHELVER /E       will edit book entries.\r\n");
    // The syntax text has to come before any directory is made; otherwise a mere question about
    // the command line would leave BOOKS and TEXT behind.
    EXPECT_FALSE(dir.Exists("BOOKS"));
    EXPECT_FALSE(dir.Exists("TEXT"));
}

TEST(ShelverRun, CommandLineAndStartQuestionChooseTheMode)
{
    struct Case {
        const char* What;
        std::vector<std::string> Args;
        std::string Keys;
        bool Asked;
        bool Interactive;
    };
    // The second character of the argument chooses, in either letter case, whatever stands before
    // it: xA is automatic just as /A is. An argument with no second character (A or /), an unknown
    // one (/Z) or none at all leads to the question, where n or N means automatic and the other
    // keys tried here, Enter among them, mean interactive.
    const Case cases[] = {
        {"/a forces automatic", {"/a"}, "", false, false},
        {"-A forces automatic", {"-A"}, "", false, false},
        {"xA forces automatic", {"xA"}, "", false, false},
        {"-i forces interactive", {"-i"}, "", false, true},
        {"one character asks, n answers automatic", {"A"}, "n", true, false},
        {"/ asks, N answers automatic", {"/"}, "N", true, false},
        {"an unknown choice asks, x is interactive", {"/Z"}, "x", true, true},
        {"no argument asks, Enter is interactive", {}, "\r", true, true},
        {"Y is interactive", {}, "Y", true, true},
    };
    for (const Case& c : cases) {
        LibraryDir dir;
        RunResult run = RunShelver(dir, c.Args, c.Keys);
        EXPECT_EQ(run.Code, 0) << c.What;
        EXPECT_EQ(Contains(run.Output, "Would you like Interactive mode for Shelver (Y/N)? \r\n"),
                  c.Asked)
            << c.What;
        EXPECT_EQ(Contains(run.Output, "Shelver running interactive maintainance..."),
                  c.Interactive)
            << c.What;
        // The heading alone would not show that the mode took effect, so the line for the sorting
        // must come with interactive mode and stay away without it.
        EXPECT_EQ(Contains(run.Output, "Alphabetizing book lists"), c.Interactive) << c.What;
        EXPECT_TRUE(Contains(run.Output, "Shelver Done!")) << c.What;
    }
}

TEST(ShelverRun, ErasesEveryTemporaryListFileButNotTheRepairFile)
{
    LibraryDir dir;
    dir.Write("BOOKS/TMP$SAVE.TMP", "x");
    dir.Write("BOOKS/TMP$01AF.FNS", "A.TXT\r\n");
    // On a host where file names differ by letter case, this one is found only if the match
    // ignores case.
    dir.Write("BOOKS/tmp$x.lst", "lower case on the host\r\n");
    dir.Write("BOOKS/TMPA.LST", "not a temporary file\r\n");
    dir.Write("TEXT/TMP$ADD.TMP", "a repaired text\r\n");
    dir.MakeDirs({"MARKS"});
    RunResult run = RunShelver(dir, {"/A"});
    EXPECT_EQ(run.Code, 0);
    // Six dots: three belong to the heading, and one is added for each of the three files erased
    // from BOOKS. The file in TEXT adds none.
    EXPECT_TRUE(Contains(run.Output, Square + " Finding and erasing temporary files......\r\n"))
        << run.Output;
    EXPECT_FALSE(dir.Exists("BOOKS/TMP$SAVE.TMP"));
    EXPECT_FALSE(dir.Exists("BOOKS/TMP$01AF.FNS"));
    EXPECT_FALSE(dir.Exists("BOOKS/tmp$x.lst"));
    EXPECT_TRUE(dir.Exists("BOOKS/TMPA.LST"));
    EXPECT_EQ(dir.Read("TEXT/TMP$ADD.TMP"), "a repaired text\r\n");
}

TEST(ShelverRun, ATemporaryEntryThatCannotBeErasedIsNamedAndTheRunGoesOn)
{
    LibraryDir dir;
    // A directory whose name fits the pattern cannot be erased as a file is, so the failure comes
    // without any change of permissions, and for root as well.
    dir.MakeDirs({"BOOKS/TMP$DIR"});
    RunResult run = RunShelver(dir, {"/A"});
    EXPECT_EQ(run.Code, 0);
    // The complaint starts on a line of its own after the heading's dots, and the entry still gets
    // its dot after it.
    EXPECT_TRUE(Contains(run.Output, "files...\r\nI can't erase BOOKS\\TMP$DIR !\r\n.\r\n"))
        << run.Output;
    EXPECT_TRUE(Contains(run.Output, "Shelver Done!"));
}

TEST(ShelverRun, APlainFileNamedLikeADirectoryIsAFailureWithAnErrorCode)
{
    LibraryDir dir;
    dir.Write("BOOKS", "a file, not a directory");
    RunResult run = RunShelver(dir, {"/A"});
    EXPECT_NE(run.Code, 0);
    EXPECT_TRUE(Contains(run.Output, "Runtime error")) << run.Output;
    EXPECT_FALSE(Contains(run.Output, "Shelver Done!"));
    EXPECT_EQ(dir.Read("BOOKS"), "a file, not a directory");
    EXPECT_TRUE(fs::is_directory(fs::path(dir.Path) / "MARKS"));
}

}   // namespace

namespace {

// SHELVER beside live nodes: a result file a running reader holds is left alone, the
// rest of the temporary files go; one dot for every file found either way.
TEST(EraseTemporaryFiles, LeavesTheResultFilesARunningReaderHolds)
{
    LibraryDir dir;
    dir.MakeDirs({"MARKS", "TEXT"});
    dir.Write("BOOKS/TMP$0001.LST", "Twain, Mark\r\n");
    dir.Write("BOOKS/TMP$0001.FNS", "SAWYER.TXT\r\n");
    dir.Write("BOOKS/TMP$0002.FNS", "OLD.TXT\r\n");
    dir.Write("BOOKS/TMP$SORT.LST", "x\r\n");
    // The reader's locks: an exclusive flock on each file it owns.
    std::vector<int> held;
    for (const char* name : {"BOOKS/TMP$0001.LST", "BOOKS/TMP$0001.FNS"}) {
        // A flock lasts as long as the opened file it was taken on, so the descriptors are kept in
        // `held` and stay open through the run; closing one here would let its file be erased.
        int fd = open((dir.Path + "/" + name).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        held.push_back(fd);
    }
    RunResult run = RunShelver(dir, {"/A"});
    EXPECT_EQ(run.Code, 0) << run.Output;
    // The heading's own three dots, then one for each of the four files.
    EXPECT_TRUE(Contains(run.Output,
                         "Finding and erasing temporary files" + std::string(3 + 4, '.') + "\r\n"))
        << run.Output;
    // A held file is passed over without a complaint, unlike an entry whose erasing fails.
    EXPECT_FALSE(Contains(run.Output, "I can't erase"));
    EXPECT_EQ(dir.Read("BOOKS/TMP$0001.LST"), "Twain, Mark\r\n");
    EXPECT_EQ(dir.Read("BOOKS/TMP$0001.FNS"), "SAWYER.TXT\r\n");
    EXPECT_FALSE(dir.Exists("BOOKS/TMP$0002.FNS"));
    EXPECT_FALSE(dir.Exists("BOOKS/TMP$SORT.LST"));
    for (int fd : held)
        close(fd);
    // Once the reader has ended, the next run erases them.
    ASSERT_EQ(RunShelver(dir, {"/A"}).Code, 0);
    EXPECT_FALSE(dir.Exists("BOOKS/TMP$0001.LST"));
    EXPECT_FALSE(dir.Exists("BOOKS/TMP$0001.FNS"));
}

}   // namespace
