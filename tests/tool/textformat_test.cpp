// The text format checker: the byte streams, the three rewrites, the check rounds and
// the reformat-or-truncate question.
#include <cstdlib>
#include <atomic>
#include "platform/console/console.h"
#include "platform/machine/vectors.h"
#include "tests/support/machine_fixture.h"
#include "tests/tool/tool_support.h"
#include "tool/maintenance.h"
#include "tool/textformat.h"
#include "tool/tool_state.h"

using namespace tooltest;

namespace {

std::string RunPass(void (*pass)(ByteSource&, ByteSink&, ProgressFn), const std::string& input)
{
    LibraryDir dir;
    InDirectory here(dir);
    dir.Write("TEXT/IN.TXT", input);
    ByteSource source;
    EXPECT_TRUE(OpenSource(source, "TEXT\\IN.TXT"));
    ByteSink sink;
    CreateSink(sink, "TEXT\\OUT.TXT");
    pass(source, sink, nullptr);
    CloseSource(source);
    FlushSink(sink);
    return dir.Read("TEXT/OUT.TXT");
}

std::string X(size_t n, char c = 'x') { return std::string(n, c); }

struct PassCase {
    const char* What;
    std::string Input;
    std::string Output;
};

TEST(RewritePasses, ToDosPutsACrBeforeEveryLoneLf)
{
    const PassCase cases[] = {
        {"Unix lines", "a\nb\n", "a\r\nb\r\n"},
        {"mixed line ends: a CR LF stays as it is", "a\r\nb\nc", "a\r\nb\r\nc"},
        {"an LF after a CR LF is lone", "a\r\n\nb", "a\r\n\r\nb"},
        {"CR CR LF keeps both CRs", "a\r\r\nb\n", "a\r\r\nb\r\n"},
        {"LF CR: the LF is lone, the CR stays", "a\n\rb", "a\r\n\rb"},
        {"a CR LF across a block boundary", X(32767) + "\r\nb\n", X(32767) + "\r\nb\r\n"},
        {"a lone CR stays", "a\rb", "a\rb"},
        {"one byte", "\n", "\r\n"},
    };
    for (const PassCase& c : cases)
        EXPECT_EQ(RunPass(RewriteToDos, c.Input), c.Output) << c.What;
}

TEST(RewritePasses, TruncateKeeps79CharactersAndTheLineEnd)
{
    const PassCase cases[] = {
        {"a 100-character line", X(100) + "\r\nshort\r\n", X(79) + "\r\nshort\r\n"},
        {"79 and 80 characters", X(79) + "\r\n" + X(80, 'y') + "\r\n",
         X(79) + "\r\n" + X(79, 'y') + "\r\n"},
        {"a long last line keeps the last byte", "a\r\n" + X(99, 'y') + "z",
         "a\r\n" + X(79, 'y') + "z"},
        {"a long line ended by CR alone keeps the next line", X(100) + "\rnext\r",
         X(79) + "\rnext\r"},
        {"two long lines", X(90) + "\r\n" + X(85, 'y') + "\r\n",
         X(79) + "\r\n" + X(79, 'y') + "\r\n"},
    };
    for (const PassCase& c : cases)
        EXPECT_EQ(RunPass(RewriteTruncate, c.Input), c.Output) << c.What;
}

TEST(RewritePasses, ReformatJoinsAndWrapsLines)
{
    const std::string words14 = [] {
        std::string text;
        for (int i = 0; i < 14; ++i)
            text += "abcd ";
        return text;
    }();   // 70 characters
    const PassCase cases[] = {
        {"two short lines join with a blank", "one\r\ntwo\r\n", "one two "},
        {"an empty line ends the paragraph", "aa\r\n\r\nbb\r\n", "aa \r\nbb "},
        {"each further empty line is one more line end", "aa\r\n\r\n\r\nbb\r\n", "aa \r\n\r\nbb "},
        {"the first blank after column 70 breaks and is dropped", words14 + "efgh ijkl\r\n",
         words14 + "efgh\r\nijkl "},
        {"a joined line end after column 70 breaks", X(72) + "\r\nnext\r\n", X(72) + "\r\n next "},
        {"a word past column 79 goes on on the next line", X(100) + "\r\n",
         X(79) + "\r\n" + X(21) + " "},
        {"a long word is cut every 79 characters", X(200), X(79) + "\r\n" + X(79) + "\r\n" + X(42)},
        {"a blank in column 80 is dropped with the break", X(79) + " y\r\n", X(79) + "\r\ny "},
        {"an LF without CR is dropped", "a\nb", "ab"},
    };
    for (const PassCase& c : cases)
        EXPECT_EQ(RunPass(RewriteReformat, c.Input), c.Output) << c.What;
}

TEST(ByteStreams, ReadEveryByteAcrossBlocksAndEndAtTheSize)
{
    for (size_t size : {size_t(1), size_t(32767), size_t(32768), size_t(32769), size_t(100000)}) {
        std::string bytes;
        for (size_t i = 0; i < size; ++i)
            bytes.push_back(char(i * 31 % 251));
        EXPECT_TRUE(RunPass(RewriteToDos, bytes) == [&] {
            std::string dos;
            for (char c : bytes) {
                if (c == '\n')
                    dos.push_back('\r');
                dos.push_back(c);
            }
            return dos;
        }()) << size;
    }
    LibraryDir dir;
    InDirectory here(dir);
    dir.Write("TEXT/EMPTY.TXT", "");
    ByteSource source;
    ASSERT_TRUE(OpenSource(source, "TEXT\\EMPTY.TXT"));
    EXPECT_TRUE(source.AtEnd);
    EXPECT_EQ(source.Size, 0u);
    CloseSource(source);
    EXPECT_FALSE(OpenSource(source, "TEXT\\MISSING.TXT"));
}

TEST(RepairQuestion, OnlyRAndTChooseUntilTheTimeHasPassed)
{
    struct Case {
        uint8_t Key;
        uint16_t Ticks;
        RepairAnswer Answer;
    };
    const Case cases[] = {
        {'R', 0, RepairAnswer::Reformat},      {'r', 0, RepairAnswer::Reformat},
        {'T', 0, RepairAnswer::Truncate},      {'t', 500, RepairAnswer::Truncate},
        {'x', 0, RepairAnswer::KeepWaiting},   {'\r', 100, RepairAnswer::KeepWaiting},
        {'x', 182, RepairAnswer::KeepWaiting}, {'x', 183, RepairAnswer::Reformat},
        {0, 65535, RepairAnswer::Reformat},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextRepairAnswer(c.Key, c.Ticks), c.Answer) << int(c.Key) << " at " << c.Ticks;
}

// A run that adds BOOK.TXT (missing from every list) answers `repairKeys` to the checker
// and five entries to the questions.
RunResult IntakeRun(const LibraryDir& dir, const std::string& text,
                    const std::string& repairKeys = "")
{
    dir.MakeDirs({"MARKS"});
    for (const char* list : {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"})
        dir.WriteList(list, "", "");
    dir.Write("TEXT/BOOK.TXT", text);
    return RunShelver(dir, {"/I"}, repairKeys + "e\rt\ra\rs\rc\r");
}

TEST(CheckTextFormat, LeavesGoodBooksAndDefectsInTheLastLineAlone)
{
    const PassCase cases[] = {
        {"CR LF lines of 79", X(79) + "\r\n" + X(79) + "\r\n", ""},
        {"a first line of 80", X(80) + "\r\nb\r\n", ""},
        {"lines ended by CR alone", X(79) + "\r" + X(79) + "\r", ""},
        {"an empty book", "", ""},
        // The scan stops 80 characters into a line (81 into the first); only when that
        // is the book's last byte is the defect left alone.
        {"a last line of 80 without line end", "ok\r\n" + X(80), ""},
        {"a one-line book of 81", X(81), ""},
        {"a one-line Unix book", "hello\n", ""},
    };
    for (const PassCase& c : cases) {
        LibraryDir dir;
        RunResult run = IntakeRun(dir, c.Input);
        EXPECT_EQ(run.Code, 0) << c.What;
        EXPECT_EQ(CountOf(run.Output, "Checking BOOK.TXT's text format...\r\n"), 1u) << c.What;
        EXPECT_FALSE(Contains(run.Output, "Invalid format")) << c.What;
        EXPECT_TRUE(dir.Read("TEXT/BOOK.TXT") == c.Input) << c.What;
    }
}

TEST(CheckTextFormat, RepairsAndChecksAgain)
{
    struct Case {
        const char* What;
        std::string Input;
        std::string Keys;
        std::string Report;   // the lines from "Invalid format" on
        std::string Output;   // the book afterwards
    };
    const Case cases[] = {
        {"a Unix book", "one\ntwo\nthree\n", "",
         "Invalid format at character4\r\nBOOK.TXT needs reformatting.\r\nConverting from "
         "Unix-style to MS-DOS...\r\n",
         "one\r\ntwo\r\nthree\r\n"},
        {"mixed line ends", "a\r\nb\nc\n", "",
         "Invalid format at character5\r\nBOOK.TXT needs reformatting.\r\nConverting from "
         "Unix-style to MS-DOS...\r\n",
         "a\r\nb\r\nc\r\n"},
        {"a first line of 81, truncated", X(81) + "\r\nb\r\n", "T",
         "Invalid format at character81\r\nBOOK.TXT needs reformatting.\r\nBOOK.TXT has more than "
         "79 collumns.\r\n"
         "[R]eformat or [T]runcate? \r\nTruncating lines...\r\n",
         X(79) + "\r\nb\r\n"},
        {"a second line of 80, truncated after other keys", "a\r\n" + X(80) + "\r\nb\r\n", "xyzt",
         "Invalid format at character83\r\nBOOK.TXT needs reformatting.\r\nBOOK.TXT has more than "
         "79 collumns.\r\n"
         "[R]eformat or [T]runcate? \r\nTruncating lines...\r\n",
         "a\r\n" + X(79) + "\r\nb\r\n"},
        {"a long last line without line end, truncated", "ok\r\n" + X(100), "t",
         "Invalid format at character84\r\nBOOK.TXT needs reformatting.\r\nBOOK.TXT has more than "
         "79 collumns.\r\n"
         "[R]eformat or [T]runcate? \r\nTruncating lines...\r\n",
         "ok\r\n" + X(80)},
        {"a long line, reformatted", "short\r\n" + X(100) + "\r\nend\r\n", "r",
         "Invalid format at character87\r\nBOOK.TXT needs reformatting.\r\nBOOK.TXT has more than "
         "79 collumns.\r\n"
         "[R]eformat or [T]runcate? \r\nReformatting line length...\r\n",
         "short " + X(72) + "\r\n" + X(28) + " end "},
    };
    for (const Case& c : cases) {
        LibraryDir dir;
        RunResult run = IntakeRun(dir, c.Input, c.Keys);
        EXPECT_EQ(run.Code, 0) << c.What;
        EXPECT_EQ(CountOf(run.Output, "Checking BOOK.TXT's text format...\r\n"), 2u)
            << c.What << "\n"
            << run.Output;
        EXPECT_TRUE(Contains(run.Output, c.Report)) << c.What << "\n" << run.Output;
        EXPECT_EQ(dir.Read("TEXT/BOOK.TXT"), c.Output) << c.What;
        EXPECT_FALSE(dir.Exists("TEXT/TMP$ADD.TMP")) << c.What;
        EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), "t\r\n") << c.What;
    }
}

// A UTF-8 book becomes CP437 before anything else is looked at; a book that is no valid
// UTF-8, or holds no character of more than one byte, is CP437 already and stays.
TEST(CheckTextFormat, AUtf8BookBecomesCp437)
{
    // The count follows the progress count, which ends on its own line's start.
    const std::string converting = "Checking BOOK.TXT's text format...\r\nBOOK.TXT is UTF-8 "
                                   "text.\r\nConverting from UTF-8 to the PC character set...\r\n";
    struct Case {
        const char* What;
        std::string Input;
        std::string Report;   // empty: not converted
        std::string Count;
        std::string Output;
    } cases[] = {
        {"quotes, dashes and accented letters",
         "\xE2\x80\x9C"
         "Caf\xC3\xA9\xE2\x80\x9D \xE2\x80\x94 na\xC3\xAFve\xE2\x80\xA6\r\n",
         converting, "\r4 characters have no PC form: 4 written alike, 0 as ?\r\n",
         "\"Caf\x82\" -- na\x8Bve...\r\n"},
        {"box drawing and Greek CP437 has", "\xE2\x95\x94\xE2\x95\x90\xCE\xB1\xCF\x80\r\n",
         converting, "\rEvery character has its PC form.\r\n", "\xC9\xCD\xE0\xE3\r\n"},
        {"the byte-order mark goes", "\xEF\xBB\xBFplain\r\n", converting,
         "\r1 character has no PC form: 1 written alike, 0 as ?\r\n", "plain\r\n"},
        {"what no table names", "\xD0\x96ok \xF0\x9F\x98\x80\r\n", converting,
         "\r2 characters have no PC form: 0 written alike, 2 as ?\r\n", "?ok ?\r\n"},
        {"a CP437 book (no valid UTF-8)", "Caf\x82 \xC9\xCD\xBB\r\n", "", "",
         "Caf\x82 \xC9\xCD\xBB\r\n"},
        {"a sequence cut off by the end", "caf\xC3", "", "", "caf\xC3"},
        {"an overlong form", "a\xC0\xAF\r\n", "", "", "a\xC0\xAF\r\n"},
        {"ASCII alone", "plain\r\n", "", "", "plain\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        LibraryDir dir;
        RunResult run = IntakeRun(dir, c.Input);
        EXPECT_EQ(run.Code, 0);
        EXPECT_TRUE(dir.Read("TEXT/BOOK.TXT") == c.Output) << dir.Read("TEXT/BOOK.TXT");
        EXPECT_FALSE(dir.Exists("TEXT/TMP$ADD.TMP"));
        if (c.Report.empty()) {
            EXPECT_FALSE(Contains(run.Output, "UTF-8")) << run.Output;
            EXPECT_EQ(CountOf(run.Output, "Checking BOOK.TXT's text format...\r\n"), 1u);
        } else {
            EXPECT_TRUE(Contains(run.Output, c.Report)) << run.Output;
            EXPECT_TRUE(Contains(run.Output, c.Count + "Checking BOOK.TXT's")) << run.Output;
            EXPECT_EQ(CountOf(run.Output, "Checking BOOK.TXT's text format...\r\n"), 2u);
        }
    }
}

// Line ends and lengths are looked at after the conversion, in characters: a line of 79
// characters is no long line however many bytes they took, and a long line is cut or
// broken between characters, never inside one. Every byte of the result is checked.
TEST(CheckTextFormat, LineLengthsCountCharactersAfterConversion)
{
    std::string e79;
    std::string cp79;
    for (int i = 0; i < 79; ++i) {
        e79 += i % 2 == 0 ? "\xC3\xA9" : "\xE2\x80\x94";   // e acute, em dash
        cp79 += i % 2 == 0 ? "\x82" : "--";
    }
    // 40 e-acutes and 39 dashes of two: 118 CP437 bytes, a long line after conversion.
    std::string accents;
    for (int i = 0; i < 100; ++i)
        accents += "\xC3\xA9";   // 200 bytes, 100 characters
    const std::string cpAccents(100, '\x82');
    struct Case {
        const char* What;
        std::string Input;
        std::string Keys;
        std::string Output;
    } cases[] = {
        {"79 characters, the last of two bytes", std::string(78, 'a') + "\xC3\xA9\r\nb\r\n", "",
         std::string(78, 'a') + "\x82\r\nb\r\n"},
        {"79 characters in 158 bytes", accents.substr(0, 158) + "\r\nb\r\n", "",
         std::string(79, '\x82') + "\r\nb\r\n"},
        {"100 characters truncated at 79 characters", accents + "\r\nend\r\n", "T",
         cpAccents.substr(0, 79) + "\r\nend\r\n"},
        {"Unix line ends: converted, then given CRs, then cut", accents + "\nend\n", "T",
         cpAccents.substr(0, 79) + "\r\nend\r\n"},
        {"100 characters reformatted", accents + "\r\nend\r\n", "R",
         cpAccents.substr(0, 79) + "\r\n" + cpAccents.substr(79) + " end "},
        {"dashes spelled out make the line long", e79 + "\r\nend\r\n", "T",
         cp79.substr(0, 79) + "\r\nend\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        LibraryDir dir;
        RunResult run = IntakeRun(dir, c.Input, c.Keys);
        EXPECT_EQ(run.Code, 0);
        EXPECT_TRUE(Contains(run.Output, "Converting from UTF-8")) << run.Output;
        const std::string book = dir.Read("TEXT/BOOK.TXT");
        ASSERT_EQ(book.size(), c.Output.size()) << book;
        for (size_t i = 0; i < book.size(); ++i)
            EXPECT_EQ(uint8_t(book[i]), uint8_t(c.Output[i])) << "byte " << i;
    }
}

TEST(CheckTextFormat, AUnixBookComesOutAsUnix2dosWritesIt)
{
    LibraryDir dir;
    const std::string source =
        std::string(SOURCE_DIR) + "/../shared/books/edgar_allen_poe_completed_works.txt";
    std::ifstream in(source, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.empty()) {
        // A checkout without the shared books beside it: a book of our own, in the same
        // shape (UTF-8 bytes, blank lines, a 0xFF byte, no line over 79 columns).
        for (int i = 0; i < 3000; ++i) {
            text += "Line " + std::to_string(i) + " of a book, caf\xC3\xA9 and \xFF.\n";
            if (i % 7 == 0)
                text += "\n";
        }
    }
    // A byte no UTF-8 holds makes the book CP437, left as it is but for its line ends.
    text = "\xFF" + text;
    std::string unixText;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            unixText.push_back(text[i]);
    // Long lines would bring the other question; the book's own are short enough.
    dir.Write("expected.txt", unixText);
    ASSERT_EQ(std::system(("unix2dos -q " + dir.Path + "/expected.txt").c_str()), 0);
    RunResult run = IntakeRun(dir, unixText);
    EXPECT_EQ(run.Code, 0);
    EXPECT_TRUE(Contains(run.Output, "Converting from Unix-style to MS-DOS..."));
    EXPECT_TRUE(dir.Read("TEXT/BOOK.TXT") == dir.Read("expected.txt"));
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c != ' ' && c != '\r' && c != '\n') {
            word.push_back(c);
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// Every word of `in` stands in `out` in order, none glued to another; a reformat may
// only break a word that runs past the last column into pieces on following lines.
bool KeepsEveryWord(const std::string& in, const std::string& out)
{
    const std::vector<std::string> inWords = Words(in);
    const std::vector<std::string> outWords = Words(out);
    size_t next = 0;
    for (const std::string& word : inWords) {
        std::string_view rest = word;
        while (!rest.empty()) {
            if (next >= outWords.size() || rest.substr(0, outWords[next].size()) != outWords[next])
                return false;
            rest.remove_prefix(outWords[next].size());
            ++next;
        }
    }
    return next == outWords.size();
}

// No lone LF, no line over 79: what the checker promises a book it repaired.
void ExpectLibraryFormat(const std::string& book, const std::string& what)
{
    size_t column = 0;
    for (size_t i = 0; i < book.size(); ++i) {
        if (book[i] == '\n') {
            ASSERT_TRUE(i > 0 && book[i - 1] == '\r') << what << ": lone LF at " << i;
            continue;
        }
        column = book[i] == '\r' ? 0 : column + 1;
        ASSERT_LE(column, 79u) << what << ": long line at " << i;
    }
}

TEST(CheckTextFormat, AUnixBookWithALongFirstLineGetsItsLineEndsFirst)
{
    struct Case {
        const char* What;
        std::string Input;
        std::string Keys;
        std::string Report;   // the first round's report
        std::string Output;
    };
    const std::string title = "The Project Gutenberg eBook of a book whose title line runs on " +
                              X(40) + " and on";   // 110 bytes
    const Case cases[] = {
        {"truncated: the title line loses its end, the rest stays", title + "\nline two\nthree\n",
         "T",
         "Invalid format at character111\r\nBOOK.TXT needs reformatting.\r\nConverting from "
         "Unix-style to MS-DOS...\r\n",
         title.substr(0, 79) + "\r\nline two\r\nthree\r\n"},
        {"reformatted: every word stays", title + "\nline two\nthree\n", "R",
         "Invalid format at character111\r\nBOOK.TXT needs reformatting.\r\nConverting from "
         "Unix-style to MS-DOS...\r\n",
         "The Project Gutenberg eBook of a book whose title line runs on " + X(16) + "\r\n" +
             X(24) + " and on line two three "},
        {"CR LF lines with one lone LF behind a long line", X(90) + "\r\nb\nc\r\n", "T",
         "Invalid format at character94\r\nBOOK.TXT needs reformatting.\r\nConverting from "
         "Unix-style to MS-DOS...\r\n",
         X(79) + "\r\nb\r\nc\r\n"},
    };
    for (const Case& c : cases) {
        LibraryDir dir;
        RunResult run = IntakeRun(dir, c.Input, c.Keys);
        EXPECT_EQ(run.Code, 0) << c.What;
        EXPECT_TRUE(Contains(run.Output, "Checking BOOK.TXT's text format...\r\n" + c.Report))
            << c.What << "\n"
            << run.Output;
        EXPECT_EQ(CountOf(run.Output, "Checking BOOK.TXT's text format...\r\n"), 3u) << c.What;
        EXPECT_EQ(dir.Read("TEXT/BOOK.TXT"), c.Output) << c.What;
    }
}

TEST(CheckTextFormat, SharedBooksWithALongFirstLineKeepEveryWord)
{
    const std::string books = std::string(SOURCE_DIR) + "/../shared/books/";
    const char* files[] = {"war_and_peace.txt", "HP_lovecraft_completed_works.txt",
                           "edgar_allen_poe_completed_works.txt"};
    const std::string title =
        "The Project Gutenberg EBook of the Complete Works, by Their Author, with a title line "
        "longer than any screen";
    for (const char* file : files) {
        std::ifstream in(books + file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.empty())
            GTEST_SKIP() << "the shared books are not beside this checkout";
        // The 0xFF ends the title line as no UTF-8 may: the book is CP437, and every
        // word comes out as it went in.
        const std::string input = title + "\xFF\n" + text;
        LibraryDir dir;
        RunResult run = IntakeRun(dir, input, "R");
        EXPECT_EQ(run.Code, 0) << file;
        EXPECT_TRUE(Contains(run.Output, "Converting from Unix-style to MS-DOS...")) << file;
        const std::string book = dir.Read("TEXT/BOOK.TXT");
        EXPECT_GT(book.size(), text.size()) << file;
        EXPECT_TRUE(KeepsEveryWord(input, book)) << file << ": words were lost or glued";
        ExpectLibraryFormat(book, file);
    }
}

// A shell line around the tool: limits and ids are set there, then it execs the tool.
RunResult ShelverUnder(const LibraryDir& dir, const std::string& setup, const std::string& input)
{
    return RunProgram(dir.Path, {"-c", setup + " exec " SHELVER_BIN " /I"}, input, "/bin/sh");
}

TEST(CheckTextFormat, AFailedRepairLeavesTheBookAndNoPartialCopy)
{
    // The line-end rewrite, and the UTF-8 conversion that comes before it.
    for (const std::string line :
         {"of a Unix book.\n", "of a \xE2\x80\x9CUTF-8\xE2\x80\x9D book.\r\n"}) {
        SCOPED_TRACE(line);
        LibraryDir dir;
        std::string book;
        for (int i = 0; book.size() < 300000; ++i)
            book += "Line " + std::to_string(i) + " " + line;
        dir.MakeDirs({"MARKS"});
        for (const char* list : {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"})
            dir.WriteList(list, "", "");
        dir.Write("TEXT/BOOK.TXT", book);
        // A disk that fills after 64 KB: the repair's writes fail part-way through.
        RunResult run = ShelverUnder(dir, "trap '' XFSZ; ulimit -f 128;", "e\rt\ra\rs\rc\r");
        EXPECT_EQ(run.Code, 101) << run.Output;
        EXPECT_TRUE(Contains(run.Output, "Runtime error 101")) << run.Output;
        EXPECT_FALSE(dir.Exists("TEXT/TMP$ADD.TMP"));
        EXPECT_TRUE(dir.Read("TEXT/BOOK.TXT") == book);
    }
}

TEST(CheckTextFormat, AReadOnlyBookIsLeftAsItIs)
{
    LibraryDir dir;
    dir.MakeDirs({"MARKS"});
    for (const char* list : {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"})
        dir.WriteList(list, "", "");
    const std::string book = "one\ntwo\n" + X(100) + "\n";
    dir.Write("TEXT/BOOK.TXT", book);
    // Read-only as DOS has it, for every user: a sysop who runs the tool as root does not
    // get the book rewritten either.
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path))
        fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add, ignored);
    fs::permissions(dir.Path, fs::perms::all, fs::perm_options::add, ignored);
    fs::permissions(dir.Path + "/TEXT/BOOK.TXT",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    RunResult run = ShelverUnder(dir, "", "e\rt\ra\rs\rc\r");
    EXPECT_EQ(run.Code, 5) << run.Output;
    EXPECT_TRUE(Contains(run.Output, "Invalid format at character4")) << run.Output;
    EXPECT_TRUE(Contains(run.Output, "Runtime error 5")) << run.Output;
    EXPECT_TRUE(dir.Read("TEXT/BOOK.TXT") == book);
    EXPECT_EQ(fs::status(dir.Path + "/TEXT/BOOK.TXT").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(dir.Exists("TEXT/TMP$ADD.TMP"));
}

// The question's ten seconds, on the fast clock: a key that is neither R nor T ends the
// wait only once 182 ticks have passed, and then the book is reformatted. The late key
// comes from a tick handler under the tool's, once the first key has been taken.
std::atomic<bool> LateKeyPushed{false};
void PushLateKey()
{
    if (LateKeyPushed.load() || KeyPressed() || StopwatchTicks.load() <= RepairQuestionTicks)
        return;
    LateKeyPushed = true;
    PushKeys("y");
}

class RepairWait : public MachineTest {
  protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        LateKeyPushed = false;
        StopwatchTicks = 0;
        SetVector(UserTickVector, PushLateKey);
        InstallTickHandler();
    }
    void TearDown() override
    {
        ToolExit();
        MachineTest::TearDown();
    }
};

TEST_F(RepairWait, AnotherKeyAfter182TicksReformats)
{
    LibraryDir dir;
    InDirectory here(dir);
    dir.Write("TEXT/BOOK.TXT", "short\r\n" + X(100) + "\r\nend\r\n");
    PushKeys("x");   // at once: ignored
    const uint32_t before = BiosTickCount();
    CheckTextFormat("BOOK.TXT");
    EXPECT_TRUE(LateKeyPushed.load());
    EXPECT_GT(BiosTickCount() - before, uint32_t(RepairQuestionTicks));
    EXPECT_EQ(dir.Read("TEXT/BOOK.TXT"), "short " + X(72) + "\r\n" + X(28) + " end ");
}

}   // namespace

namespace {

// A book already in every list that is UTF-8 text (taken in before intake converted):
// the automatic run names it and leaves it; the interactive run converts it; a CP437 or
// ASCII book in the lists gives no word.
TEST(CheckTextFormat, AListedUtf8BookIsNamedByEveryRunAndConvertedByAnInteractiveOne)
{
    const std::string utf8 = "\xE2\x80\x9CQuoted\xE2\x80\x9D caf\xC3\xA9\r\n";
    for (const std::string mode : {"/A", "/I"}) {
        SCOPED_TRACE(mode);
        LibraryDir dir;
        dir.MakeDirs({"MARKS"});
        for (const char* list : {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"})
            dir.WriteList(list, "a\r\nb\r\nc\r\n", "OLD.TXT\r\nPLAIN.TXT\r\nPC.TXT\r\n");
        dir.Write("TEXT/OLD.TXT", utf8);
        dir.Write("TEXT/PLAIN.TXT", "plain\r\n");
        dir.Write("TEXT/PC.TXT", "caf\x82\r\n");
        RunResult run = RunShelver(dir, {mode});
        EXPECT_EQ(run.Code, 0) << run.Output;
        EXPECT_FALSE(Contains(run.Output, "PLAIN.TXT is")) << run.Output;
        EXPECT_FALSE(Contains(run.Output, "PC.TXT is")) << run.Output;
        EXPECT_FALSE(Contains(run.Output, "Checking PC.TXT")) << run.Output;
        EXPECT_FALSE(Contains(run.Output, "Checking PLAIN.TXT")) << run.Output;
        EXPECT_EQ(dir.Read("TEXT/PC.TXT"), "caf\x82\r\n");
        if (mode == "/A") {
            EXPECT_TRUE(Contains(
                run.Output, "TEXT\\OLD.TXT is UTF-8 text: an interactive run converts it.\r\n"))
                << run.Output;
            EXPECT_EQ(dir.Read("TEXT/OLD.TXT"), utf8);
        } else {
            EXPECT_TRUE(Contains(run.Output,
                                 "Checking OLD.TXT's text format...\r\nOLD.TXT is UTF-8 "
                                 "text.\r\n"))
                << run.Output;
            EXPECT_TRUE(Contains(run.Output, "Converting from UTF-8 to the PC character set..."));
            EXPECT_EQ(dir.Read("TEXT/OLD.TXT"), "\"Quoted\" caf\x82\r\n");
        }
    }
}

}   // namespace

namespace {

// The passes take runs of ASCII out of a block at once: a character that starts at the
// last byte of a block, one cut by the block's end, and runs that end at it all come
// out whole. Every byte is checked.
TEST(CheckTextFormat, AUtf8BookOfSeveralBlocksComesOutWholeAcrossEveryBlockEnd)
{
    std::string input;
    std::string expected;
    auto add = [&](const std::string& in, const std::string& out) {
        input += in;
        expected += out;
    };
    const std::string line = std::string(70, 'x') + "\r\n";   // 72 bytes
    for (int block = 1; block <= 4; ++block) {
        while (input.size() + line.size() < size_t(block) * 32768 - 2)
            add(line, line);
        // Pad to the block's end less `block - 1` bytes, then a three-byte dash across it.
        const size_t pad = size_t(block) * 32768 - input.size() - size_t(block - 1) - 1;
        add(std::string(pad, 'y') + "\r\n", std::string(pad, 'y') + "\r\n");
        add("\xE2\x80\x94", "--");
        add("\r\n", "\r\n");
    }
    add("\xC3\xA9nd\r\n", "\x82nd\r\n");
    LibraryDir dir;
    RunResult run = IntakeRun(dir, input);
    EXPECT_EQ(run.Code, 0);
    EXPECT_TRUE(Contains(run.Output, "Converting from UTF-8")) << run.Output;
    const std::string book = dir.Read("TEXT/BOOK.TXT");
    ASSERT_EQ(book.size(), expected.size());
    size_t wrong = 0;
    for (size_t i = 0; i < book.size(); ++i)
        wrong += book[i] != expected[i] ? 1 : 0;
    EXPECT_EQ(wrong, 0u);
}

}   // namespace

namespace {

// A read-only UTF-8 book in the lists is named and left: the reader can show it as it is,
// and the run goes on (a new read-only book that needs a repair ends the run instead).
TEST(CheckTextFormat, AListedReadOnlyUtf8BookIsNamedAndLeft)
{
    const std::string utf8 = "caf\xC3\xA9\r\n";
    LibraryDir dir;
    dir.MakeDirs({"MARKS"});
    for (const char* list : {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"})
        dir.WriteList(list, "a\r\n", "OLD.TXT\r\n");
    dir.Write("TEXT/OLD.TXT", utf8);
    fs::permissions(dir.Path + "/TEXT/OLD.TXT",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    RunResult run = RunShelver(dir, {"/I"});
    EXPECT_EQ(run.Code, 0) << run.Output;
    EXPECT_TRUE(Contains(run.Output, "TEXT\\OLD.TXT is UTF-8 text, and read-only: left as it is."))
        << run.Output;
    EXPECT_TRUE(Contains(run.Output, "Shelver Done!"));
    EXPECT_TRUE(dir.Read("TEXT/OLD.TXT") == utf8);
}

}   // namespace
