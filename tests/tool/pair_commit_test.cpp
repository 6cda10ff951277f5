// A list's two files replaced or appended to as a pair: a process that dies at any step
// of the commit leaves, for the next run of either program, both old files or both new
// ones.
#include <sys/file.h>
#include <functional>
#include "library/list_commit.h"
#include "library/lists.h"
#include "library/text.h"
#include "tests/tool/tool_support.h"

using namespace tooltest;

namespace {

const std::string OldTexts = "b\r\nA\r\nc\r\n";
const std::string OldNames = "B.TXT\r\nA.TXT\r\nC.TXT\r\n";
const std::string NewTexts = "A\r\nb\r\nc\r\n";
const std::string NewNames = "A.TXT\r\nB.TXT\r\nC.TXT\r\n";

// The Title pair as it stands, and new files for it written and closed beside it.
void PrepareCommit(const LibraryDir& dir)
{
    dir.MakeDirs({"MARKS", "TEXT"});
    dir.WriteList("TITLE", OldTexts, OldNames);
    dir.Write("BOOKS/TMP$SORT.LST", NewTexts);
    dir.Write("BOOKS/TMP$SORT.FNS", NewNames);
}

// Intake's append of one entry to the same pair.
const std::string AppendedTexts = OldTexts + "D\r\n";
const std::string AppendedNames = OldNames + "D.TXT\r\n";

enum class Change { Replace, Append };

CommitStep DieAt = CommitStep::RecordWritten;

void DieHere(CommitStep step)
{
    if (step == DieAt)
        _exit(9);
}

// Runs `body` in a child process in `dir`; gives its exit code (128 + n for signal n).
int InChild(const LibraryDir& dir, const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.Path.c_str()) != 0)
            _exit(127);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The commit, ended at `step` (or not at all).
int CommitInChild(const LibraryDir& dir, const CommitStep* step, Change change = Change::Replace)
{
    return InChild(dir, [&] {
        if (step != nullptr) {
            DieAt = *step;
            CommitStepSeam = DieHere;
        }
        if (change == Change::Append)
            return AppendListEntry("BOOKS", "Title", "D", "D.TXT");
        return CommitListPair("BOOKS", "Title", "TMP$SORT.LST", "TMP$SORT.FNS");
    });
}

// What the reader does before it reads a list: take the hold (completing a dead commit).
int ReaderHoldInChild(const LibraryDir& dir)
{
    return InChild(dir, [] {
        FileLock hold;
        int status = HoldLists(hold, "BOOKS");
        ReleaseLists(hold);
        return status;
    });
}

enum class Next { Shelver, Editor, Reader };

TEST(PairCommit, AKillAtEveryStepLeavesBothOldOrBothNew)
{
    // A replacement is decided once its record is written (its new files are whole on
    // disk); an append only once its record is gone.
    struct Case {
        const char* Name;
        Change What;
        bool Commits;   // false: the process dies before the commit starts
        CommitStep Step;
        bool New;   // the pair the next run must see
    } cases[] = {
        {"new files written, no record yet", Change::Replace, false, CommitStep::RecordWritten,
         false},
        {"record written", Change::Replace, true, CommitStep::RecordWritten, true},
        {"between the two renames", Change::Replace, true, CommitStep::FirstFileChanged, true},
        {"both renamed, record still there", Change::Replace, true, CommitStep::BothFilesChanged,
         true},
        {"record erased", Change::Replace, true, CommitStep::RecordErased, true},
        {"append: record written", Change::Append, true, CommitStep::RecordWritten, false},
        {"append: between the two appends", Change::Append, true, CommitStep::FirstFileChanged,
         false},
        {"append: both appended, record still there", Change::Append, true,
         CommitStep::BothFilesChanged, false},
        {"append: record erased", Change::Append, true, CommitStep::RecordErased, true},
    };
    for (const Case& c : cases) {
        for (Next next : {Next::Shelver, Next::Editor, Next::Reader}) {
            SCOPED_TRACE(std::string(c.Name) + (next == Next::Shelver  ? ", SHELVER"
                                                : next == Next::Editor ? ", SHELVER /E"
                                                                       : ", LECTERN"));
            LibraryDir dir;
            PrepareCommit(dir);
            if (c.Commits) {
                ASSERT_EQ(CommitInChild(dir, &c.Step, c.What), 9);
            }
            if (next == Next::Reader) {
                ASSERT_EQ(ReaderHoldInChild(dir), 0);
            } else if (next == Next::Editor) {
                // The editor runs before the erasing of temporary files, so the commit is
                // completed before it starts; left at once, the run that follows sorts
                // nothing (ALLBOOK is empty) and the pair is the completed one.
                RunResult run = RunShelver(dir, {"/E"}, "x\r");
                ASSERT_EQ(run.Code, 0) << run.Output;
            } else {
                RunResult run = RunShelver(dir, {"/A"});
                ASSERT_EQ(run.Code, 0) << run.Output;
            }
            const bool append = c.What == Change::Append;
            EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), !c.New   ? OldTexts
                                                   : append ? AppendedTexts
                                                            : NewTexts);
            EXPECT_EQ(dir.Read("BOOKS/TITLE.FNS"), !c.New   ? OldNames
                                                   : append ? AppendedNames
                                                            : NewNames);
            EXPECT_FALSE(dir.Exists("BOOKS/TMP$PAIR.CMT"));
            if (next != Next::Reader) {   // what was not committed is erased
                EXPECT_FALSE(dir.Exists("BOOKS/TMP$SORT.LST"));
                EXPECT_FALSE(dir.Exists("BOOKS/TMP$SORT.FNS"));
            }
        }
    }
}

TEST(PairCommit, ACommitReplacesBothAndLeavesNothingBehind)
{
    LibraryDir dir;
    PrepareCommit(dir);
    ASSERT_EQ(CommitInChild(dir, nullptr), 0);
    EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), NewTexts);
    EXPECT_EQ(dir.Read("BOOKS/TITLE.FNS"), NewNames);
    for (const char* gone :
         {"BOOKS/TMP$SORT.LST", "BOOKS/TMP$SORT.FNS", "BOOKS/TMP$PAIR.CMT", "BOOKS/TMP$PAIR.NEW"})
        EXPECT_FALSE(dir.Exists(gone)) << gone;
}

// A record that names files outside the temporary ones, or offsets no append left
// (damaged, or not ours), changes nothing: the lists stay, and the record goes.
TEST(PairCommit, ARecordNamingOtherFilesIsNotCarriedOut)
{
    struct Case {
        const char* Name;
        std::string Record;
    } cases[] = {
        {"a list file as the new file", "Title\r\nAUTHOR.LST\r\nTMP$SORT.FNS\r\n"},
        {"a path", "Title\r\nTMP$SORT.LST\r\n..\\TMP$X\r\n"},
        {"no such list", "Nowhere\r\nTMP$SORT.LST\r\nTMP$SORT.FNS\r\n"},
        {"cut short", "Title\r\n"},
        // Temporary names that are no new list file: a rename would put the record, its
        // draft, or the .LST just renamed in place of the .FNS.
        {"the record itself as the new names", "Title\r\nTMP$SORT.LST\r\nTMP$PAIR.CMT\r\n"},
        {"the record's draft as the new texts", "Title\r\nTMP$PAIR.NEW\r\nTMP$SORT.FNS\r\n"},
        {"one file for both", "Title\r\nTMP$SORT.LST\r\nTMP$SORT.LST\r\n"},
        // An append's offsets that would cut one file's entry and not the other's, or
        // more than the one line an append adds.
        {"an append cutting the texts alone", "Title\r\n@3\r\n@21\r\n"},
        {"an append cutting whole lists", "Title\r\n@0\r\n@0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LibraryDir dir;
        PrepareCommit(dir);
        dir.WriteList("AUTHOR", "x\r\n", "X.TXT\r\n");
        dir.Write("BOOKS/TMP$PAIR.CMT", c.Record);
        ASSERT_EQ(ReaderHoldInChild(dir), 0);
        EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), OldTexts);
        EXPECT_EQ(dir.Read("BOOKS/TITLE.FNS"), OldNames);
        EXPECT_EQ(dir.Read("BOOKS/AUTHOR.LST"), "x\r\n");
        EXPECT_FALSE(dir.Exists("BOOKS/TMP$PAIR.CMT"));
    }
}

// A commit whose new file is not there is refused, and a record found later whose
// files say no commit could have left them renames nothing: the pair stays as it was.
TEST(PairCommit, AMissingNewFileIsAnErrorNeverACommitDone)
{
    for (const char* missing : {"BOOKS/TMP$SORT.LST", "BOOKS/TMP$SORT.FNS"}) {
        SCOPED_TRACE(missing);
        LibraryDir dir;
        PrepareCommit(dir);
        fs::remove(fs::path(dir.Path) / missing);
        EXPECT_EQ(CommitInChild(dir, nullptr), 2);
        EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), OldTexts);
        EXPECT_EQ(dir.Read("BOOKS/TITLE.FNS"), OldNames);
        EXPECT_FALSE(dir.Exists("BOOKS/TMP$PAIR.CMT"));
    }
    // A dead commit's record with its new .LST there and its new .FNS gone (a commit
    // renames the .LST first, so this was erased by someone else).
    LibraryDir dir;
    PrepareCommit(dir);
    fs::remove(fs::path(dir.Path) / "BOOKS/TMP$SORT.FNS");
    dir.Write("BOOKS/TMP$PAIR.CMT", "Title\r\nTMP$SORT.LST\r\nTMP$SORT.FNS\r\n");
    ASSERT_EQ(ReaderHoldInChild(dir), 0);
    EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), OldTexts);
    EXPECT_EQ(dir.Read("BOOKS/TITLE.FNS"), OldNames);
    EXPECT_FALSE(dir.Exists("BOOKS/TMP$PAIR.CMT"));
}

// An append's record whose tail is damaged still undoes the append it names: the name
// appended without its entry goes.
TEST(PairCommit, AnAppendRecordWithADamagedTailIsStillUndone)
{
    LibraryDir dir;
    PrepareCommit(dir);
    dir.Write("BOOKS/TITLE.FNS", OldNames + "D.TXT\r\n");
    dir.Write("BOOKS/TMP$PAIR.CMT", "Title\r\n@" + std::to_string(OldTexts.size()) + "\r\n@" +
                                        std::to_string(OldNames.size()) + "\r\n\xff\xff\r\n");
    ASSERT_EQ(ReaderHoldInChild(dir), 0);
    EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), OldTexts);
    EXPECT_EQ(dir.Read("BOOKS/TITLE.FNS"), OldNames);
    EXPECT_FALSE(dir.Exists("BOOKS/TMP$PAIR.CMT"));
}

// True once /proc/locks shows process `pid` waiting for a lock.
bool WaitsForALock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string self = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos && line.find(self) != std::string::npos)
            return true;
    }
    return false;
}

TEST(PairCommit, NoCommitRunsWhileAReaderHoldsTheLists)
{
    LibraryDir dir;
    PrepareCommit(dir);
    const fs::path previous = fs::current_path();
    fs::current_path(dir.Path);
    FileLock hold;
    const int held = HoldLists(hold, "BOOKS");
    fs::current_path(previous);
    ASSERT_EQ(held, 0);

    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.Path.c_str()) != 0)
            _exit(127);
        _exit(CommitListPair("BOOKS", "Title", "TMP$SORT.LST", "TMP$SORT.FNS"));
    }
    // The commit waits in the kernel; until it is seen waiting, the test cannot tell it
    // from one that has not started yet. A generous bound, for a loaded machine.
    bool waiting = false;
    for (int i = 0; i < 6000 && !waiting; ++i) {
        waiting = WaitsForALock(pid);
        if (!waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting);
    EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), OldTexts);
    EXPECT_EQ(dir.Read("BOOKS/TITLE.FNS"), OldNames);
    ReleaseLists(hold);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), NewTexts);
    EXPECT_EQ(dir.Read("BOOKS/TITLE.FNS"), NewNames);
}

}   // namespace

namespace {

int HookCalls = 0;
int DieAtCall = 0;

void DieAtTheNthStep(CommitStep)
{
    if (++HookCalls == DieAtCall)
        _exit(9);
}

}   // namespace

// A book entering all five lists is one commit: a process killed after any step of it
// (the record, each of the ten appends, the record's erasing) leaves the next run of
// either program all five lists as they were, or all five with the book.
TEST(PairCommit, ABookEntersEveryListOrNoneWhereverTheAppendDies)
{
    const char* const lists[] = {"ALLBOOK", "Title", "Author", "Subject", "Category"};
    const std::string entries[] = {"desc", "title", "author", "subject", "category"};
    constexpr int Steps = 1 + 10 + 1;
    for (int die = 1; die <= Steps; ++die) {
        for (Next next : {Next::Shelver, Next::Reader}) {
            SCOPED_TRACE(testing::Message() << "killed after step " << die
                                            << (next == Next::Shelver ? ", SHELVER" : ", LECTERN"));
            LibraryDir dir;
            dir.MakeDirs({"MARKS", "TEXT"});
            for (const char* list : lists)
                dir.WriteList(UpperCase(list), "Old\r\n", "OLD.TXT\r\n");
            const int code = InChild(dir, [&] {
                HookCalls = 0;
                DieAtCall = die;
                CommitStepSeam = DieAtTheNthStep;
                std::vector<ListEntry> appends;
                for (int k = 0; k < 5; ++k)
                    appends.push_back({lists[k], entries[k], "NEW.TXT"});
                return AppendListEntries("BOOKS", appends);
            });
            ASSERT_EQ(code, 9);
            if (next == Next::Reader) {
                ASSERT_EQ(ReaderHoldInChild(dir), 0);
            } else {
                RunResult run = RunShelver(dir, {"/A"});
                ASSERT_EQ(run.Code, 0) << run.Output;
            }
            const bool added = die == Steps;   // only once the record is gone
            for (int k = 0; k < 5; ++k) {
                const std::string base = "BOOKS/" + UpperCase(lists[k]);
                EXPECT_EQ(dir.Read(base + ".LST"),
                          added ? "Old\r\n" + entries[k] + "\r\n" : "Old\r\n")
                    << lists[k];
                EXPECT_EQ(dir.Read(base + ".FNS"), added ? "OLD.TXT\r\nNEW.TXT\r\n" : "OLD.TXT\r\n")
                    << lists[k];
            }
            EXPECT_FALSE(dir.Exists("BOOKS/TMP$PAIR.CMT"));
        }
    }
}
