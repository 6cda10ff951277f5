// Directory search: attribute masks, DOS names only, sizes, order.
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"
#include "tests/platform/files/dos_scratch.h"

// "NAME attr size" per entry, in the order the search returns them.
static std::vector<std::string> Search(const std::string& pattern, uint8_t mask,
                                       int* status = nullptr)
{
    // Turns a whole search into a list of strings, so a test can compare names, attributes, sizes
    // and order in one step. A failed FindFirst gives an empty list, and its code is passed on
    // only to callers that hand in a status pointer.
    std::vector<std::string> found;
    SearchRec rec;
    int result = FindFirst(pattern, mask, rec);
    if (status != nullptr)
        *status = result;
    while (result == 0) {
        char attr[8];
        // Two hex digits, so a plain file with only the archive bit shows as 20 and a hidden one
        // as 22.
        snprintf(attr, sizeof attr, "%02X", rec.Attr);
        found.push_back(rec.Name + " " + attr + " " + std::to_string(rec.Size));
        result = FindNext(rec);
    }
    // With nothing found, the result may be another error, such as a missing path, so the end code
    // is required only after at least one entry.
    if (!found.empty()) {
        EXPECT_EQ(result, DosNoMoreFiles);
    }
    EXPECT_EQ(FindNext(rec), DosNoMoreFiles);   // and stays so
    FindClose(rec);
    return found;
}

// The tree mixes names that fit DOS rules with names that do not, such as long ones or one with a
// space. The sizes mostly differ, which helps to tell which host file an entry came from.
class DirectorySearch : public ScratchTest {
  protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        ASSERT_EQ(mkdir("Books", 0777), 0);
        ASSERT_EQ(mkdir("text", 0777), 0);
        ASSERT_EQ(mkdir("long_directory", 0777), 0);
        PutFile("text/war.txt", std::string(1234, 'w'));
        PutFile("text/Readme", "r");
        PutFile("text/.hid", "hh");
        PutFile("text/.hidden_long_name", "h");
        PutFile("text/long_file_name.txt", "l");
        PutFile("text/x y.txt", "s");
        PutFile("text/ZED.DOC", "");
        ASSERT_EQ(mkdir("text/SubDir", 0777), 0);
        PutFile("Books/TMP$0001.LST", "1");
        PutFile("Books/tmp$00ff.fns", "22");
        PutFile("Books/AUTHOR.LST", "333");
    }
};

TEST_F(DirectorySearch, MasksNamesAndSizes)
{
    struct Case {
        const char* Pattern;
        uint8_t Mask;
        std::vector<std::string> Expected;
    };
    // Files were not created in the order expected here; entries must come back sorted by their
    // upper-case names. The mask only adds to plain files: FaHidden brings in .HID, FaDirectory
    // brings in SUBDIR, and the files stay in both lists. A pattern without a dot matches only
    // names without an extension.
    const std::vector<Case> cases = {
        {"TEXT\\*.*", 0, {"README 20 1", "WAR.TXT 20 1234", "ZED.DOC 20 0"}},
        {"text\\*.*", FaReadOnly | FaArchive, {"README 20 1", "WAR.TXT 20 1234", "ZED.DOC 20 0"}},
        {"TEXT\\*.*", FaHidden, {".HID 22 2", "README 20 1", "WAR.TXT 20 1234", "ZED.DOC 20 0"}},
        {"TEXT\\*.*",
         FaDirectory,
         {"README 20 1", "SUBDIR 10 0", "WAR.TXT 20 1234", "ZED.DOC 20 0"}},
        {"TEXT\\*.*",
         FaAnyFile,
         {".HID 22 2", "README 20 1", "SUBDIR 10 0", "WAR.TXT 20 1234", "ZED.DOC 20 0"}},
        {"TEXT\\*", FaAnyFile, {"README 20 1", "SUBDIR 10 0"}},
        {"TEXT\\war", FaAnyFile, {}},
        {"TEXT\\war.*", FaAnyFile, {"WAR.TXT 20 1234"}},
        {"TEXT\\W?R.TXT", 0, {"WAR.TXT 20 1234"}},
        {"BOOKS\\TMP$*.*", FaAnyFile, {"TMP$0001.LST 20 1", "TMP$00FF.FNS 20 2"}},
        {"books\\tmp$*.lst", 0, {"TMP$0001.LST 20 1"}},
        {"BOOKS", FaDirectory, {"BOOKS 10 0"}},
        {"BOOKS", 0, {}},
        {"*.*", FaDirectory, {"BOOKS 10 0", "TEXT 10 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Pattern) + " mask " + std::to_string(c.Mask));
        // Whole lists are compared, so a missing, extra or misplaced entry fails the row.
        EXPECT_EQ(Search(c.Pattern, c.Mask), c.Expected);
    }
}

TEST_F(DirectorySearch, MissingDirectoryAndNoMatch)
{
    int status = 0;
    // Both a missing directory and a pattern without a match give an empty list, so the status is
    // what tells them apart.
    Search("NOWHERE\\*.*", FaAnyFile, &status);
    EXPECT_EQ(status, DosPathNotFound);
    Search("TEXT\\*.ZIP", FaAnyFile, &status);
    EXPECT_EQ(status, DosNoMoreFiles);
    // A file used as a directory in the pattern counts as a missing path, not as an empty
    // directory.
    Search("TEXT\\WAR.TXT\\*.*", FaAnyFile, &status);
    EXPECT_EQ(status, DosPathNotFound);
}

TEST_F(DirectorySearch, AbsolutePatternAndRestart)
{
    // The host path brings forward slashes and the rest has backslashes, so both must work in one
    // pattern.
    std::string pattern = Scratch.Path.string() + "\\TEXT\\*.TXT";
    EXPECT_EQ(Search(pattern, 0), (std::vector<std::string>{"WAR.TXT 20 1234"}));
    // A search record used again without FindClose starts afresh.
    SearchRec rec;
    ASSERT_EQ(FindFirst("TEXT\\*.*", 0, rec), 0);
    EXPECT_EQ(rec.Name, "README");
    // The first search still has entries to give. If any of them survived the restart, FindNext
    // below would return one instead of the end code.
    ASSERT_EQ(FindFirst("BOOKS\\A*.*", 0, rec), 0);
    EXPECT_EQ(rec.Name, "AUTHOR.LST");
    EXPECT_EQ(FindNext(rec), DosNoMoreFiles);
}

TEST_F(DirectorySearch, NonDosNamesAreListedApart)
{
    // The old entry must be gone afterwards: the list is replaced, not added to. Names come back
    // in their host spelling, since they have no DOS form.
    std::vector<std::string> names = {"stale"};
    ASSERT_EQ(ListNonDosNames("text", names), 0);
    EXPECT_EQ(names,
              (std::vector<std::string>{".hidden_long_name", "long_file_name.txt", "x y.txt"}));
    ASSERT_EQ(ListNonDosNames("", names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"long_directory"}));
    ASSERT_EQ(ListNonDosNames("BOOKS", names), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(ListNonDosNames("NOWHERE", names), DosPathNotFound);
}

// Read-only is "no write permission for us"; root writes anything, so the check runs in
// a child that has given root up.
TEST_F(DirectorySearch, FileWithoutWritePermissionIsReadOnly)
{
    // The child may run as another user, who must still be able to enter and list this directory.
    ASSERT_EQ(chmod(Scratch.Path.c_str(), 0777), 0);
    PutFile("LOCKED.TXT", "abc");
    PutFile("OPEN.TXT", "abcd");
    ASSERT_EQ(chmod("LOCKED.TXT", 0444), 0);
    ASSERT_EQ(chmod("OPEN.TXT", 0666), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change its
        // group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        SearchRec rec;
        if (FindFirst("locked.txt", 0, rec) != 0)
            _exit(101);
        // The attribute is copied out because the next FindFirst fills the same record again.
        int locked = rec.Attr;
        if (FindFirst("open.txt", 0, rec) != 0)
            _exit(102);
        // The child leaves through _exit so that it never returns into the test framework or runs
        // the fixture's cleanup, which belongs to the parent. Each exit code names the step that
        // failed.
        _exit(locked == (FaReadOnly | FaArchive) && rec.Attr == FaArchive ? 0 : 103);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
