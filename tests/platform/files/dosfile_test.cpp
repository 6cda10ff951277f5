// Text files: the library's line rules, number tokens, writing, and record files.
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"
#include "tests/platform/files/dos_scratch.h"
#include "tests/support/machine_fixture.h"

using Lines = std::vector<std::string>;

// Bytes is the exact file content and Capacity the limit given to ReadTextLine. What lies beyond
// the limit is dropped up to the line end and does not appear as a further line.
struct LineCase {
    const char* Name;
    std::string Bytes;
    size_t Capacity;
    Lines Expected;   // every line read while TextEof is false
};

static std::string Repeat(char c, size_t n) { return std::string(n, c); }

class LineRules : public ScratchTest {};

TEST_F(LineRules, TableOfFiles)
{
    // Longer than any line in the table, so rows using it test the buffer handling without the cut
    // at the capacity.
    const size_t Big = 200000;
    // With a 32 KB buffer, 32767 letters put the CR at offset 32767, its last byte, and the LF
    // first in the next fill. The reader must therefore remember the CR across the refill. Rows
    // with NUL bytes pass an explicit length, as the literal would otherwise end at the NUL.
    // Literals are split after \x1A where a hex digit follows, which the escape would take in.
    const std::vector<LineCase> cases = {
        {"cr alone ends a line", "a\rb\r", 255, {"a", "b"}},
        {"cr lf ends a line", "a\r\nb\r\n", 255, {"a", "b"}},
        {"lone lf stays in the text", "a\nb\r\nc", 255, {"a\nb", "c"}},
        {"lf before cr stays", "a\n\rb", 255, {"a\n", "b"}},
        {"cr takes only one lf", "a\r\n\nb", 255, {"a", "\nb"}},
        {"cr cr lf is two line ends", "a\r\r\nb", 255, {"a", "", "b"}},
        {"empty lines", "\r\n\r\n", 255, {"", ""}},
        {"end without a line end", "abc", 255, {"abc"}},
        {"a final lone cr", "a\r", 255, {"a"}},
        {"empty file", "", 255, {}},
        {"ctrl-z mid-line ends the file",
         "ab\x1A"
         "cd\r\nef\r\n",
         255,
         {"ab"}},
        {"ctrl-z first",
         "\x1A"
         "abc\r\n",
         255,
         {}},
        {"trailing ctrl-z after the last line", "a\r\n\x1A", 255, {"a"}},
        {"ctrl-z right after a cr", "a\r\x1A\nb", 255, {"a"}},
        {"nul and high bytes kept",
         std::string("a\0b\xFF\xC4", 5),
         255,
         {std::string("a\0b\xFF\xC4", 5)}},
        {"cut at 255, the rest skipped",
         Repeat('x', 300) + "\r\nnext",
         255,
         {Repeat('x', 255), "next"}},
        {"exactly 255 kept whole", Repeat('y', 255) + "\r\nz", 255, {Repeat('y', 255), "z"}},
        {"capacity 12", "ABCDEFGHIJKLMNOP\r\nQ\r\n", 12, {"ABCDEFGHIJKL", "Q"}},
        {"capacity 0 skips lines", "abc\r\ndef\r\n", 0, {"", ""}},
        {"cr lf split across buffer fills",
         Repeat('x', 32767) + "\r\ny",
         Big,
         {Repeat('x', 32767), "y"}},
        {"cr at a buffer end, no lf behind",
         Repeat('x', 32767) + "\ry",
         Big,
         {Repeat('x', 32767), "y"}},
        {"line longer than the buffer",
         Repeat('x', 70000) + "\r\ny",
         Big,
         {Repeat('x', 70000), "y"}},
        {"cut line spanning buffers skipped",
         Repeat('x', 70000) + "\r\ny",
         255,
         {Repeat('x', 255), "y"}},
        {"ctrl-z in a later buffer fill",
         Repeat('x', 40000) + "\x1A"
                              "zz",
         Big,
         {Repeat('x', 40000)}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.Name);
        PutFile("T.TXT", c.Bytes);
        TextFile file;
        ASSERT_EQ(OpenText(file, "T.TXT"), 0);
        Lines got;
        // The string starts out filled, so a reader that adds to it instead of replacing its
        // content is caught on the first line.
        std::string line = "left over from before";
        // The size check ends the loop even if TextEof never turns true. One line more than
        // expected is enough to make the comparison fail.
        while (!TextEof(file) && got.size() <= c.Expected.size()) {
            ASSERT_EQ(ReadTextLine(file, line, c.Capacity), 0);
            got.push_back(line);
        }
        EXPECT_EQ(got, c.Expected);
        // Two rounds show that reading past the end leaves the file in the same state as before,
        // and that the caller's old text is cleared each time.
        for (int past = 0; past < 2; ++past) {   // reading past the end: empty, no error
            line = "stale";
            EXPECT_EQ(ReadTextLine(file, line, c.Capacity), 0);
            EXPECT_EQ(line, "");
            EXPECT_TRUE(TextEof(file));
        }
        EXPECT_EQ(CloseText(file), 0);
    }
}

TEST_F(LineRules, ManyLinesAcrossBufferFills)
{
    // Line ends land on every offset of the 32 KB buffer, the CR of some at its last byte.
    std::string bytes;
    Lines expected;
    for (int i = 0; i < 5000; ++i) {
        std::string text = std::to_string(i) + Repeat('.', size_t(i % 37));
        expected.push_back(text);
        bytes += text + (i % 3 == 0 ? "\r" : "\r\n");
    }
    PutFile("MANY.TXT", bytes);
    TextFile file;
    ASSERT_EQ(OpenText(file, "MANY.TXT"), 0);
    Lines got;
    std::string line;
    while (!TextEof(file)) {
        ASSERT_EQ(ReadTextLine(file, line), 0);
        got.push_back(line);
    }
    EXPECT_EQ(got, expected);
    CloseText(file);
}

TEST_F(LineRules, ReadAndEofOnClosedOrWritingFile)
{
    TextFile file;
    std::string line = "x";
    // Even a refused read clears the line, so a caller that ignores the status does not work on
    // old text.
    EXPECT_EQ(ReadTextLine(file, line), DosFileNotOpen);
    EXPECT_EQ(line, "");
    EXPECT_TRUE(TextEof(file));
    ASSERT_EQ(CreateText(file, "W.TXT"), 0);
    EXPECT_EQ(ReadTextLine(file, line), DosFileNotOpen);
    // A file open for writing counts as at its end, so a loop that reads until TextEof stops at
    // once.
    EXPECT_TRUE(TextEof(file));
    EXPECT_EQ(CloseText(file), 0);
    EXPECT_EQ(CloseText(file), 0);   // closed already
}

// The line read last shows where the number reader stopped. After "5 apples" the rest is " apples"
// with its blank: the character that ends a token stays unread.
struct NumberCase {
    const char* Name;
    std::string Bytes;
    std::vector<int32_t> Values;   // tokens read one after another
    std::string RestOfLine;        // the line read after the last token
};

class NumberTokens : public ScratchTest {};

TEST_F(NumberTokens, GoodTokens)
{
    // Blanks, tabs and line ends before a token are skipped, so a number may stand several lines
    // further down. Running out of text is no error and gives 0: the file "8" read three times
    // gives 8, 0, 0. The largest and smallest rows are the exact limits of a 32-bit value.
    const std::vector<NumberCase> cases = {
        {"plain", "42\r\n", {42}, ""},
        {"leading blanks and tabs", "  \t 7\r\n", {7}, ""},
        {"leading line ends", "\r\n\r\n  \r\n9 rest", {9}, " rest"},
        {"lone lf skipped before", "\n\n3\r\n", {3}, ""},
        {"plus sign", "+5", {5}, ""},
        {"minus sign", "-17\r\n", {-17}, ""},
        {"leading zeros", "007", {7}, ""},
        {"largest", "2147483647", {INT32_MAX}, ""},
        {"smallest", "-2147483648", {INT32_MIN}, ""},
        {"followed by text", "5 apples\r\nnext", {5}, " apples"},
        {"followed by a tab", "5\tx", {5}, "\tx"},
        {"several on a line", "1 2  3\r\nnext", {1, 2, 3}, ""},
        {"over several lines", "1\r\n2\r\n3", {1, 2, 3}, ""},
        {"ended by ctrl-z",
         "5\x1A"
         "99",
         {5},
         ""},
        {"empty file gives 0", "", {0}, ""},
        {"only blanks gives 0", "   \r\n\t", {0}, ""},
        {"ctrl-z before the token gives 0",
         "\x1A"
         "5",
         {0},
         ""},
        {"after the last token, 0", "8", {8, 0, 0}, ""},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.Name);
        PutFile("N.TXT", c.Bytes);
        TextFile file;
        ASSERT_EQ(OpenText(file, "N.TXT"), 0);
        for (int32_t want : c.Values) {
            // Starts at a value no row expects, so a call that leaves it unwritten cannot pass for
            // a 0.
            int32_t value = -1;
            EXPECT_EQ(ReadTextNumber(file, value), 0);
            EXPECT_EQ(value, want);
        }
        std::string rest = "stale";
        EXPECT_EQ(ReadTextLine(file, rest), 0);
        EXPECT_EQ(rest, c.RestOfLine);
        CloseText(file);
    }
}

TEST_F(NumberTokens, PortFileShape)
{
    // A line read up to 4 characters, then a number token on the next line.
    PutFile("LECTERN.IRQ", "02E8 ignored\r\n  5 ignored\r\n3e8\r\n4\r\n");
    TextFile file;
    ASSERT_EQ(OpenText(file, "lectern.irq"), 0);
    std::string line;
    int32_t irq = 0;
    // The capacity cuts the text to 4 characters, but the whole line is consumed, so the number is
    // looked for from the second line on.
    ASSERT_EQ(ReadTextLine(file, line, 4), 0);
    EXPECT_EQ(line, "02E8");
    // Two blanks are skipped and reading stops behind the 5. The word after it is still unread,
    // and without the zero-capacity read below it would come back as the next line.
    ASSERT_EQ(ReadTextNumber(file, irq), 0);
    EXPECT_EQ(irq, 5);
    ASSERT_EQ(ReadTextLine(file, line, 0), 0);   // skip the rest of the line
    ASSERT_EQ(ReadTextLine(file, line, 4), 0);
    EXPECT_EQ(line, "3e8");
    ASSERT_EQ(ReadTextNumber(file, irq), 0);
    EXPECT_EQ(irq, 4);
    // The number leaves its line end unread, so this read is needed before TextEof can report the
    // end.
    ASSERT_EQ(ReadTextLine(file, line, 0), 0);
    EXPECT_TRUE(TextEof(file));
    CloseText(file);
}

TEST_F(NumberTokens, BadTokensAreInvalidNumbers)
{
    // Covers stray characters on either side, signs without digits or doubled, and values just
    // outside 32 bits, such as 2147483648, one above the largest. The NUL row needs its explicit
    // length of 3 to keep the digit behind the NUL.
    const std::vector<std::string> bad = {
        "x",
        "12x",
        "x12",
        "-",
        "+",
        "--5",
        "+-5",
        "1.5",
        "0x10",
        "2147483648",
        "-2147483649",
        "99999999999999999999999",
        "5,6",
        "\xFF",
        std::string("1\0"
                    "2",
                    3),
        "1-",
    };
    for (const std::string& token : bad) {
        SCOPED_TRACE(token);
        // The blanks in front must be skipped, and the good number behind must not be taken in
        // place of the bad token.
        PutFile("B.TXT", "  " + token + " 7\r\n");
        TextFile file;
        ASSERT_EQ(OpenText(file, "B.TXT"), 0);
        int32_t value = -1;
        // This variant reports a bad token through its status, where ReadTextNumber ends the
        // program. The value is set to 0 in place of the -1 it held.
        EXPECT_EQ(TryReadTextNumber(file, value), DosInvalidNumber);
        EXPECT_EQ(value, 0);
        CloseText(file);
    }
}

// Needs the machine fixture to catch the program's end, so the test makes its own scratch
// directory instead of getting one from ScratchTest.
class NumberTokenHalt : public MachineTest {};

TEST_F(NumberTokenHalt, BadTokenEndsWithRunError106)
{
    ScratchDir scratch("dosfile", ScratchDir::Enter::Yes);
    ASSERT_TRUE(scratch.Made());
    // The last row is 2 to the power of 32, which would turn into an innocent 0 if the value
    // wrapped around unnoticed.
    const std::vector<std::string> bad = {"IRQ\r\n", "5x\r\n", "4294967296\r\n"};
    for (const std::string& bytes : bad) {
        SCOPED_TRACE(bytes);
        PutFile("LECTERN.IRQ", bytes);
        TextFile file;
        ASSERT_EQ(OpenText(file, "LECTERN.IRQ"), 0);
        int32_t value = 0;
        // The file lives outside the lambda, so it can still be closed after the read was broken
        // off by the halt.
        EXPECT_EQ(RunUntilHalt([&] { ReadTextNumber(file, value); }), DosInvalidNumber);
        CloseText(file);
    }
}

class TextWriting : public ScratchTest {};

TEST_F(TextWriting, LinesEndInCrLfAndReadBack)
{
    TextFile file;
    ASSERT_EQ(CreateText(file, "out.txt"), 0);
    EXPECT_EQ(WriteTextLine(file, "abc"), 0);
    // WriteText adds no line end, so "de" and "f" join into one line that the next WriteTextLine
    // ends. The LF inside the last text is written as it is, and reading back keeps it because
    // only a CR ends a line.
    EXPECT_EQ(WriteText(file, "de"), 0);
    EXPECT_EQ(WriteText(file, "f"), 0);
    EXPECT_EQ(WriteTextLine(file, ""), 0);
    EXPECT_EQ(WriteTextLine(file, ""), 0);
    EXPECT_EQ(WriteTextLine(file, "\xC4\xB3 lf\n inside"), 0);
    EXPECT_EQ(CloseText(file), 0);
    EXPECT_TRUE(HostExists("OUT.TXT"));   // a new file is named in upper case
    EXPECT_EQ(GetFile("OUT.TXT"), "abc\r\ndef\r\n\r\n\xC4\xB3 lf\n inside\r\n");

    ASSERT_EQ(OpenText(file, "Out.Txt"), 0);
    Lines got;
    std::string line;
    while (!TextEof(file)) {
        ASSERT_EQ(ReadTextLine(file, line), 0);
        got.push_back(line);
    }
    EXPECT_EQ(got, (Lines{"abc", "def", "", "\xC4\xB3 lf\n inside"}));
    CloseText(file);
}

TEST_F(TextWriting, LargeWritesStayInOrder)
{
    std::string expected;
    TextFile file;
    ASSERT_EQ(CreateText(file, "BIG.TXT"), 0);
    for (int i = 0; i < 3000; ++i) {
        std::string text = std::to_string(i) + Repeat('-', size_t(i % 90));
        ASSERT_EQ(WriteTextLine(file, text), 0);
        expected += text + "\r\n";
        if (i == 1500) {   // one write larger than the buffer, amid buffered ones
            std::string huge = Repeat('H', 50000);
            ASSERT_EQ(WriteText(file, huge), 0);
            expected += huge;
        }
    }
    EXPECT_EQ(CloseText(file), 0);
    EXPECT_EQ(GetFile("BIG.TXT"), expected);
}

TEST_F(TextWriting, CreateTruncatesAppendAddsCommitReachesDisk)
{
    PutFile("LOG.TXT", "old line\r\n");
    TextFile file;
    ASSERT_EQ(AppendText(file, "log.txt"), 0);
    ASSERT_EQ(WriteTextLine(file, "new line"), 0);
    // The check below reads the file through a separate stream, which cannot see text still held
    // in the program's buffer. Without the commit the new line might not be there until the close.
    ASSERT_EQ(CommitText(file), 0);
    EXPECT_EQ(GetFile("LOG.TXT"), "old line\r\nnew line\r\n");   // before the close
    ASSERT_EQ(CloseText(file), 0);

    ASSERT_EQ(AppendText(file, "FRESH.TXT"), 0);   // created when missing
    ASSERT_EQ(WriteTextLine(file, "one"), 0);
    ASSERT_EQ(CloseText(file), 0);
    EXPECT_EQ(GetFile("FRESH.TXT"), "one\r\n");

    // Opening for creation is enough to empty the file; nothing has to be written for the old text
    // to go.
    ASSERT_EQ(CreateText(file, "LOG.TXT"), 0);
    ASSERT_EQ(CloseText(file), 0);
    EXPECT_EQ(GetFile("LOG.TXT"), "");
}

TEST_F(TextWriting, WritingToAReadFileIsRefused)
{
    PutFile("R.TXT", "keep\r\n");
    TextFile file;
    ASSERT_EQ(OpenText(file, "R.TXT"), 0);
    // A file opened for reading is refused with the same code as a closed one, and the last check
    // shows that nothing reached the disk.
    EXPECT_EQ(WriteTextLine(file, "no"), DosFileNotOpen);
    CloseText(file);
    EXPECT_EQ(WriteText(file, "no"), DosFileNotOpen);
    EXPECT_EQ(CommitText(file), DosFileNotOpen);
    EXPECT_EQ(GetFile("R.TXT"), "keep\r\n");
}

TEST_F(TextWriting, AppendWholeAddsBytesAsGiven)
{
    // A missing file is created by the append, a missing directory is not.
    EXPECT_EQ(AppendWhole("books\\popular.log", "A.TXT\r\n"), DosPathNotFound);
    ASSERT_EQ(mkdir("BOOKS", 0777), 0);
    EXPECT_EQ(AppendWhole("books\\popular.log", "A.TXT\r\n"), 0);
    EXPECT_EQ(AppendWhole("BOOKS\\POPULAR.LOG", "B.TXT\r\n"), 0);
    // Both line ends come from the caller's bytes; the function adds none of its own behind them.
    EXPECT_EQ(GetFile("BOOKS/POPULAR.LOG"), "A.TXT\r\nB.TXT\r\n");
    EXPECT_EQ(AppendWhole("BOOKS", "x"), DosAccessDenied);
}

// Every append writes where the text ends as readers see it: at the first Ctrl-Z (which
// goes, with whatever behind it was never read), after ending an unended last line.
TEST_F(TextWriting, AppendsGoWhereTheTextEnds)
{
    // In the row "A.TXT" plus Ctrl-Z, the text ends at offset 5 in the middle of a line. The
    // Ctrl-Z goes, CR LF closes the old line, and only then comes C.TXT. In the last row the CR is
    // at offset 8191 and the LF at 8192, so the search for the end has to carry the CR over a
    // block limit, or it would see an unended line.
    struct Case {
        const char* Name;
        std::string Before;
        std::string After;   // once "C.TXT" is appended
    } cases[] = {
        {"missing", "", "C.TXT\r\n"},
        {"empty", "", "C.TXT\r\n"},
        {"CR LF", "A.TXT\r\n", "A.TXT\r\nC.TXT\r\n"},
        {"no line end", "A.TXT\r\nB.TXT", "A.TXT\r\nB.TXT\r\nC.TXT\r\n"},
        {"lone LF stays in the line", "A.TXT\n", "A.TXT\n\r\nC.TXT\r\n"},
        {"CR alone ends the line", "A.TXT\r", "A.TXT\rC.TXT\r\n"},
        {"Ctrl-Z at the end", "A.TXT\r\nB.TXT\r\n\x1a", "A.TXT\r\nB.TXT\r\nC.TXT\r\n"},
        {"Ctrl-Z alone", "\x1a", "C.TXT\r\n"},
        {"Ctrl-Z after an unended line", "A.TXT\x1a", "A.TXT\r\nC.TXT\r\n"},
        {"bytes behind a Ctrl-Z were never read", "A.TXT\r\n\x1aOLD\r\n\x1a\x1a",
         "A.TXT\r\nC.TXT\r\n"},
        {"a Ctrl-Z past the first block", std::string(10000, 'x') + "\r\n\x1a",
         std::string(10000, 'x') + "\r\nC.TXT\r\n"},
        {"a CR LF split across blocks", std::string(8191, 'x') + "\r\n",
         std::string(8191, 'x') + "\r\nC.TXT\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A log's end is looked for in its tail, which holds the whole of these files.
        for (const char* way : {"AppendWhole", "AppendToLog", "AppendText"}) {
            SCOPED_TRACE(way);
            // Each way of appending starts from the same content; the file the previous way left
            // behind would already hold C.TXT.
            unlink("LOG.TXT");
            if (std::string_view(c.Name) != "missing")
                PutFile("LOG.TXT", c.Before);
            // Compared through string_view because == on two char pointers compares addresses, not
            // letters.
            if (way == std::string_view("AppendWhole")) {
                ASSERT_EQ(AppendWhole("log.txt", "C.TXT\r\n"), 0);
            } else if (way == std::string_view("AppendToLog")) {
                ASSERT_EQ(AppendToLog("log.txt", "C.TXT\r\n"), 0);
            } else {
                TextFile file;
                ASSERT_EQ(AppendText(file, "log.txt"), 0);
                // WriteTextLine supplies the CR LF itself, so the text goes in without one, unlike
                // the two ways above.
                ASSERT_EQ(WriteTextLine(file, "C.TXT"), 0);
                ASSERT_EQ(CloseText(file), 0);
            }
            EXPECT_EQ(GetFile("LOG.TXT"), c.After);
            // Read back, the appended line is the last line of the text.
            TextFile file;
            ASSERT_EQ(OpenText(file, "LOG.TXT"), 0);
            std::string line;
            while (!TextEof(file))
                ASSERT_EQ(ReadTextLine(file, line), 0);
            EXPECT_EQ(line, "C.TXT");
            CloseText(file);
        }
    }
}

// An end remembered from the last append is used only while the file is as it was then:
// a file grown, cut or rewritten in place (same size) behind the program is looked at
// again.
TEST_F(TextWriting, ARememberedEndIsLookedForAgainOnceTheFileChanged)
{
    for (const char* way : {"AppendWhole", "AppendToLog"}) {
        SCOPED_TRACE(way);
        // Gives both functions one call form, so the same steps run for each and the loop's result
        // does not depend on which is used.
        const auto append = [way](std::string_view bytes) {
            return way == std::string_view("AppendWhole") ? AppendWhole("LOG.TXT", bytes)
                                                          : AppendToLog("LOG.TXT", bytes);
        };
        unlink("LOG.TXT");
        ASSERT_EQ(append("A.TXT\r\n"), 0);
        // The first append leaves an end to remember, the second can use it, since nothing has
        // touched the file in between.
        ASSERT_EQ(append("B.TXT\r\n"), 0);
        EXPECT_EQ(GetFile("LOG.TXT"), "A.TXT\r\nB.TXT\r\n");
        {
            // In place, same size: only the times tell. They are set apart from the
            // append's own, as a file system whose clock ticks coarsely might not.
            std::fstream out("LOG.TXT", std::ios::binary | std::ios::in | std::ios::out);
            // Offset 7 is the B of the second line. Overwriting "B." with B and Ctrl-Z leaves the
            // size at 14 but moves the end of the text to offset 8, behind an unended "B". An
            // append that trusted the old end would write behind the Ctrl-Z, where no reader
            // looks. The stream is closed at the end of its block, before the times are set, as a
            // later write would change them again.
            out.seekp(7);
            out.write("B\x1a", 2);
        }
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, "LOG.TXT", times, 0), 0);
        ASSERT_EQ(append("C.TXT\r\n"), 0);
        EXPECT_EQ(GetFile("LOG.TXT"), "A.TXT\r\nB\r\nC.TXT\r\n");
        // Now the file is shorter than the remembered end, and its last line has no line end, so
        // one must be added before D.TXT.
        PutFile("LOG.TXT", "X.TXT");   // cut and unended
        ASSERT_EQ(append("D.TXT\r\n"), 0);
        EXPECT_EQ(GetFile("LOG.TXT"), "X.TXT\r\nD.TXT\r\n");
    }
}

// A log's end comes from its tail: a Ctrl-Z there ends its text, one further back is
// not looked for (the log grows behind it), so an append costs the same at any length.
TEST_F(TextWriting, ALogsEndIsFoundInItsTail)
{
    // Three tails long, so the start of the file lies well outside the part that is searched.
    const std::string body(3 * LogTailBytes, 'x');
    struct Case {
        const char* Name;
        std::string Before;
        std::string After;
    } cases[] = {
        {"a Ctrl-Z at the end of a long log", body + "\r\n\x1a", body + "\r\nC.TXT\r\n"},
        {"padding in the last record", body + "\r\n" + std::string(100, '\x1a'),
         body + "\r\nC.TXT\r\n"},
        {"a Ctrl-Z as the tail's first byte",
         body + "\r\n\x1a" + std::string(LogTailBytes - 1, 'z'), body + "\r\nC.TXT\r\n"},
        {"a Ctrl-Z before the tail", "A\r\n\x1a" + body + "\r\n",
         "A\r\n\x1a" + body + "\r\nC.TXT\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PutFile("POP.LOG", c.Before);
        ASSERT_EQ(AppendToLog("POP.LOG", "C.TXT\r\n"), 0);
        EXPECT_EQ(GetFile("POP.LOG"), c.After);
    }
}

// Runs `append` in a child process whose files may not grow past `limit` bytes (SIGXFSZ
// ignored, so a write there fails with EFBIG as on a full disk); its DOS error, or -1.
static int UnderFileLimit(off_t limit, const std::function<int()>& append)
{
    // The size limit holds for the whole process and cannot be raised again without privilege, so
    // it is set in a child and the test itself stays free of it.
    pid_t pid = fork();
    if (pid == 0) {
        // By default this signal ends the process; ignored, it lets the write return an error that
        // the append can handle.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{rlim_t(limit), rlim_t(limit)};
        if (setrlimit(RLIMIT_FSIZE, &cap) != 0)
            _exit(255);
        // The DOS status travels as the exit code, which carries only 8 bits, so it must lie
        // between 0 and 255. A failed limit setup shows as 255.
        _exit(append());
    }
    int status = 0;
    // A child ended by a signal has no exit code to pass on and is reported as -1, which matches
    // no DOS error.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A write that fails part-way (the file limit, a full disk) is cut back: the file keeps
// its text as it was, so the next append does not end the torn bytes as a line of their
// own. For every kind of append.
TEST_F(TextWriting, AFailedAppendLeavesTheTextAsItWas)
{
    // std::function lets plain calls and the longer locked sequence stand in one table and be run
    // by the same loop.
    struct Way {
        const char* Name;
        std::function<int(std::string_view)> Append;
    };
    const Way ways[] = {
        {"AppendWhole", [](std::string_view b) { return AppendWhole("USERS.DAT", b); }},
        {"AppendToLog", [](std::string_view b) { return AppendToLog("USERS.DAT", b); }},
        {"AppendToHostLog", [](std::string_view b) { return AppendToHostLog("USERS.DAT", b); }},
        {"AppendWholeAt",
         [](std::string_view b) {
             FileLock lock;
             int status = LockFileExclusive(lock, "USERS.DAT");
             // This way leaves finding the end to the caller, who passes the offset of the Ctrl-Z,
             // or npos if the file has none. The file is read while the lock is held, so no other
             // holder of the lock can move the end in between.
             if (status == 0)
                 status = AppendWholeAt(lock, GetFile("USERS.DAT").find('\x1a'), b);
             UnlockFile(lock);
             return status;
         }},
    };
    struct Case {
        const char* Name;
        std::string Before;
        // The old Ctrl-Z may be gone even though the append failed, since it is not part of the
        // text a reader sees. The lines before it must be complete.
        std::string Kept;   // after the failed append (a DOS text loses its Ctrl-Z)
        bool Dos;           // the text rules apply (not for the host log)
    } cases[] = {
        {"ended", "Alice\r\n", "Alice\r\n", true},
        {"unended", "Alice", "Alice", true},
        {"with its Ctrl-Z", "Alice\r\n\x1a", "Alice\r\n", true},
    };
    for (const Way& way : ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.Name) + ", " + c.Name);
            PutFile("USERS.DAT", c.Before);
            // Four bytes of room let the write begin but not finish: "Alice" with CR LF is 7
            // bytes, the limit is 11, and the new line needs 11 more. This gives the torn write
            // that has to be cut back.
            EXPECT_EQ(UnderFileLimit(off_t(c.Before.size()) + 4,
                                     [&] { return way.Append("Brand New\r\n"); }),
                      DosDiskWriteError);
            // The host log follows no text rules, so its file must come back byte for byte, Ctrl-Z
            // included, and the second append is left out for it.
            const bool host = way.Name == std::string_view("AppendToHostLog");
            EXPECT_EQ(GetFile("USERS.DAT"), host ? c.Before : c.Kept);
            if (host)
                continue;
            // Runs in the parent, where no limit applies, and shows that the file is still fit for
            // use after the failure.
            ASSERT_EQ(way.Append("Carol\r\n"), 0);
            // Only the unended text ends in the letter e, so only there is a CR LF expected
            // between Alice and Carol.
            EXPECT_EQ(GetFile("USERS.DAT"),
                      c.Kept + (c.Kept.back() == 'e' ? "\r\n" : "") + "Carol\r\n");
        }
    }
}

TEST_F(TextWriting, AppendingToAReadOnlyFileIsRefusedAndChangesNothing)
{
    PutFile("RO.TXT", "A.TXT\x1a");
    // Read-only as DOS has it: for every user, root included.
    ASSERT_EQ(chmod("RO.TXT", 0444), 0);
    // The Ctrl-Z is still there in the final check, so the refusal has to come before the old end
    // is cut off.
    EXPECT_EQ(AppendWhole("RO.TXT", "B.TXT\r\n"), DosAccessDenied);
    TextFile file;
    EXPECT_EQ(AppendText(file, "RO.TXT"), DosAccessDenied);
    EXPECT_EQ(GetFile("RO.TXT"), "A.TXT\x1a");
}

class OpenErrors : public ScratchTest {};

TEST_F(OpenErrors, DosNumbers)
{
    ASSERT_EQ(mkdir("DIR", 0777), 0);
    PutFile("FILE.TXT", "x");
    // One Read value serves for both OpenText and OpenRecord, which must agree on every path. A
    // file used as a directory gives a missing path, while a directory used as a file gives access
    // denied.
    struct Case {
        const char* Path;
        int Read;     // OpenText
        int Create;   // CreateText
    };
    const std::vector<Case> cases = {
        {"MISSING.TXT", DosFileNotFound, 0},
        {"NODIR\\X.TXT", DosPathNotFound, DosPathNotFound},
        {"NODIR\\DEEPER\\X.TXT", DosPathNotFound, DosPathNotFound},
        {"dir", DosAccessDenied, DosAccessDenied},
        {"file.txt\\x", DosPathNotFound, DosPathNotFound},
        {"dir\\missing.txt", DosFileNotFound, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        TextFile file;
        // The reading calls come before CreateText, because that makes the file in the rows
        // expecting 0, and the name would then be found.
        EXPECT_EQ(OpenText(file, c.Path), c.Read);
        // Closes run whether or not the open succeeded, so closing a file that was never opened
        // has to be harmless.
        CloseText(file);
        RecordFile record;
        EXPECT_EQ(OpenRecord(record, c.Path), c.Read);
        CloseRecord(record);
        EXPECT_EQ(CreateText(file, c.Path), c.Create);
        CloseText(file);
    }
}

TEST_F(OpenErrors, WhatIsNeitherAFileNorADirectoryIsNoFile)
{
    // A FIFO would keep open() waiting for a writer for ever, /dev/zero would read
    // without end and a device may act on being opened: none is opened at all.
    ASSERT_EQ(mkfifo("FIFO.TXT", 0666), 0);
    // Links reach the devices without the rights that making a device node would need, and show
    // that the check follows a link to what it points to.
    ASSERT_EQ(symlink("/dev/zero", "ZERO.TXT"), 0);
    ASSERT_EQ(symlink("/dev/null", "NULL.TXT"), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/SOCKET.TXT", Scratch.Path.c_str());
    // Binding is what creates the socket's entry in the directory; the descriptor stays open until
    // the loop is done.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const char* name : {"FIFO.TXT", "ZERO.TXT", "NULL.TXT", "SOCKET.TXT"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(FileExists(name));
        TextFile file;
        EXPECT_EQ(OpenText(file, name), DosFileNotFound) << "read as a file that is not there";
        EXPECT_EQ(file.Fd, -1);
        RecordFile record;
        EXPECT_EQ(OpenRecord(record, name), DosFileNotFound);
        EXPECT_EQ(record.Fd, -1);
        // Reading treats these names as missing, but writing may not, or it would try to create a
        // file where something already stands. Hence the different code.
        EXPECT_EQ(CreateText(file, name), DosAccessDenied) << "nothing is written into it";
        EXPECT_EQ(AppendText(file, name), DosAccessDenied);
        EXPECT_EQ(AppendWhole(name, "x"), DosAccessDenied);
        FileLock lock;
        // Only failure is required here, not a certain code, together with a descriptor that shows
        // no lock is held.
        EXPECT_NE(LockFileExclusive(lock, name), 0);
        EXPECT_EQ(lock.Fd, -1);
    }
    close(sock);
    SearchRec rec;
    std::vector<std::string> found;
    // The directory holds nothing but the four special entries, so even with the widest mask the
    // search must come back empty.
    for (int status = FindFirst("*.*", FaAnyFile, rec); status == 0; status = FindNext(rec))
        found.push_back(rec.Name);
    EXPECT_TRUE(found.empty()) << "the directory search shows none of them";
}

class RecordFiles : public ScratchTest {};

TEST_F(RecordFiles, WrittenAndReadInBlocks)
{
    std::string data;
    // Multiplying by 7 and keeping the low byte runs through all 256 values, CR, LF, NUL and
    // Ctrl-Z among them. Record files must carry them unchanged, with none of the text rules
    // applied.
    for (int i = 0; i < 3000; ++i)
        data.push_back(char(i * 7));
    RecordFile file;
    ASSERT_EQ(CreateRecord(file, "ansi\\bookmenu.ans"), DosPathNotFound);
    ASSERT_EQ(CreateRecord(file, "BLOCKS.DAT"), 0);
    ASSERT_EQ(WriteBlock(file, data.data(), 1000), 0);
    // Written as 1000 and 2000 bytes but read back in steps of 1024: the file keeps no trace of
    // how it was written.
    ASSERT_EQ(WriteBlock(file, data.data() + 1000, 2000), 0);
    ASSERT_EQ(CommitRecord(file), 0);
    ASSERT_EQ(CloseRecord(file), 0);
    EXPECT_EQ(CloseRecord(file), 0);

    ASSERT_EQ(OpenRecord(file, "blocks.dat"), 0);
    std::string back;
    std::vector<size_t> sizes;
    char block[1024];
    for (;;) {
        // Set to a wrong count first, so the 0 that ends the loop has to come from ReadBlock.
        size_t got = 99;
        ASSERT_EQ(ReadBlock(file, block, sizeof block, got), 0);
        sizes.push_back(got);
        if (got == 0)
            break;
        back.append(block, got);
    }
    // 3000 bytes are two full blocks and 952 more. A short block is no error, and the end is a
    // successful read of 0 bytes.
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 952, 0}));
    EXPECT_EQ(back, data);
    // A record open for reading gives a write error, while a closed one gives DosFileNotOpen, as
    // the last line checks.
    EXPECT_EQ(WriteBlock(file, "x", 1), DosDiskWriteError);   // opened read only
    CloseRecord(file);

    size_t got = 5;
    EXPECT_EQ(ReadBlock(file, block, sizeof block, got), DosFileNotOpen);
    // A failed read also resets the count, so a caller that looks only at the count takes no old
    // bytes for new ones.
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(WriteBlock(file, "x", 1), DosFileNotOpen);
}
