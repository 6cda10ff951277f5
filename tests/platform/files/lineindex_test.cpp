// Reading text files by line number: every line where sequential reading finds it,
// first lines found by their text, and notes dropped when the file changes.
#include <algorithm>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>
#include "platform/files/lineindex.h"
#include "tests/platform/files/dos_scratch.h"

using Lines = std::vector<std::string>;

static std::string Repeat(char c, size_t n) { return std::string(n, c); }

// What ReadTextLine gives, line after line, until TextEof.
static Lines SequentialLines(const char* path, size_t capacity)
{
    TextFile file;
    Lines lines;
    if (OpenText(file, path) != 0)
        return lines;
    std::string line;
    while (!TextEof(file)) {
        if (ReadTextLine(file, line, capacity) != 0)
            break;
        lines.push_back(line);
    }
    CloseText(file);
    return lines;
}

class LineIndexTest : public ScratchTest {
  protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        ForgetLineIndexes();
    }
};

TEST_F(LineIndexTest, EveryLineWhereSequentialReadingFindsIt)
{
    struct Case {
        const char* Name;
        std::string Bytes;
    };
    std::string manyEnds;   // line ends on every offset of a buffer fill
    for (int i = 0; i < 5000; ++i)
        manyEnds += std::to_string(i) + Repeat('.', size_t(i % 37)) + (i % 3 ? "\r\n" : "\r");
    const std::vector<Case> cases = {
        {"cr lf", "a\r\nb\r\nc\r\n"},
        {"cr alone and a last line without an end", "a\rb\rc"},
        {"lone lf stays in the text", "a\nb\r\nc\n\r\n"},
        {"cr takes only one lf", "a\r\n\nb\r\r\nc"},
        {"empty lines", "\r\n\r\n\r\n"},
        {"empty file", ""},
        {"ctrl-z ends the file", "ab\r\ncd\x1A\r\nef\r\n"},
        {"ctrl-z right after a cr", "a\r\x1A\nb"},
        {"ctrl-z first", "\x1A\r\nabc"},
        {"cr lf split across buffer fills", Repeat('x', 32767) + "\r\ny\r\nz"},
        {"long lines across fills", Repeat('x', 70000) + "\r\n" + Repeat('y', 300) + "\r\nw"},
        {"ctrl-z in a later fill", Repeat('x', 40000) + "\r\nq\x1A"
                                                        "zz\r\n"},
        {"line ends on every offset", manyEnds},
    };
    std::mt19937 random(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PutFile("T.TXT", c.Bytes);
        for (size_t capacity : {size_t(255), size_t(3), size_t(0)}) {
            SCOPED_TRACE(capacity);
            const Lines expected = SequentialLines("T.TXT", capacity);
            LineFile file;
            ASSERT_EQ(OpenLineFile(file, "T.TXT"), 0);
            if (capacity == 255) {
                // Found by text first, so the notes are built with the texts' hashes.
                ForgetLineIndexes();
                for (uint32_t n = 1; n <= expected.size(); ++n) {
                    const uint32_t first =
                        uint32_t(std::find(expected.begin(), expected.end(), expected[n - 1]) -
                                 expected.begin() + 1);
                    uint32_t found = 0;
                    ASSERT_EQ(FindLine(file, expected[n - 1], found), 0);
                    ASSERT_EQ(found, first) << "line " << n;
                }
            }
            uint32_t count = 99;
            ASSERT_EQ(CountFileLines(file, count), 0);
            EXPECT_EQ(count, expected.size());
            // Out of order: backwards, then shuffled, so every seek goes somewhere new.
            std::vector<uint32_t> order(expected.size());
            for (uint32_t n = 0; n < order.size(); ++n)
                order[n] = uint32_t(order.size()) - n;
            std::vector<uint32_t> shuffled = order;
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            order.insert(order.end(), shuffled.begin(), shuffled.end());
            std::string line;
            for (uint32_t n : order) {
                ASSERT_EQ(ReadLineAt(file, n, line, capacity), 0);
                ASSERT_EQ(line, expected[n - 1]) << "line " << n;
            }
            for (uint32_t past : {uint32_t(0), count + 1, count + 7}) {
                line = "stale";
                EXPECT_EQ(ReadLineAt(file, past, line, capacity), 0);
                EXPECT_EQ(line, "") << "line " << past;
            }
            EXPECT_EQ(CloseLineFile(file), 0);
        }
    }
}

TEST_F(LineIndexTest, SeekThenReadOnToTheEnd)
{
    std::string bytes;
    for (int i = 1; i <= 3000; ++i)
        bytes += "line " + std::to_string(i) + (i % 5 ? "\r\n" : "\r");
    PutFile("L.TXT", bytes);
    const Lines expected = SequentialLines("L.TXT", 255);
    LineFile file;
    ASSERT_EQ(OpenLineFile(file, "L.TXT"), 0);
    for (uint32_t start : {2999u, 1u, 1500u, 3000u, 2u}) {
        SCOPED_TRACE(start);
        ASSERT_EQ(SeekLine(file, start), 0);
        Lines got;
        std::string line;
        while (!TextEof(file.Text)) {
            ASSERT_EQ(ReadTextLine(file.Text, line), 0);
            got.push_back(line);
        }
        EXPECT_EQ(got, Lines(expected.begin() + (start - 1), expected.end()));
    }
    ASSERT_EQ(SeekLine(file, 3001), 0);
    EXPECT_TRUE(TextEof(file.Text));
    CloseLineFile(file);
}

TEST_F(LineIndexTest, FindsTheFirstLineWithAText)
{
    const std::string longName = Repeat('n', 255);
    PutFile("N.FNS", "A.TXT\r\nB.TXT\r\n\r\nb.txt\r\nB.TXT\r\n" + longName + "1\r\n" + longName +
                         "2\r\nB.TXT \r\nC.TXT");
    struct Case {
        std::string Text;
        uint32_t Line;
    };
    const std::vector<Case> cases = {
        {"A.TXT", 1},
        {"B.TXT", 2},          // the first of two
        {"b.txt", 4},          // exact: letter case counts
        {"", 3},               // the empty line
        {"B.TXT ", 8},         // a trailing blank counts too
        {"C.TXT", 9},          // the last line, without its line end
        {longName + "2", 6},   // lines compare as read, cut to 255
        {longName, 6},
        {"D.TXT", 0},
        {"A.TX", 0},
    };
    LineFile file;
    ASSERT_EQ(OpenLineFile(file, "N.FNS"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        uint32_t n = 99;
        ASSERT_EQ(FindLine(file, c.Text, n), 0);
        EXPECT_EQ(n, c.Line);
    }
    CloseLineFile(file);

    PutFile("E.FNS", "");
    ASSERT_EQ(OpenLineFile(file, "E.FNS"), 0);
    uint32_t n = 99;
    ASSERT_EQ(FindLine(file, "", n), 0);
    EXPECT_EQ(n, 0u) << "an empty file holds no line, not even an empty one";
    CloseLineFile(file);
}

TEST_F(LineIndexTest, FindsByTextInNotesTakenForCounting)
{
    // Notes first taken without the texts' hashes get them on the first search, and a
    // line compares as read, cut to 255, there too.
    const std::string longName = Repeat('n', 300);
    PutFile("C.FNS", "A.TXT\r\n" + longName + "\r\nB.TXT\r\nB.TXT\r\n");
    LineFile file;
    ASSERT_EQ(OpenLineFile(file, "C.FNS"), 0);
    uint32_t count = 0;
    ASSERT_EQ(CountFileLines(file, count), 0);
    EXPECT_EQ(count, 4u);
    uint32_t n = 99;
    ASSERT_EQ(FindLine(file, "B.TXT", n), 0);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(FindLine(file, longName, n), 0);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(FindLine(file, "D.TXT", n), 0);
    EXPECT_EQ(n, 0u);
    CloseLineFile(file);
}

static std::string LineOf(const char* path, uint32_t n)
{
    LineFile file;
    std::string line = "(not opened)";
    if (OpenLineFile(file, path) == 0)
        ReadLineAt(file, n, line);
    CloseLineFile(file);
    return line;
}

static uint32_t FirstLineOf(const char* path, const std::string& text)
{
    LineFile file;
    uint32_t n = 99;
    if (OpenLineFile(file, path) == 0)
        FindLine(file, text, n);
    CloseLineFile(file);
    return n;
}

static void SetModified(const char* path, time_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path, times, 0);
}

TEST_F(LineIndexTest, AChangedFileIsReadAfresh)
{
    PutFile("L.LST", "one\r\ntwo\r\nthree\r\n");
    ASSERT_EQ(LineOf("L.LST", 2), "two");
    ASSERT_EQ(FirstLineOf("L.LST", "three"), 3u);

    // Rewritten in place, same size, another time.
    PutFile("L.LST", "uno\r\ndos\r\ntres!\r\n");
    SetModified("L.LST", 1000000);
    EXPECT_EQ(LineOf("L.LST", 2), "dos");
    EXPECT_EQ(FirstLineOf("L.LST", "tres!"), 3u);

    // Grown by an append.
    PutFile("L.LST", "uno\r\ndos\r\ntres!\r\ncuatro\r\n");
    SetModified("L.LST", 1000000);
    EXPECT_EQ(LineOf("L.LST", 4), "cuatro");

    // Replaced by a rename over it, lines moved.
    PutFile("NEW.TMP", "cuatro\r\nuno\r\n");
    ASSERT_EQ(rename("NEW.TMP", "L.LST"), 0);
    EXPECT_EQ(LineOf("L.LST", 1), "cuatro");
    EXPECT_EQ(FirstLineOf("L.LST", "uno"), 2u);
    EXPECT_EQ(LineOf("L.LST", 3), "");
}

TEST_F(LineIndexTest, AFileRewrittenInPlaceAtOnceIsReadAfreshOnceForgotten)
{
    // Same size, same file, written at once: where the file system's clock is coarse
    // (kernels without fine-grained times once a time was read) the times match too,
    // and only the program's own word tells the notes are old.
    PutFile("R.FNS", "A.TXT\r\nBB.TXT\r\n");
    ASSERT_EQ(LineOf("R.FNS", 2), "BB.TXT");
    PutFile("R.FNS", "AA.TXT\r\nB.TXT\r\n");
    ForgetLineIndex("R.FNS");
    EXPECT_EQ(LineOf("R.FNS", 2), "B.TXT");
    EXPECT_EQ(FirstLineOf("R.FNS", "B.TXT"), 2u);
    ForgetLineIndex("NOWHERE.FNS");   // a missing file has no notes to forget
}

TEST_F(LineIndexTest, MoreFilesThanNotesKept)
{
    // Every file read in turn, twice round, more files than notes are kept.
    const int files = int(IndexCacheSlots) * 2 + 1;
    for (int f = 0; f < files; ++f) {
        std::string bytes;
        for (int i = 1; i <= 50; ++i)
            bytes += "f" + std::to_string(f) + " l" + std::to_string(i) + "\r\n";
        PutFile("F" + std::to_string(f) + ".LST", bytes);
    }
    for (int round = 0; round < 2; ++round) {
        for (int f = 0; f < files; ++f) {
            const std::string path = "F" + std::to_string(f) + ".LST";
            const uint32_t n = uint32_t(1 + (f * 7 + round * 13) % 50);
            EXPECT_EQ(LineOf(path.c_str(), n), "f" + std::to_string(f) + " l" + std::to_string(n));
            EXPECT_EQ(FirstLineOf(path.c_str(), "f" + std::to_string(f) + " l50"), 50u);
        }
    }
}

TEST_F(LineIndexTest, LinesPastTheNotedOnes)
{
    const uint32_t total = MaxIndexedLines + 5;
    std::string bytes;
    bytes.reserve(size_t(total) * 9);
    for (uint32_t i = 1; i <= total; ++i)
        bytes += std::to_string(i) + "\r\n";
    PutFile("BIG.LST", bytes);
    LineFile file;
    ASSERT_EQ(OpenLineFile(file, "BIG.LST"), 0);
    uint32_t count = 0;
    ASSERT_EQ(CountFileLines(file, count), 0);
    EXPECT_EQ(count, total);
    std::string line;
    for (uint32_t n : {total, MaxIndexedLines + 1, MaxIndexedLines, 1u, total - 1}) {
        ASSERT_EQ(ReadLineAt(file, n, line), 0);
        EXPECT_EQ(line, std::to_string(n));
    }
    for (uint32_t n : {total - 2, MaxIndexedLines - 1, 7u}) {
        uint32_t found = 0;
        ASSERT_EQ(FindLine(file, std::to_string(n), found), 0);
        EXPECT_EQ(found, n);
    }
    uint32_t found = 99;
    ASSERT_EQ(FindLine(file, "0", found), 0);
    EXPECT_EQ(found, 0u);
    CloseLineFile(file);
}
