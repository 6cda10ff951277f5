/*
 * Checks the library's names, user index, bookmark files and result-list claims against exact
 * bytes and return codes. The LibraryFiles tests run inside a scratch directory made current, so
 * the DOS paths given to the library (MARKS\3) and the host paths used to lay out and read back
 * files (MARKS/3) reach the same files. A typical test puts raw bytes down, calls the library,
 * then compares the returned code, 0 for success, and the bytes left behind. The number
 * FindOrAddUser gives is the 1-based line of the name in USERS.DAT, and the same number names that
 * caller's bookmark file.
 */
#include "library/bookmarks_file.h"
#include "library/format.h"
#include "library/lists.h"
#include "library/places.h"
#include "library/users.h"
#include "platform/machine/exitchain.h"
#include "tests/library/library_fixture.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_io.h"
#include <algorithm>
#include <set>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(LibraryNames, ResultListNamesAreFourUpperCaseHexDigits)
{
    struct Case {
        uint16_t Instance;
        const char* Name;
    } cases[] = {
        {0x0000, "TMP$0000"}, {0x1A2B, "TMP$1A2B"}, {0xFFFF, "TMP$FFFF"}, {0x00F0, "TMP$00F0"}};
    // 0x00F0 shows the padding: "TMP$00F0", not "TMP$F0". With four digits the stem has exactly
    // eight characters, the most a DOS name allows before an extension such as .FNS.
    for (const Case& c : cases) {
        EXPECT_EQ(ResultListName(c.Instance), c.Name);
        EXPECT_TRUE(IsResultList(ResultListName(c.Instance)));
    }
    EXPECT_FALSE(IsResultList("Author"));
    EXPECT_FALSE(IsResultList("TMP"));
}

TEST(LibraryNames, ListsAndTheirPartners)
{
    struct Case {
        const char* Asked;
        const char* Name;
        const char* Partner;
    } cases[] = {{"allbook", "ALLBOOK", ""},        {"Title", "Title", "Author"},
                 {"AUTHOR", "Author", "Title"},     {"subject", "Subject", "Title"},
                 {"Category", "Category", "Title"}, {"POPULAR", "Popular", "Title"}};
    // The lookup ignores case but hands back the list's own spelling, so "AUTHOR" gives "Author".
    // An empty partner means the list has none. The ASSERT stops the test before a null result is
    // dereferenced.
    for (const Case& c : cases) {
        const ListInfo* list = FindList(c.Asked);
        ASSERT_NE(list, nullptr) << c.Asked;
        EXPECT_EQ(list->Name, c.Name);
        EXPECT_EQ(list->Partner, c.Partner);
    }
    // Result lists are not in the table of fixed lists, so a caller must expect null for a name
    // that IsResultList accepts.
    EXPECT_EQ(FindList("TMP$0001"), nullptr);
    EXPECT_EQ(ListTextPath("BOOKS", "Author"), "BOOKS\\Author.LST");
    EXPECT_EQ(ListNamesPath("D:\\LIB", "TMP$00FF"), "D:\\LIB\\TMP$00FF.FNS");
    EXPECT_EQ(BookmarkFilePath("MARKS", 12), "MARKS\\12");
    EXPECT_EQ(PopularLogPath, "BOOKS\\POPULAR.LOG");
}

TEST(LibraryNames, OnlyBareFileNamesNameBooks)
{
    struct Case {
        const char* Name;
        bool Bare;
    } cases[] = {
        {"MOBYDICK.TXT", true}, {"mobydick.txt", true},   {"A", true},       {"", false},
        {"..", false},          {"..\\USERS.DAT", false}, {"../etc", false}, {"TEXT\\A.TXT", false},
        {"sub/a.txt", false},   {"C:A.TXT", false},       {"A..TXT", false},
    };
    // Refused is whatever could lead out of the book directory: either kind of slash, a drive
    // colon, or two dots in a row, even inside a name such as A..TXT. The empty name is refused as
    // well.
    for (const Case& c : cases)
        EXPECT_EQ(IsBareFileName(c.Name), c.Bare) << c.Name;
}

TEST(LibraryNames, NumberFields)
{
    EXPECT_EQ(RightAligned(7, 4), "   7");
    EXPECT_EQ(RightAligned(120, 5), "  120");
    EXPECT_EQ(RightAligned(65535, 4), "65535");   // widened, never cut
    // 70000 does not fit in 16 bits (it would come out as 4464), so this fails if the argument is
    // ever narrowed.
    EXPECT_EQ(DecimalText(70000), "70000");
}

// GoogleTest builds a new fixture object for each test. The tests rely on that to start without a
// USERS.DAT; UserIndexAppendsNewCallers, for one, expects its first caller to be number 1.
class LibraryFiles : public MachineTest {
  protected:
    ScratchDir Scratch{"library-test", ScratchDir::Enter::Yes};
};

TEST_F(LibraryFiles, UserIndexFindsTheFirstEqualLine)
{
    PutFile("USERS.DAT",
            CrLfLines({"Ann Lee", "Bob Ray", "Cy Twombly", "Dee", "Eve", "Fay", "Cy Twombly"}));
    uint32_t number = 0;
    ASSERT_EQ(FindOrAddUser(UsersFilePath, "Cy Twombly", number), 0);
    EXPECT_EQ(number, 3);
    ASSERT_EQ(FindOrAddUser(UsersFilePath, "Bob Ray", number), 0);
    EXPECT_EQ(number, 2);
    // Finding a known name must not write: the duplicate stays and no line is added.
    EXPECT_EQ(GetFile("USERS.DAT"),
              CrLfLines({"Ann Lee", "Bob Ray", "Cy Twombly", "Dee", "Eve", "Fay", "Cy Twombly"}));
}

TEST_F(LibraryFiles, UserIndexAppendsNewCallers)
{
    uint32_t number = 0;
    ASSERT_EQ(FindOrAddUser(UsersFilePath, "SysOp", number), 0);   // the file is created
    EXPECT_EQ(number, 1);
    ASSERT_EQ(FindOrAddUser(UsersFilePath, "sysop", number), 0);   // case matters
    EXPECT_EQ(number, 2);
    ASSERT_EQ(FindOrAddUser(UsersFilePath, "SysOp", number), 0);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(GetFile("USERS.DAT"), CrLfLines({"SysOp", "sysop"}));
}

// A hand-edited index whose last line lost its line end: the new caller must get a line
// of his own, not be glued onto the last caller's name (who would lose his record).
TEST_F(LibraryFiles, UserIndexWithoutAFinalLineEndKeepsEveryName)
{
    struct Case {
        const char* Name;
        std::string Before;
        std::string After;
    } cases[] = {
        {"no line end", "Ann Lee\r\nSysOp", "Ann Lee\r\nSysOp\r\nBob Ray\r\n"},
        {"CR alone ends it", "Ann Lee\r\nSysOp\r", "Ann Lee\r\nSysOp\rBob Ray\r\n"},
        {"CR LF", "Ann Lee\r\nSysOp\r\n", "Ann Lee\r\nSysOp\r\nBob Ray\r\n"},
    };
    // Each index holds two names, so the new caller is number 3 whichever way the last line ends.
    // A lone CR counts as a line end and gets no LF added to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PutFile("USERS.DAT", c.Before);
        uint32_t number = 0;
        ASSERT_EQ(FindOrAddUser(UsersFilePath, "Bob Ray", number), 0);
        EXPECT_EQ(number, 3);
        EXPECT_EQ(GetFile("USERS.DAT"), c.After);
        // Had the new name been glued on, the line would read "SysOpBob Ray"; this lookup would
        // then miss and append SysOp again as 3 instead of finding it at 2.
        ASSERT_EQ(FindOrAddUser(UsersFilePath, "SysOp", number), 0);
        EXPECT_EQ(number, 2);
    }
}

// An index that came from DOS ends at its Ctrl-Z: new callers are written there and
// numbered after the names before it, each new caller with a number of his own.
TEST_F(LibraryFiles, UserIndexEndingInACtrlZNumbersNewCallersApart)
{
    // In "\x1aGhost" the hex escape stops at the G only because G is no hex digit. A name starting
    // with A to F there would be taken into the escape, so split the literal as the last case
    // does.
    struct Case {
        const char* Name;
        std::string Before;
    } cases[] = {
        {"Ctrl-Z after the last line", "Alice\r\nBob\r\n\x1a"},
        {"Ctrl-Z after an unended line", "Alice\r\nBob\x1a"},
        {"bytes behind the Ctrl-Z", "Alice\r\nBob\r\n\x1aGhost\r\n"},
        {"a long tail behind the Ctrl-Z", "Alice\r\nBob\r\n\x1a" + std::string(20000, 'g')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PutFile("USERS.DAT", c.Before);
        uint32_t number = 0;
        ASSERT_EQ(FindOrAddUser(UsersFilePath, "Carol", number), 0);
        EXPECT_EQ(number, 3);
        ASSERT_EQ(FindOrAddUser(UsersFilePath, "Dave", number), 0);
        EXPECT_EQ(number, 4);
        ASSERT_EQ(FindOrAddUser(UsersFilePath, "Carol", number), 0);
        EXPECT_EQ(number, 3);
        // Ghost gets 5, the next free number, even where that name already stood behind the
        // Ctrl-Z: bytes after the mark are not part of the index.
        ASSERT_EQ(FindOrAddUser(UsersFilePath, "Ghost", number), 0);
        EXPECT_EQ(number, 5);
        // The three new lines take 20 bytes, far fewer than the tail of 20000, so overwriting from
        // the Ctrl-Z on is not enough; the old tail must be cut off too.
        EXPECT_EQ(GetFile("USERS.DAT"), CrLfLines({"Alice", "Bob", "Carol", "Dave", "Ghost"}));
    }
}

// A new caller whose line the disk has no room for (here the file size limit, SIGXFSZ
// ignored) is not half-written: the next new caller gets the number after the last
// whole name, not a line glued to the torn one.
TEST_F(LibraryFiles, ANewCallerWithoutRoomOnTheDiskLeavesNoPartOfHisName)
{
    PutFile("USERS.DAT", "Alice\r\n");
    // The size limit and the ignored signal belong to a process, so a child takes them on and the
    // test process can still write freely afterwards.
    pid_t pid = fork();
    if (pid == 0) {
        // By default SIGXFSZ kills the process. Ignored, it lets the write fail with an error that
        // the library can report.
        signal(SIGXFSZ, SIG_IGN);
        // "Alice" and its line end take 7 bytes and the new line needs 11, so under a limit of 10
        // only 3 bytes would fit. That is what makes a torn "Bra" possible.
        const rlimit cap{10, 10};
        uint32_t ignored = 0;
        // _exit skips the destructors and exit handlers the child inherited from the test process.
        // The status carries the library's error code, with 255 kept for a limit that could not be
        // set.
        _exit(setrlimit(RLIMIT_FSIZE, &cap) == 0
                  ? FindOrAddUser(UsersFilePath, "Brand New", ignored)
                  : 255);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), DosDiskWriteError);
    EXPECT_EQ(GetFile("USERS.DAT"), "Alice\r\n");
    uint32_t number = 0;
    ASSERT_EQ(FindOrAddUser(UsersFilePath, "Carol", number), 0);
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(GetFile("USERS.DAT"), "Alice\r\nCarol\r\n");
}

// Numbers are 32-bit: the 65,536th caller is not user 0 (whose marks are never saved)
// and the next one does not share user 1's bookmark file.
TEST_F(LibraryFiles, UserNumbersGoPast65535)
{
    std::string index;
    for (int i = 1; i <= 65535; ++i)
        index += "Caller " + std::to_string(i) + "\r\n";
    PutFile("USERS.DAT", index);
    uint32_t number = 0;
    ASSERT_EQ(FindOrAddUser(UsersFilePath, "Newcomer", number), 0);
    EXPECT_EQ(number, 65536u);
    ASSERT_EQ(FindOrAddUser(UsersFilePath, "Next one", number), 0);
    EXPECT_EQ(number, 65537u);
    EXPECT_EQ(BookmarkFilePath("MARKS", number), "MARKS\\65537");

    std::filesystem::create_directories("MARKS");
    MarkRecord slots[MarkFileSlots] = {{"A.TXT", 7}, {}, {}, {}};
    // Cut to 16 bits, 65537 would be 1 and the marks would land in MARKS/1, which is why that file
    // is looked for below.
    ASSERT_EQ(WriteMarkFile("MARKS", 65537, slots, "TMP$0001.MRK"), 0);
    // Unused slots are written too, as an empty name and a 0, so the file has eight lines and a
    // slot's place in it never shifts.
    EXPECT_EQ(GetFile("MARKS/65537"), CrLfLines({"A.TXT", "7", "", "0", "", "0", "", "0"}));
    EXPECT_FALSE(HostFileExists("MARKS/1"));
    ASSERT_EQ(EraseMarkFile("MARKS", 65537), 0);
    EXPECT_FALSE(HostFileExists("MARKS/65537"));
}

// One caller on two nodes: what the other session saved meanwhile stays, and this
// session's own changes are written over it.
TEST(MarkSlots, ASaveKeepsWhatAnotherSessionSavedMeanwhile)
{
    using Slots = std::vector<MarkRecord>;
    // A three-way merge: Loaded against Mine shows what this session changed, and only those
    // changes go onto OnDisk. In the third case slot 2 was free when loaded, Mine put M there and
    // the disk now has B, so M moves to slot 3. When both marked A, mine replaces the disk's A in
    // slot 2 instead of adding a second A. Each table needs MarkFileSlots entries, as the copy
    // loop indexes them all.
    struct Case {
        const char* Name;
        Slots Loaded;   // the file when this session read it
        Slots Mine;     // this session's table at its end
        Slots OnDisk;   // the file now
        Slots Merged;
    } cases[] = {
        {"nothing changed here: the other's marks stay",
         {{"A", 1}, {}, {}, {}},
         {{"A", 1}, {}, {}, {}},
         {{"A", 1}, {"B", 2}, {}, {}},
         {{"A", 1}, {"B", 2}, {}, {}}},
        {"different slots changed",
         {{"A", 1}, {}, {}, {}},
         {{"A", 9}, {}, {}, {}},
         {{"A", 1}, {}, {"C", 3}, {}},
         {{"A", 9}, {}, {"C", 3}, {}}},
        {"both took the first free slot: mine goes to the next free one",
         {{"A", 1}, {}, {}, {}},
         {{"A", 1}, {"M", 5}, {}, {}},
         {{"A", 1}, {"B", 2}, {}, {}},
         {{"A", 1}, {"B", 2}, {"M", 5}, {}}},
        {"both marked the same book: mine is the later line",
         {{}, {}, {}, {}},
         {{"A", 7}, {}, {}, {}},
         {{"B", 1}, {"A", 3}, {}, {}},
         {{"B", 1}, {"A", 7}, {}, {}}},
        {"my erase of a slot the other one refilled keeps his book",
         {{"A", 1}, {}, {}, {}},
         {{}, {}, {}, {}},
         {{"B", 2}, {}, {}, {}},
         {{"B", 2}, {}, {}, {}}},
        {"my erase of a slot he left alone",
         {{"A", 1}, {"B", 2}, {}, {}},
         {{"A", 1}, {}, {}, {}},
         {{"A", 1}, {"B", 2}, {"C", 3}, {}},
         {{"A", 1}, {}, {"C", 3}, {}}},
        {"no free slot left: mine takes its slot over",
         {{"A", 1}, {}, {}, {}},
         {{"A", 1}, {"M", 5}, {}, {}},
         {{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}},
         {{"A", 1}, {"M", 5}, {"C", 3}, {"D", 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MarkRecord loaded[MarkFileSlots];
        MarkRecord mine[MarkFileSlots];
        MarkRecord disk[MarkFileSlots];
        for (int i = 0; i < MarkFileSlots; ++i) {
            loaded[i] = c.Loaded[size_t(i)];
            mine[i] = c.Mine[size_t(i)];
            disk[i] = c.OnDisk[size_t(i)];
        }
        // The third array is both input and output: it goes in as the file's present state and
        // comes out merged.
        MergeMarkSlots(loaded, mine, disk);
        for (int i = 0; i < MarkFileSlots; ++i) {
            EXPECT_EQ(disk[i].FileName, c.Merged[size_t(i)].FileName) << "slot " << i + 1;
            EXPECT_EQ(disk[i].Line, c.Merged[size_t(i)].Line) << "slot " << i + 1;
        }
    }
}

// Two readers whose numbers clash (the same node number, or process ids alike in their
// low 16 bits): the second takes the next number nobody holds.
TEST_F(LibraryFiles, AResultListHeldByAnotherReaderIsNotClaimed)
{
    std::filesystem::create_directories("BOOKS");
    struct Case {
        const char* Name;
        std::vector<uint16_t> Held;
        uint16_t First;
        uint16_t Claimed;
    } cases[] = {
        {"free", {}, 7, 7},
        {"held", {7}, 7, 8},
        {"two held", {7, 8}, 7, 9},
        {"the numbers wrap", {0xFFFF}, 0xFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The other readers are lock objects in this same process, so the test counts on two
        // FileLock objects conflicting with each other even without a second process.
        std::vector<FileLock> others(c.Held.size());
        for (size_t i = 0; i < c.Held.size(); ++i)
            ASSERT_EQ(
                TryLockFileExclusive(others[i], ListNamesPath("BOOKS", ResultListName(c.Held[i]))),
                0);
        FileLock claim;
        uint16_t instance = 0;
        // The search starts at First and goes up by one past each held number: with 7 and 8 held
        // it settles on 9, and after 0xFFFF it goes on at 0.
        ASSERT_EQ(ClaimResultList(claim, "BOOKS", c.First, instance), 0);
        EXPECT_EQ(instance, c.Claimed);
        // Held now: nobody else gets it, and SHELVER's try sees it held.
        FileLock probe;
        EXPECT_EQ(TryLockFileExclusive(probe, ListNamesPath("BOOKS", ResultListName(instance))),
                  DosLockViolation);
        UnlockFile(claim);
        EXPECT_EQ(TryLockFileExclusive(probe, ListNamesPath("BOOKS", ResultListName(instance))), 0);
        // Every lock is let go before the next case, which takes some of the same numbers again
        // and would otherwise fail to get them.
        UnlockFile(probe);
        for (FileLock& other : others)
            UnlockFile(other);
    }
}

TEST_F(LibraryFiles, ConcurrentNewCallersGetDistinctNumbers)
{
    constexpr int Nodes = 16;
    constexpr int CallersEach = 8;
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    EXPECT_TRUE(RunAtOnceInChildren(Nodes, [&](int node) {
        bool ok = true;
        for (int i = 0; i < CallersEach; ++i) {
            uint32_t number = 0;
            std::string name = "Caller " + std::to_string(node) + "/" + std::to_string(i);
            // A failed call is reported as 0, a number no caller can have, so it shows up below as
            // a smallest number other than 1.
            uint32_t report = FindOrAddUser(UsersFilePath, name, number) == 0 ? number : 0;
            // Writes this small go into a pipe in one piece, so reports from different children
            // cannot mix. All of them, 16 * 8 * 4 = 512 bytes, wait in the pipe's buffer until the
            // parent reads.
            ok = ok && write(results[1], &report, sizeof report) == sizeof report;
        }
        return ok ? 0 : 1;
    }));
    // The parent's own write end must be closed first, or the read loop would never see the end of
    // the pipe and would hang.
    close(results[1]);
    std::set<uint32_t> numbers;
    uint32_t number = 0;
    while (read(results[0], &number, sizeof number) == sizeof number)
        numbers.insert(number);
    close(results[0]);
    // 128 different numbers with 1 the smallest and 128 the largest leave no gap and no duplicate.
    EXPECT_EQ(numbers.size(), size_t(Nodes * CallersEach));
    EXPECT_EQ(*numbers.begin(), 1u);
    EXPECT_EQ(*numbers.rbegin(), uint32_t(Nodes * CallersEach));
    std::string index = GetFile("USERS.DAT");
    EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), Nodes * CallersEach);
}

TEST_F(LibraryFiles, MarkFilesLoadTheSlotsThereAre)
{
    struct Case {
        const char* What;
        std::string Bytes;
        int Slots;
        const char* SecondName;
        uint32_t SecondLine;
    } cases[] = {
        {"eight lines", CrLfLines({"A.TXT", "25", "B.TXT", "120", "", "0", "D.TXT", "7"}), 4,
         "B.TXT", 120},
        {"two slots", CrLfLines({"A.TXT", "25", "B.TXT", "70000"}), 2, "B.TXT", 70000},
        {"no line end at the end", "A.TXT\r\n25\r\nB.TXT\r\n9", 2, "B.TXT", 9},
        {"long name cut to 12", CrLfLines({"A.TXT", "1", "ABCDEFGHIJKLMNOP", "3"}), 2,
         "ABCDEFGHIJKL", 3},
        {"empty", "", 0, "", 0},
    };
    for (const Case& c : cases) {
        PutFile("MARKS/3", c.Bytes);
        // A fresh array for each case, so a slot the file does not reach shows its empty default
        // and not the previous case's marks.
        MarkRecord slots[MarkFileSlots];
        MarkFileResult result = ReadMarkFile("MARKS\\3", slots);
        EXPECT_TRUE(result.Opened) << c.What;
        EXPECT_EQ(result.Error, 0) << c.What;
        EXPECT_EQ(result.SlotsRead, c.Slots) << c.What;
        EXPECT_EQ(slots[1].FileName, c.SecondName) << c.What;
        EXPECT_EQ(slots[1].Line, c.SecondLine) << c.What;
        EXPECT_TRUE(slots[3].FileName.empty() || c.Slots == 4) << c.What;
    }
    MarkRecord slots[MarkFileSlots];
    // A missing file is told apart from an empty one: the empty file opens with 0 slots read, this
    // one does not open.
    EXPECT_FALSE(ReadMarkFile("MARKS\\4", slots).Opened);
}

TEST_F(LibraryFiles, AMarkFileWithABadNumberIsAFileError)
{
    PutFile("MARKS/3", CrLfLines({"A.TXT", "twelve"}));
    MarkRecord slots[MarkFileSlots];
    // ReadMarkFile only returns the error; it is RunError that ends the program with it, and
    // RunUntilHalt hands that exit code back.
    int code = RunUntilHalt([&] {
        MarkFileResult result = ReadMarkFile("MARKS\\3", slots);
        if (result.Error != 0)
            RunError(result.Error);
    });
    EXPECT_EQ(code, DosInvalidNumber);
}

TEST_F(LibraryFiles, MarkFilesAreWrittenWholeAndReplaced)
{
    PutFile("MARKS/12", "old contents\r\n");
    MarkRecord slots[MarkFileSlots];
    // Slot 2 is left unused between two marks, to show that the gap is written out and EMMA.TXT
    // comes back in slot 3, not moved up.
    slots[0] = {"MOBYDICK.TXT", 70000};
    slots[2] = {"EMMA.TXT", 25};
    ASSERT_EQ(WriteMarkFile("MARKS", 12, slots, "TMP$0001.MRK"), 0);
    EXPECT_EQ(GetFile("MARKS/12"),
              CrLfLines({"MOBYDICK.TXT", "70000", "", "0", "EMMA.TXT", "25", "", "0"}));
    // The temporary name must be gone after a successful write, leaving just the finished file
    // under the user's number.
    EXPECT_FALSE(HostFileExists("MARKS/TMP$0001.MRK"));

    MarkRecord back[MarkFileSlots];
    MarkFileResult result = ReadMarkFile("MARKS\\12", back);
    EXPECT_EQ(result.SlotsRead, 4);
    EXPECT_EQ(back[0].Line, 70000u);
    EXPECT_EQ(back[2].FileName, "EMMA.TXT");

    ASSERT_EQ(EraseMarkFile("MARKS", 12), 0);
    EXPECT_FALSE(HostFileExists("MARKS/12"));
    EXPECT_EQ(EraseMarkFile("MARKS", 12), 0);   // nothing there: nothing to do
}

TEST_F(LibraryFiles, AFailedMarkFileWriteLeavesTheOldFile)
{
    // The new marks go to the temporary file first, so a failure there comes before the old file
    // is touched.
    PutFile("MARKS/12", "kept\r\n");
    MarkRecord slots[MarkFileSlots];
    slots[0] = {"A.TXT", 5};
    // The temporary file cannot be created inside a directory that is not there.
    EXPECT_NE(WriteMarkFile("MARKS", 12, slots, "NODIR\\TMP$0001.MRK"), 0);
    EXPECT_EQ(GetFile("MARKS/12"), "kept\r\n");
}
