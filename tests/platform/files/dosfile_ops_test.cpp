// File-system operations: rename and replace, erase, make directory, appends from many
// processes at once, and the exclusive lock.
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"
#include "tests/platform/files/dos_scratch.h"
#include "tests/support/process_io.h"

// The names are laid down in mixed case on purpose. The tests then ask for them in other
// spellings, which shows that lookup ignores case, while GetFile and HostExists take the exact
// host spelling and show what really lies on disk.
class FileSystem : public ScratchTest {
  protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        ASSERT_EQ(mkdir("Books", 0777), 0);
        PutFile("Books/Old.lst", "old");
        PutFile("Books/NEW.TMP", "new");
    }
};

TEST_F(FileSystem, RenameRefusesAnExistingTargetReplaceDoesNot)
{
    // The target is found although its case differs from the file on disk. Both contents are read
    // back afterwards because a refusal must leave source and target untouched.
    EXPECT_EQ(RenameFile("books\\new.tmp", "BOOKS\\OLD.LST"), DosAccessDenied);
    EXPECT_EQ(GetFile("Books/Old.lst"), "old");
    EXPECT_EQ(GetFile("Books/NEW.TMP"), "new");

    EXPECT_EQ(ReplaceFile("books\\new.tmp", "BOOKS\\OLD.LST"), 0);
    EXPECT_EQ(GetFile("Books/Old.lst"), "new");   // the existing spelling stays
    EXPECT_FALSE(HostExists("Books/NEW.TMP"));

    // With no file of that name there yet, the new name is stored in upper case, but the directory
    // keeps its spelling Books.
    EXPECT_EQ(RenameFile("books\\old.lst", "books\\moved.lst"), 0);
    EXPECT_EQ(GetFile("Books/MOVED.LST"), "new");
    EXPECT_FALSE(HostExists("Books/Old.lst"));

    EXPECT_EQ(ReplaceFile("BOOKS\\MOVED.LST", "books\\fresh.lst"), 0);   // no target yet
    EXPECT_EQ(GetFile("Books/FRESH.LST"), "new");
}

TEST_F(FileSystem, RenameAndReplaceErrors)
{
    struct Case {
        const char* From;
        const char* To;
        int Status;
    };
    // Both functions run on every row, and later rows use NEW.TMP again, so no row may move or
    // change it. The last row shows that replacing does not extend to directories: a directory as
    // target is refused by both.
    const std::vector<Case> cases = {
        {"BOOKS\\MISSING", "BOOKS\\X", DosFileNotFound},
        {"NODIR\\MISSING", "BOOKS\\X", DosPathNotFound},
        {"BOOKS\\NEW.TMP", "NODIR\\X", DosPathNotFound},
        {"BOOKS\\NEW.TMP", "BOOKS", DosAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.From) + " -> " + c.To);
        EXPECT_EQ(RenameFile(c.From, c.To), c.Status);
        EXPECT_EQ(ReplaceFile(c.From, c.To), c.Status);
    }
    EXPECT_EQ(GetFile("Books/NEW.TMP"), "new");
}

TEST_F(FileSystem, EraseAndExistence)
{
    EXPECT_EQ(EraseFile("BOOKS\\MISSING.LST"), DosFileNotFound);
    EXPECT_EQ(EraseFile("NODIR\\X.LST"), DosPathNotFound);
    // A directory is not erased as a file, and the refusal differs from the answer for a name that
    // does not exist.
    EXPECT_EQ(EraseFile("books"), DosAccessDenied);
    EXPECT_TRUE(HostExists("Books"));

    EXPECT_TRUE(FileExists("books\\old.LST"));
    // The two existence checks exclude each other: a directory is no file, and a file is no
    // directory.
    EXPECT_FALSE(FileExists("books"));
    EXPECT_TRUE(DirectoryExists("BOOKS"));
    EXPECT_FALSE(DirectoryExists("BOOKS\\OLD.LST"));
    EXPECT_FALSE(FileExists("BOOKS\\GONE"));

    EXPECT_EQ(EraseFile("books\\old.LST"), 0);
    EXPECT_FALSE(HostExists("Books/Old.lst"));
    EXPECT_FALSE(FileExists("BOOKS\\OLD.LST"));
}

TEST_F(FileSystem, MakeDirectory)
{
    EXPECT_EQ(MakeDirectory("text"), 0);
    EXPECT_TRUE(DirectoryExists("TEXT"));
    EXPECT_TRUE(HostExists("TEXT"));
    EXPECT_EQ(MakeDirectory("BOOKS"), DosAccessDenied);   // exists as "Books"
    // A plain file blocks the name just as an existing directory does.
    EXPECT_EQ(MakeDirectory("books\\old.lst"), DosAccessDenied);
    EXPECT_EQ(MakeDirectory("NODIR\\SUB"), DosPathNotFound);
}

// Twenty processes append 200 lines each at once: every line arrives whole, none lost.
TEST_F(FileSystem, AppendsFromManyProcessesNeverMix)
{
    constexpr int Children = 20;
    constexpr int LinesEach = 200;
    EXPECT_TRUE(RunAtOnceInChildren(Children, [](int c) {
        for (int i = 0; i < LinesEach; ++i) {
            std::string line = "CHILD" + std::to_string(c) + "-LINE" + std::to_string(i) +
                               std::string(size_t(20 + (c * 7 + i) % 60), 'x') + "\r\n";
            if (AppendWhole("books\\popular.log", line) != 0)
                return 1;
        }
        return 0;
    }));
    TextFile file;
    ASSERT_EQ(OpenText(file, "BOOKS\\POPULAR.LOG"), 0);
    std::set<std::string> seen;
    std::string line;
    while (!TextEof(file)) {
        // The capacity is well above the longest line, 15 characters of label plus 79 of padding,
        // so no line is cut by the reader itself.
        ASSERT_EQ(ReadTextLine(file, line, 1000), 0);
        size_t dash = line.find("-LINE");
        ASSERT_EQ(line.rfind("CHILD", 0), 0u) << line;
        ASSERT_NE(dash, std::string::npos) << line;
        // For "CHILD3-LINE10xxx" the dash is at 6, so the child number is the one character at 5.
        // The padding starts at 13, which leaves the two characters at 11 and 12 for the line
        // number.
        int c = std::stoi(line.substr(5, dash - 5));
        size_t digits = line.find('x', dash);
        int i = std::stoi(line.substr(dash + 5, digits - dash - 5));
        EXPECT_EQ(line.size() - digits, size_t(20 + (c * 7 + i) % 60)) << line;
        // The label without its padding is the key, so a line written twice fails here, and a lost
        // one leaves the set short of 4000 below.
        EXPECT_TRUE(seen.insert(line.substr(0, digits)).second) << "twice: " << line;
    }
    CloseText(file);
    EXPECT_EQ(seen.size(), size_t(Children * LinesEach));
}

// Ten processes each add one to a counter file 50 times under the lock, reading and
// rewriting it in between; without mutual exclusion increments would be lost.
TEST_F(FileSystem, ExclusiveLockSerialisesProcesses)
{
    constexpr int Children = 10;
    constexpr int Rounds = 50;
    PutFile("COUNTER", "0");
    EXPECT_TRUE(RunAtOnceInChildren(Children, [](int) {
        for (int r = 0; r < Rounds; ++r) {
            FileLock lock;
            // The lock sits on a file of its own, not on the counter, because the counter is
            // emptied and written anew in each round.
            if (LockFileExclusive(lock, "users.lck") != 0)
                return 1;
            TextFile file;
            std::string text;
            if (OpenText(file, "counter") != 0 || ReadTextLine(file, text) != 0)
                return 2;
            CloseText(file);
            usleep(100);   // widen the window an unlocked update would lose in
            // CreateText empties the counter before the new number is in, so a reader without the
            // lock could find no number at all. The calls run from left to right, and the file is
            // closed before the lock is given up, so the next holder reads the finished text.
            if (CreateText(file, "counter") != 0 ||
                WriteText(file, std::to_string(std::stoi(text) + 1)) != 0 || CloseText(file) != 0)
                return 3;
            UnlockFile(lock);
        }
        return 0;
    }));
    // Ten children with 50 rounds each must end at 500; every lost update would leave the number
    // lower.
    EXPECT_EQ(GetFile("COUNTER"), std::to_string(Children * Rounds));
    EXPECT_TRUE(HostExists("USERS.LCK"));   // created when missing, upper case
}

TEST_F(FileSystem, LockIsReleasedAndCanBeTakenAgain)
{
    FileLock lock;
    ASSERT_EQ(LockFileExclusive(lock, "USERS.DAT"), 0);
    EXPECT_GE(lock.Fd, 0);
    UnlockFile(lock);
    // The descriptor going back to -1 marks the lock as not held, which is what lets the second
    // UnlockFile do nothing.
    EXPECT_EQ(lock.Fd, -1);
    UnlockFile(lock);   // twice is harmless
    ASSERT_EQ(LockFileExclusive(lock, "users.dat"), 0);
    UnlockFile(lock);
    EXPECT_EQ(LockFileExclusive(lock, "NODIR\\USERS.DAT"), DosPathNotFound);
}
