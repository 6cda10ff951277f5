// One maintenance run at a time: a run that finds another one at work on the library
// waits for it (a sysop's run as long as it takes, an automatic one within its bound),
// and no run erases or commits another run's half-done files.
#include <map>
#include "tests/reader/door_run.h"
#include "tests/tool/tool_support.h"

using namespace tooltest;

namespace {

const char* const Lists[] = {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"};

// Two books in every list, out of order, so that an interactive run sorts each list;
// NEWBOOK.TXT waits in TEXT to be taken in.
void TwoBooksAndANewOne(const LibraryDir& dir)
{
    dir.MakeDirs({"MARKS", "TEXT"});
    for (const char* list : Lists) {
        const std::string name(list);
        dir.WriteList(name, "zz " + name + "\r\naa " + name + "\r\n", "B.TXT\r\nA.TXT\r\n");
    }
    dir.Write("TEXT/A.TXT", "Book A.\r\n");
    dir.Write("TEXT/B.TXT", "Book B.\r\n");
    dir.Write("TEXT/NEWBOOK.TXT", "The new book.\r\n");
}

// What a list's entry for each book says, as the library and the answers below make them.
std::string EntryOf(const std::string& list, const std::string& book)
{
    if (book == "A.TXT")
        return "aa " + list;
    if (book == "B.TXT")
        return "zz " + list;
    return "mm " + list;
}

// Every line of each list's .LST belongs to the book on the same line of its .FNS.
void ExpectPairsWhole(const LibraryDir& dir, size_t books)
{
    for (const char* list : Lists) {
        SCOPED_TRACE(list);
        const std::vector<std::string> texts =
            Lines(dir.Read(std::string("BOOKS/") + list + ".LST"));
        const std::vector<std::string> names =
            Lines(dir.Read(std::string("BOOKS/") + list + ".FNS"));
        ASSERT_EQ(names.size(), books);
        ASSERT_EQ(texts.size(), books);
        for (size_t i = 0; i < books; ++i)
            EXPECT_EQ(texts[i], EntryOf(list, names[i])) << "line " << i + 1;
    }
}

std::unique_ptr<DoorRun> StartShelver(const LibraryDir& dir, const std::string& argument,
                                      const std::string& runWait = "")
{
    return std::make_unique<DoorRun>(
        SHELVER_BIN, dir.Path, std::vector<std::string>{argument},
        std::map<std::string, std::string>{
            {"LECTERN_CONSOLE", "stream"}, {"LECTERN_LIBRARY", ""}, {"LECTERN_RUN_WAIT", runWait}});
}

const std::string FirstQuestion = "Please enter NEWBOOK.TXT's entry for the ALLBOOK list";
const std::string Waiting =
    "Another Shelver run is maintaining this library: waiting for it to end...";

// The five answers for NEWBOOK.TXT, one list after another.
void AnswerIntake(DoorRun& run)
{
    for (const char* list : Lists)
        run.SendConsole(EntryOf(list, "NEWBOOK.TXT") + "\r");
}

// A sysop's interactive run sits at intake's first question: a second run (another
// sysop's, or cron's) waits until it is done, then runs on the finished lists.
TEST(RunLock, ASecondRunWaitsUntilTheFirstHasEnded)
{
    for (const char* second : {"/A", "/I"}) {
        SCOPED_TRACE(second);
        LibraryDir dir;
        TwoBooksAndANewOne(dir);
        std::unique_ptr<DoorRun> first = StartShelver(dir, "/I");
        ASSERT_TRUE(first->WaitConsole(FirstQuestion)) << first->ConsoleSeen;
        std::unique_ptr<DoorRun> other = StartShelver(dir, second);
        ASSERT_TRUE(other->WaitConsole(Waiting)) << other->ConsoleSeen;
        EXPECT_FALSE(Contains(other->ConsoleSeen, "Finding and erasing"));

        AnswerIntake(*first);
        EXPECT_EQ(first->Finish(), 0) << first->ConsoleSeen;
        EXPECT_EQ(other->Finish(), 0) << other->ConsoleSeen;
        EXPECT_TRUE(Contains(other->ConsoleSeen, "Shelver Done!"));
        ExpectPairsWhole(dir, 3);
        EXPECT_EQ(Lines(dir.Read("BOOKS/TITLE.FNS")),
                  (std::vector<std::string>{"A.TXT", "NEWBOOK.TXT", "B.TXT"}));
    }
}

// An automatic run gives up after LECTERN_RUN_WAIT seconds with exit code 75, having
// touched nothing; the run it waited for goes on undisturbed, also when the sysop
// paused it (SIGSTOP) in the middle.
TEST(RunLock, AnAutomaticRunGivesUpAfterItsBound)
{
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "first run stopped" : "first run at its question");
        LibraryDir dir;
        TwoBooksAndANewOne(dir);
        std::unique_ptr<DoorRun> first = StartShelver(dir, "/I");
        ASSERT_TRUE(first->WaitConsole(FirstQuestion)) << first->ConsoleSeen;
        if (paused)
            kill(first->Pid, SIGSTOP);
        dir.Write("BOOKS/TMP$SORT.FNS", "the first run's own\r\n");
        const std::string before = dir.Read("BOOKS/TITLE.FNS");

        std::unique_ptr<DoorRun> automatic = StartShelver(dir, "/A", "1");
        EXPECT_EQ(automatic->Finish(), 75) << automatic->ConsoleSeen;
        EXPECT_TRUE(Contains(automatic->ConsoleSeen, Waiting));
        EXPECT_TRUE(Contains(automatic->ConsoleSeen,
                             "Shelver gave up after waiting 1 second: the other run still "
                             "holds the library."))
            << automatic->ConsoleSeen;
        EXPECT_FALSE(Contains(automatic->ConsoleSeen, "Shelver Done!"));
        EXPECT_EQ(dir.Read("BOOKS/TMP$SORT.FNS"), "the first run's own\r\n");
        EXPECT_EQ(dir.Read("BOOKS/TITLE.FNS"), before);

        if (paused)
            kill(first->Pid, SIGCONT);
        fs::remove(fs::path(dir.Path) / "BOOKS/TMP$SORT.FNS");
        AnswerIntake(*first);
        EXPECT_EQ(first->Finish(), 0) << first->ConsoleSeen;
        ExpectPairsWhole(dir, 3);
    }
}

TEST(RunLock, ABadWaitSettingIsRefused)
{
    LibraryDir dir;
    std::unique_ptr<DoorRun> run = StartShelver(dir, "/A", "soon");
    EXPECT_EQ(run->Finish(), 1);
    EXPECT_TRUE(Contains(run->ErrorSeen, "LECTERN_RUN_WAIT must be a number of seconds"))
        << run->ErrorSeen;
    EXPECT_FALSE(dir.Exists("BOOKS"));
}

}   // namespace
