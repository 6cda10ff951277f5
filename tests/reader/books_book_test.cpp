/*
 * Opens books by name and checks what the caller is sent and what is added to the log of openings.
 * Typed keys are queued first, then OpenBook runs until it returns or halts, and the output and
 * BOOKS/POPULAR.LOG are compared. The last test calls the logging and the user registration
 * directly from many processes at once, as they share the same files.
 */
#include "library/places.h"
#include "library/users.h"
#include "reader/books/book.h"
#include "tests/reader/books_fixture.h"
#include <set>
#include <unistd.h>
#include "tests/support/process_io.h"

namespace {
class OpenTest : public BooksTest {};
}   // namespace

TEST_F(OpenTest, AMissingTextIsReportedAndNotLogged)
{
    std::filesystem::create_directories("BOOKS");
    PutNumberedBook("REAL.TXT", 3);
    // This file really exists, so the names leading to it show that a path is reported just like a
    // missing book.
    PutFile("SECRET.TXT", "not a book\r\n");
    struct Case {
        const char* Name;
    } cases[] = {{"GONE.TXT"},       {""},  {"..\\SECRET.TXT"}, {"../SECRET.TXT"},
                 {"TEXT\\REAL.TXT"}, {".."}};
    for (const Case& c : cases) {
        ClearSent();
        Keys("x");
        RunUntilHalt([&] { OpenBook(c.Name); });
        EXPECT_EQ(Sent(),
                  std::string("Sorry, the text \"") + c.Name +
                      "\" is missing.\r\nHave your sysop get the book text.\r\n\x1b[0m[Any Key]")
            << c.Name;
    }
    // BOOKS exists, so the log is absent because nothing was logged and not for want of a
    // directory.
    EXPECT_FALSE(HostFileExists("BOOKS/POPULAR.LOG"));
}

TEST_F(OpenTest, OpeningsAreLoggedInUpperCase)
{
    std::filesystem::create_directories("BOOKS");
    ListDir = "OTHER";   // the log stays in BOOKS whatever the list directory
    PutNumberedBook("mobydick.txt", 3);
    // For each opening, Q quits the pager and N answers its question.
    Keys("QNQN");
    RunUntilHalt([] {
        OpenBook("mobydick.txt");
        OpenBook("mobydick.txt");
    });
    EXPECT_EQ(GetFile("BOOKS/POPULAR.LOG"), "MOBYDICK.TXT\r\nMOBYDICK.TXT\r\n");
}

// A log that came from DOS, or lost its last line end: every opening still counts.
TEST_F(OpenTest, OpeningsAreLoggedWhereTheLogsTextEnds)
{
    struct Case {
        const char* Name;
        const char* Before;
    } cases[] = {{"Ctrl-Z", "A.TXT\r\n\x1a"}, {"no line end", "A.TXT"}, {"both", "A.TXT\x1a"}};
    std::filesystem::create_directories("BOOKS");
    PutNumberedBook("BOOK.TXT", 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PutFile("BOOKS/POPULAR.LOG", c.Before);
        Keys("QNQN");
        // The second opening meets a log that the first has already put right, so a line end must
        // not be added twice.
        RunUntilHalt([] {
            OpenBook("BOOK.TXT");
            OpenBook("BOOK.TXT");
        });
        EXPECT_EQ(GetFile("BOOKS/POPULAR.LOG"), "A.TXT\r\nBOOK.TXT\r\nBOOK.TXT\r\n");
    }
}

TEST_F(OpenTest, ABookmarkTurnsTheBook)
{
    std::filesystem::create_directories("BOOKS");
    PutNumberedBook("BOOK.TXT", 60);
    struct Case {
        uint32_t Mark;
        int FirstLine;
    } cases[] = {{25, 16}, {8, 1}, {10, 1}, {11, 2}, {0, 1}};
    for (const Case& c : cases) {
        BookmarkTable[2] = c.Mark ? BookmarkSlot{"BOOK.TXT", c.Mark} : BookmarkSlot{};
        ClearSent();
        Keys("QN");
        RunUntilHalt([] { OpenBook("BOOK.TXT"); });
        std::string turning = "\r\nTurning to your bookmark at line " + std::to_string(c.Mark) +
                              ", one moment please...\r";
        EXPECT_EQ(Sent().find(turning) != std::string::npos, c.Mark != 0) << c.Mark;
        EXPECT_NE(Sent().find("Loading...\r\r\nLine " + std::to_string(c.FirstLine) + "\r\n"),
                  std::string::npos)
            << c.Mark;
    }
}

// Many nodes at once: each opens books and registers as a new caller. No log line may
// be lost or mixed, and no two callers may share a user number.
TEST_F(OpenTest, ConcurrentNodesLoseNothing)
{
    std::filesystem::create_directories("BOOKS");
    constexpr int Nodes = 16;
    constexpr int Openings = 50;
    // Brings the user numbers back from the children. Sixteen numbers of 4 bytes fit in the pipe,
    // so no child has to wait for a reader.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_TRUE(RunAtOnceInChildren(Nodes, [&](int node) {
        uint32_t number = 0;
        for (int i = 0; i < Openings; ++i) {
            LogOpening("node" + std::to_string(node) + "_" + std::to_string(i) + ".txt");
            if (i == Openings / 2 &&
                FindOrAddUser(UsersFilePath, "Node " + std::to_string(node), number) != 0)
                return 1;
        }
        return write(pipeFds[1], &number, sizeof number) == sizeof number ? 0 : 1;
    }));
    // While this end is open, the read loop below would wait for more instead of seeing the end.
    close(pipeFds[1]);
    std::set<uint32_t> numbers;
    uint32_t number = 0;
    while (read(pipeFds[0], &number, sizeof number) == sizeof number)
        numbers.insert(number);
    close(pipeFds[0]);
    EXPECT_EQ(numbers.size(), size_t(Nodes));
    // Numbers start at 1, so 16 different ones with 16 as the highest leave no gap.
    EXPECT_EQ(*numbers.rbegin(), uint32_t(Nodes));

    std::string log = GetFile("BOOKS/POPULAR.LOG");
    std::set<std::string> lines;
    size_t start = 0;
    for (size_t end = log.find("\r\n"); end != std::string::npos; end = log.find("\r\n", start)) {
        lines.insert(log.substr(start, end - start));
        start = end + 2;
    }
    // Holds only if the log ends with a complete line. The names are all different, so a lost line
    // would lower the count of 16 * 50 = 800.
    EXPECT_EQ(start, log.size());
    EXPECT_EQ(lines.size(), size_t(Nodes * Openings));
    EXPECT_EQ(lines.count("NODE7_49.TXT"), 1u);
}
