// The screen renderer that draws the tty console and each watcher: what a frame holds for
// a terminal of each size, and that only changed cells are drawn again.
#include <gtest/gtest.h>
#include <string>
#include "platform/console/screen_render.h"

namespace {

ScreenSnapshot BlankScreen()
{
    ScreenSnapshot snapshot;
    for (auto& row : snapshot.Cells)
        for (Cell& cell : row)
            cell = Cell{' ', 0x07};
    return snapshot;
}

std::string Frame(ScreenRenderer& renderer, const ScreenSnapshot& snapshot)
{
    std::string out;
    renderer.AppendFrame(snapshot, out);
    return out;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST(ScreenRender, TerminalSizeDecidesBetweenTheScreenAndTheNotice)
{
    struct Case {
        const char* Name;
        int Rows;
        int Columns;
        bool Notice;
    };
    const Case cases[] = {
        {"unknown size", 0, 0, false},        {"exactly the screen", 25, 80, false},
        {"larger both ways", 50, 132, false}, {"two rows short", 23, 80, true},
        {"one column short", 25, 79, true},   {"tiny", 3, 20, true},
    };
    ScreenSnapshot snapshot = BlankScreen();
    snapshot.Cells[24][79] = Cell{'Z', 0x70};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScreenRenderer renderer;
        renderer.SetTerminalSize(c.Rows, c.Columns);
        std::string frame = Frame(renderer, snapshot);
        // Either way the terminal is cleared first: nothing from before stays beside it.
        EXPECT_EQ(frame.rfind("\x1b[0m\x1b[2J", 0), 0u);
        if (c.Notice) {
            std::string notice = TerminalTooSmallNotice(c.Rows, c.Columns);
            EXPECT_NE(frame.find(notice), std::string::npos);
            EXPECT_LE(notice.size(), size_t(c.Columns));
            EXPECT_EQ(frame.find('Z'), std::string::npos);
        } else {
            EXPECT_NE(frame.find("\x1b[25;1H"), std::string::npos);
            EXPECT_NE(frame.find("\x1b[0;30;47mZ\x1b[1;1H"), std::string::npos);
        }
    }
}

TEST(ScreenRender, EightyByTwentyFourKeepsTheStatusLineInView)
{
    ScreenSnapshot snapshot = BlankScreen();
    snapshot.StatusRow = 25;
    snapshot.Cells[0][0] = Cell{'T', 0x07};    // the top row, left out
    snapshot.Cells[1][0] = Cell{'S', 0x07};    // the second, on the terminal's first
    snapshot.Cells[24][0] = Cell{'Z', 0x70};   // the status line, on its last
    ScreenRenderer renderer;
    renderer.SetTerminalSize(24, 80);
    EXPECT_TRUE(renderer.ShowsScreen());
    std::string frame = Frame(renderer, snapshot);
    EXPECT_EQ(frame.find('T'), std::string::npos) << frame;
    EXPECT_NE(frame.find("\x1b[1;1H\x1b[0;37;40mS"), std::string::npos) << frame;
    EXPECT_NE(frame.find("\x1b[24;1H\x1b[0;30;47mZ"), std::string::npos) << frame;
    EXPECT_EQ(frame.find("\x1b[25;"), std::string::npos) << frame;
    // The cursor follows the rows up; on the row left out it waits on the top one.
    snapshot.CursorRow = 25;
    snapshot.CursorColumn = 5;
    EXPECT_EQ(Frame(renderer, snapshot), "\x1b[24;5H");
    snapshot.CursorRow = 1;
    EXPECT_EQ(Frame(renderer, snapshot), "\x1b[1;5H") << "the status line stays in view";
    snapshot.Cells[24][1] = Cell{'Y', 0x70};
    EXPECT_EQ(Frame(renderer, snapshot), "\x1b[?25l\x1b[24;2H\x1b[0;30;47mY\x1b[1;5H\x1b[?25h");
    renderer.SetTerminalSize(23, 80);
    EXPECT_FALSE(renderer.ShowsScreen());
}

// Without a status line (the tool's screens) the 24 rows follow the cursor: a form at
// the top is seen whole, and so is text that scrolls at the bottom.
TEST(ScreenRender, EightyByTwentyFourWithoutAStatusLineFollowsTheCursor)
{
    ScreenSnapshot snapshot = BlankScreen();
    snapshot.Cells[0][0] = Cell{'T', 0x07};
    snapshot.Cells[24][0] = Cell{'B', 0x07};
    ScreenRenderer renderer;
    renderer.SetTerminalSize(24, 80);
    struct Step {
        int CursorRow;
        bool TopShown;   // rows 1-24, else 2-25
    };
    const Step steps[] = {{1, true}, {12, true}, {25, false}, {12, false}, {1, true}};
    bool first = true;
    bool topShown = true;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.CursorRow);
        snapshot.CursorRow = step.CursorRow;
        std::string frame = Frame(renderer, snapshot);
        // Drawn whole the first time and whenever the rows shown move; else a cursor move.
        const bool repainted = frame.find("\x1b[0m\x1b[2J") != std::string::npos;
        EXPECT_EQ(repainted, first || step.TopShown != topShown) << frame;
        first = false;
        if (repainted) {
            EXPECT_EQ(frame.find('T') != std::string::npos, step.TopShown) << frame;
            EXPECT_EQ(frame.find('B') != std::string::npos, !step.TopShown) << frame;
        }
        topShown = step.TopShown;
        const int shownRow = step.TopShown ? step.CursorRow : step.CursorRow - 1;
        EXPECT_NE(frame.find("\x1b[" + std::to_string(shownRow) + ";1H"), std::string::npos)
            << frame;
    }
}

TEST(ScreenRender, NoticeNamesBothSizes)
{
    EXPECT_EQ(TerminalTooSmallNotice(20, 70),
              "Needs a terminal of 80x24 or more; this one is 70x20.");
    EXPECT_EQ(TerminalTooSmallNotice(5, 10), "Needs a te");
}

TEST(ScreenRender, OnlyChangedCellsAreDrawnAgain)
{
    ScreenRenderer renderer;
    ScreenSnapshot snapshot = BlankScreen();
    Frame(renderer, snapshot);
    EXPECT_EQ(Frame(renderer, snapshot), "") << "nothing changed, nothing sent";

    snapshot.Cells[4][9] = Cell{'A', 0x1E};
    snapshot.Cells[4][10] = Cell{'B', 0x1E};
    std::string frame = Frame(renderer, snapshot);
    EXPECT_EQ(frame, "\x1b[?25l\x1b[5;10H\x1b[0;93;44mAB\x1b[1;1H\x1b[?25h");

    snapshot.CursorRow = 7;
    snapshot.CursorColumn = 3;
    EXPECT_EQ(Frame(renderer, snapshot), "\x1b[7;3H") << "a cursor move alone";

    snapshot.Bells = 1;
    EXPECT_EQ(Frame(renderer, snapshot), "\a");
}

TEST(ScreenRender, ResizingRepaintsAndTheNoticeIsDrawnOnce)
{
    ScreenRenderer renderer;
    ScreenSnapshot snapshot = BlankScreen();
    snapshot.Cells[0][0] = Cell{'X', 0x07};
    renderer.SetTerminalSize(25, 80);
    Frame(renderer, snapshot);

    renderer.SetTerminalSize(10, 40);
    std::string small = Frame(renderer, snapshot);
    EXPECT_NE(small.find(TerminalTooSmallNotice(10, 40)), std::string::npos);
    snapshot.Cells[0][1] = Cell{'Y', 0x07};
    EXPECT_EQ(Frame(renderer, snapshot), "") << "the notice stays while the screen changes";

    renderer.SetTerminalSize(30, 100);
    std::string back = Frame(renderer, snapshot);
    EXPECT_EQ(back.rfind("\x1b[0m\x1b[2J", 0), 0u);
    EXPECT_NE(back.find("XY"), std::string::npos) << "every cell drawn again";
    EXPECT_EQ(Count(back, "\x1b[?25l"), 1u);

    renderer.SetTerminalSize(30, 100);
    EXPECT_EQ(Frame(renderer, snapshot), "") << "the same size again is no change";
}

}   // namespace
