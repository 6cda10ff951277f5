// DOS paths on the host: case-insensitive lookup, new names upper-cased, 8.3 names and
// wildcard matching.
#include <string>
#include <sys/stat.h>
#include <vector>
#include "platform/files/dosfile.h"
#include "platform/files/dospath.h"
#include "tests/platform/files/dos_scratch.h"

// Builds a small tree whose names differ in case and checks DOS spellings against it, through
// HostPath and through the calls that open, create and append. The relative names are expected to
// land in Scratch.Path, so the base set-up runs first. a.txt and A.TXT must be two separate files,
// which needs a case-sensitive host file system. The DosName and DosPattern tests work on plain
// strings and need no tree.
class PathLookup : public ScratchTest {
  protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        ASSERT_EQ(mkdir("Books", 0777), 0);
        ASSERT_EQ(mkdir("Books/Sub", 0777), 0);
        PutFile("Books/Author.lst", "author");
        PutFile("a.txt", "lower");
        PutFile("A.TXT", "upper");
        // The literal is split because b and e are hex digits: unsplit, the escape would run on
        // past 0x81.
        PutFile("\x81"
                "ber.txt",
                "cp437");
    }
};

TEST_F(PathLookup, TableOfSpellings)
{
    struct Case {
        const char* Dos;
        std::string Host;
    };
    // For "a.TXT" neither file matches exactly, and 'A' (0x41) sorts before 'a' (0x61), so A.TXT
    // wins. Components found on disk keep their spelling, and those not found are upper-cased:
    // "books\\newsub\\x.fns" gives Books, then NEWSUB/X.FNS. Nothing is created by the lookup, so
    // NEWDIR need not exist.
    const std::vector<Case> cases = {
        {"Books\\Author.lst", "Books/Author.lst"},
        {"BOOKS\\AUTHOR.LST", "Books/Author.lst"},
        {"books/author.LST", "Books/Author.lst"},
        {"books\\\\author.lst", "Books/Author.lst"},
        {"BOOKS\\SUB\\", "Books/Sub"},
        {"a.txt", "a.txt"},   // exact match first
        {"A.TXT", "A.TXT"},
        {"a.TXT", "A.TXT"},                    // otherwise the first in byte order
        {"books\\new.lst", "Books/NEW.LST"},   // a new name in upper case
        {"newdir\\sub\\file.txt", "NEWDIR/SUB/FILE.TXT"},
        {"books\\newsub\\x.fns", "Books/NEWSUB/X.FNS"},
        {"\x81"
         "BER.TXT",
         "\x81"
         "ber.txt"},   // ASCII letters fold, 0x81 is itself
        {"\x9A"
         "ber.txt",
         "\x9A"
         "BER.TXT"},   // not a capital of 0x81
        {"", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Dos);
        EXPECT_EQ(HostPath(c.Dos), c.Host);
    }
}

TEST_F(PathLookup, DotsAndAbsolutePathsAsTheHostDoes)
{
    struct stat want;
    ASSERT_EQ(stat("Books/Author.lst", &want), 0);
    std::string absolute = Scratch.Path;
    for (char& c : absolute) {
        if (c == '/')
            c = '\\';
    }
    const std::vector<std::string> spellings = {
        ".\\books\\author.lst",
        "books\\sub\\..\\AUTHOR.LST",
        "BOOKS\\.\\SUB\\.\\..\\author.lst",
        absolute + "\\BOOKS\\AUTHOR.LST",
        Scratch.Path.string() + "/books/author.lst",
    };
    for (const std::string& dos : spellings) {
        SCOPED_TRACE(dos);
        struct stat got;
        ASSERT_EQ(stat(HostPath(dos).c_str(), &got), 0) << HostPath(dos);
        // Inodes are compared rather than strings, because the host path may reach the file by
        // another route, such as through "..".
        EXPECT_EQ(got.st_ino, want.st_ino);
        EXPECT_TRUE(FileExists(dos));
    }
}

TEST_F(PathLookup, FilesAndDirectoriesAreCreatedUpperCase)
{
    TextFile file;
    ASSERT_EQ(CreateText(file, "books\\tmp$00ab.lst"), 0);
    ASSERT_EQ(CloseText(file), 0);
    EXPECT_TRUE(HostExists("Books/TMP$00AB.LST"));
    EXPECT_EQ(MakeDirectory("marks"), 0);
    EXPECT_TRUE(HostExists("MARKS"));
    // "Marks" has to find the MARKS made just above; otherwise a second directory would be needed.
    EXPECT_EQ(MakeDirectory("Marks\\users"), 0);
    EXPECT_TRUE(HostExists("MARKS/USERS"));
    // Appending to a missing file creates it, under the same upper-case rule, and adds no line
    // ending.
    EXPECT_EQ(AppendWhole("marks\\users\\log", "x"), 0);
    EXPECT_EQ(GetFile("MARKS/USERS/LOG"), "x");
    // The existing spelling is kept when a file is rewritten.
    ASSERT_EQ(CreateText(file, "BOOKS\\AUTHOR.LST"), 0);
    // The old "author" is gone after CreateText, and the line is stored with CR LF.
    ASSERT_EQ(WriteTextLine(file, "new"), 0);
    ASSERT_EQ(CloseText(file), 0);
    EXPECT_EQ(GetFile("Books/Author.lst"), "new\r\n");
    EXPECT_FALSE(HostExists("Books/AUTHOR.LST"));
}

TEST_F(PathLookup, ExactSpellingKeepsBothFilesReachable)
{
    TextFile file;
    std::string line;
    ASSERT_EQ(OpenText(file, "a.txt"), 0);
    // The contents tell which of the two files was opened, as the names alone could not.
    ReadTextLine(file, line);
    CloseText(file);
    EXPECT_EQ(line, "lower");
    ASSERT_EQ(OpenText(file, "A.TXT"), 0);
    ReadTextLine(file, line);
    CloseText(file);
    EXPECT_EQ(line, "upper");
}

TEST(DosName, ValidAndInvalid)
{
    const std::vector<std::string> valid = {
        "A",        "ABCDEFGH.TXT", "a.b",           "readme",     "TMP$1A2B.LST", "12345678.123",
        "!#$%&'()", "-@^_`{}~.~",   "\x80\xFF.\xE1", "Author.lst",
    };
    // The base takes 1 to 8 characters and an extension, if there is a dot, 1 to 3, so
    // "ABCDEFGHI", "A." and ".A" all fail. The last entry passes its length, since a plain literal
    // would end at the NUL and become the valid "A". "\x01" is split from "A" so that the escape
    // does not become 0x1A.
    const std::vector<std::string> invalid = {
        "",
        ".",
        "..",
        "ABCDEFGHI",
        "A.ABCD",
        "A.",
        ".A",
        "A B",
        "A.B.C",
        "A+B",
        "A,B",
        "A;B",
        "A=B",
        "A[B",
        "A]B",
        "A*",
        "A?",
        "A\"B",
        "A/B",
        "A\\B",
        "A:B",
        "A<B",
        "A>B",
        "A|B",
        "\x01"
        "A",
        "A\x7F",
        "long_file_name.txt",
        " A",
        "A.TX T",
        std::string("A\0B", 3),
    };
    for (const std::string& name : valid)
        EXPECT_TRUE(IsDosName(name)) << name;
    for (const std::string& name : invalid)
        EXPECT_FALSE(IsDosName(name)) << name;
}

TEST(DosName, SearchableNamesIncludeHiddenOnes)
{
    // These results fit one leading dot followed by a valid DOS name: ".gitignore" leaves nine
    // letters, and "..A" leaves ".A", which has an empty base.
    EXPECT_TRUE(IsSearchableName("A.TXT"));
    EXPECT_TRUE(IsSearchableName(".HIDDEN"));
    EXPECT_TRUE(IsSearchableName(".a.b"));
    EXPECT_FALSE(IsSearchableName("."));
    EXPECT_FALSE(IsSearchableName(".."));
    EXPECT_FALSE(IsSearchableName(".gitignore"));
    EXPECT_FALSE(IsSearchableName("..A"));
}

TEST(DosPattern, MatchesAsDos)
{
    struct Case {
        const char* Pattern;
        const char* Name;
        bool Match;
    };
    // Base and extension match separately, as if padded with blanks to 8 and 3. "A?.TXT" takes
    // A.TXT because "?" meets a blank, while "TMP$*.*" refuses TMP.LST because "$" does.
    const std::vector<Case> cases = {
        {"*.*", "README", true},
        {"*.*", "A.TXT", true},
        {"*.*", "ABCDEFGH.123", true},
        {"*", "README", true},
        {"*", "A.TXT", false},   // "*" alone has an empty extension
        {"*.", "README", true},
        {"*.", "A.TXT", false},
        {"TMP$*.*", "TMP$ABCD.LST", true},
        {"TMP$*.*", "tmp$abcd.lst", true},
        {"TMP$*.*", "TMP$.FNS", true},
        {"TMP$*.*", "TMP.LST", false},
        {"TMP$*.*", "XTMP$1.LST", false},
        {"*.LST", "AUTHOR.LST", true},
        {"*.LST", "AUTHOR.FNS", false},
        {"*.L*", "AUTHOR.LST", true},
        {"?.TXT", "A.TXT", true},
        {"?.TXT", "AB.TXT", false},
        {"A?.TXT", "A.TXT", true},       // "?" also matches the padding
        {"A*B.TXT", "AXYZ.TXT", true},   // what follows "*" in a field is ignored
        {"AUTHOR.LST", "author.lst", true},
        {"ABC", "ABCD", false},
        {"ABC", "ABC.D", false},
        {"war.*", "WAR.TXT", true},
        {"war", "WAR.TXT", false},
        {"*.*", ".HIDDEN", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchDosPattern(c.Pattern, c.Name), c.Match) << c.Pattern << " " << c.Name;
}
