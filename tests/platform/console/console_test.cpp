// The cell buffer, window and cursor as the CRT unit of a DOS run time keeps them, the
// keyboard buffer and line input, checked as screen text.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include "platform/console/console.h"
#include "tests/support/machine_fixture.h"

namespace {

// Checks the console with the None backend, so no terminal is needed: the tests act through calls
// such as WriteString, Window and PushKeys, then read back cells, attributes, cursor and keys.
// That state belongs to the process and not to the fixture, so SetUp starts the console for each
// test, and the tables of writes and line inputs start it again before each case. FillScreen
// paints a known pattern; Filled and WithAt build the row expected after a change. Rows and
// columns count from 1. GetCursor, ScreenCell and ScreenRow use screen coordinates, while GotoXY,
// WhereX and WhereY are relative to the current window.
class ConsoleScreen : public MachineTest {
  protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // A value left in the caller's environment could make ConsoleStart fail, as
        // BadSettingIsReportedByStart shows, and with it each test here.
        unsetenv("LECTERN_CONSOLE");
        ASSERT_TRUE(ConsoleStart(ConsoleBackend::None));
    }
    void TearDown() override
    {
        // Reverse of SetUp: the console stops while the machine it was started on is still up.
        ConsoleStop();
        MachineTest::TearDown();
    }
};

// Rows 1..25 with "rNN" at the start and "|" in column 80, so that a scroll or a clear
// that strays outside its window shows.
void FillScreen()
{
    // Needs the full-screen window, because GotoXY counts from the window's corner and ignores
    // places outside it. The cells take the attribute current at the call, so tests set their own
    // colour afterwards.
    for (int row = 1; row <= ScreenRows; ++row) {
        std::string text = "r";
        text += std::to_string(row / 10);
        text += std::to_string(row % 10);
        // One letter, two digits, 76 dots and the bar make 80 columns.
        text += std::string(ScreenColumns - 4, '.');
        text += "|";
        GotoXY(1, row);
        // A glyph in column 80 moves the cursor to the next row at once. On row 25 that would
        // scroll the whole pattern up, so the last row gets 79 characters and no bar.
        WriteString(text.substr(0, row == ScreenRows ? ScreenColumns - 1 : ScreenColumns));
    }
    GotoXY(1, 1);
}

// The text FillScreen leaves in a row, for example "r07", 76 dots and "|" for row 7. Row 25 comes
// back with 79 characters while ScreenRow gives 80, so a comparison of that row must cut both to
// 79.
std::string Filled(int row)
{
    std::string text = "r" + std::to_string(row / 10) + std::to_string(row % 10);
    text += std::string(ScreenColumns - 4, '.');
    return row == ScreenRows ? text : text + "|";
}

// Overwrites part of an expected row from a 1-based column: "three" at column 10 replaces columns
// 10 to 14. The length stays the same as long as the text fits; a column more than one past the
// end makes replace throw.
std::string WithAt(std::string row, int column, const std::string& text)
{
    row.replace(static_cast<size_t>(column - 1), text.size(), text);
    return row;
}

// One act on a fresh screen and what it must leave. Only the rows listed are compared, so a case
// has to name a row for a stray change there to be noticed.
struct WriteCase {
    const char* Name;
    std::function<void()> Act;
    // ScreenRowText drops the blanks at the right, so an untouched row is "", but keeps those at
    // the left.
    std::vector<std::pair<int, std::string>> Rows;   // row, expected ScreenRowText
    // Screen coordinates even when the act sets a window: one glyph written at (3, 2) of a window
    // whose corner is column 10, row 5 lands in column 12 of row 6 and leaves the cursor in column
    // 13.
    int CursorRow;
    int CursorColumn;
};

TEST_F(ConsoleScreen, WritesAsTheCrtUnitDoes)
{
    // Leaves one column free: the next character lands in column 80 and the one after it in row 2.
    const std::string full79(79, 'a');
    const WriteCase cases[] = {
        {"wraps at the right edge of the screen",
         [&] { WriteString(full79 + "bcd"); },
         {{1, full79 + "b"}, {2, "cd"}},
         2,
         3},
        {"a full last column wraps before the next glyph only",
         [&] { WriteString(full79 + "b"); },
         {{1, full79 + "b"}, {2, ""}},
         2,
         1},
        {"CR goes to column 1 and overwrites", [] { WriteString("abc\rX"); }, {{1, "Xbc"}}, 1, 2},
        {"LF moves down and keeps the column",
         [] { WriteString("ab\ncd"); },
         {{1, "ab"}, {2, "  cd"}},
         2,
         5},
        {"BS moves left without erasing", [] { WriteString("abc\b\bX"); }, {{1, "aXc"}}, 1, 3},
        {"BS at the left edge stays", [] { WriteString("\b\bab"); }, {{1, "ab"}}, 1, 3},
        {"BEL is not shown and does not move", [] { WriteString("a\ab"); }, {{1, "ab"}}, 1, 3},
        {"other control bytes are glyphs",
         [] { WriteString("\x01\x1b\x7f\x0c\t"); },
         {{1, "\x01\x1b\x7f\x0c\t"}},
         1,
         6},
        {"WriteLine ends with CR LF",
         [] {
             WriteLine("one");
             WriteLine("two");
         },
         {{1, "one"}, {2, "two"}, {3, ""}},
         3,
         1},
        {"LF on the last row scrolls the screen",
         [] {
             WriteString("top");
             GotoXY(1, 2);
             WriteString("second");
             GotoXY(1, 25);
             // The LF on row 25 moves everything up one row: "top" is lost, "second" goes from row
             // 2 to row 1 and "last" from row 25 to row 24.
             WriteString("last\r\nnew");
         },
         {{1, "second"}, {24, "last"}, {25, "new"}},
         25,
         4},
        {"wrap on the last row scrolls",
         [&] {
             GotoXY(1, 25);
             // The eightieth z wraps and scrolls, so the z row ends up in row 24 and y starts the
             // new row 25.
             WriteString(std::string(80, 'z') + "y");
         },
         {{24, std::string(80, 'z')}, {25, "y"}},
         25,
         2},
        {"ClrEol clears from the cursor to the right edge",
         [] {
             WriteString("abcdef");
             GotoXY(3, 1);
             ClrEol();
         },
         {{1, "ab"}},
         1,
         3},
        {"ClrEol stops at the window's right edge",
         [] {
             WriteString("abcdefgh");
             // A new window leaves the cells as they are. ClrEol then blanks columns 2 to 5 only,
             // and "fgh" beyond the edge survives.
             Window(1, 1, 5, 25);
             GotoXY(2, 1);
             ClrEol();
         },
         {{1, "a    fgh"}},
         1,
         2},
        {"GotoXY is relative to the window",
         [] {
             Window(10, 5, 20, 10);
             GotoXY(3, 2);
             WriteString("x");
         },
         {{6, "           x"}},
         6,
         13},
        {"GotoXY outside the window is ignored",
         [] {
             Window(10, 5, 20, 10);
             GotoXY(2, 2);
             // The window is 11 columns by 6 rows, so 12 and 7 are each one too far, and 0 is one
             // too few. All four calls leave the cursor at (2, 2), which is column 11 of screen
             // row 6, where the x appears.
             GotoXY(12, 1);
             GotoXY(1, 7);
             GotoXY(0, 1);
             GotoXY(1, 0);
             WriteString("x");
         },
         {{6, "          x"}},
         6,
         12},
        {"text wraps at the window's right edge",
         [] {
             Window(10, 5, 14, 10);
             // Setting the window put the cursor in its top left cell. Five columns hold "abcde",
             // and "fg" goes on at column 10 of the next row.
             WriteString("abcdefg");
         },
         {{5, "         abcde"}, {6, "         fg"}},
         6,
         12},
        {"CR returns to the window's left edge",
         [] {
             Window(10, 5, 14, 10);
             WriteString("abc\rX");
         },
         {{5, "         Xbc"}},
         5,
         11},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Starting again without a stop resets cells, window, cursor and attribute, so the cases
        // do not depend on their order.
        ASSERT_TRUE(ConsoleStart(ConsoleBackend::None));
        c.Act();
        for (const auto& [row, text] : c.Rows)
            EXPECT_EQ(ScreenRowText(row), text) << "row " << row;
        int row = 0;
        int column = 0;
        GetCursor(row, column);
        EXPECT_EQ(row, c.CursorRow);
        EXPECT_EQ(column, c.CursorColumn);
    }
}

// Every cell, its attribute and the cursor.
std::vector<int> WholeScreen()
{
    std::vector<int> seen;
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
            Cell cell = ScreenCell(row, column);
            // Packs a cell into one number with the attribute above the character: 'A' in 0x1E
            // gives 0x1E41. The shift binds tighter than the or.
            seen.push_back(cell.Char | cell.Attr << 8);
        }
    }
    int row = 0;
    int column = 0;
    GetCursor(row, column);
    seen.push_back(row);
    seen.push_back(column);
    return seen;
}

TEST_F(ConsoleScreen, AStringWritesWhatItsCharactersWrittenOneByOneDo)
{
    struct Place {
        // The first four are screen coordinates; Column and Row are where the cursor starts,
        // relative to that window.
        int Left, Top, Right, Bottom, Column, Row;
    };
    // The starts cover the top left and places near or at the bottom right, where wraps and
    // scrolls come early. The windows include one that spares row 25, one five columns wide and
    // one a single column wide, where each glyph wraps.
    const Place places[] = {{1, 1, 80, 25, 1, 1},  {1, 1, 80, 25, 75, 25}, {1, 1, 80, 24, 70, 24},
                            {10, 5, 14, 10, 1, 1}, {10, 5, 14, 10, 5, 6},  {30, 2, 30, 4, 1, 3}};
    const std::string alphabet = "abc \r\n\b\a\x01\x1b\xDB";
    std::string text;
    // 7 and 11, the length of the alphabet, share no factor, so each run of 11 characters uses all
    // of it in a mixed order: indexes 0, 7, 3, 10, 6, 2, 9, 5, 1, 8, 4.
    for (size_t i = 0; i < 600; ++i)
        text.push_back(alphabet[i * 7 % alphabet.size()]);
    for (const Place& place : places) {
        SCOPED_TRACE("window from column " + std::to_string(place.Left) + ", row " +
                     std::to_string(place.Top));
        std::vector<int> screens[2];
        for (int way = 0; way < 2; ++way) {
            ASSERT_TRUE(ConsoleStart(ConsoleBackend::None));
            // The pattern must be drawn before the window is narrowed, and in the default
            // attribute, so that cells changed by the text differ in colour too.
            FillScreen();
            Window(place.Left, place.Top, place.Right, place.Bottom);
            GotoXY(place.Column, place.Row);
            TextAttr(0x1E);
            // 600 characters make 16 pieces of 37 and a last one of 8, which substr cuts short by
            // itself. As 37 is not a multiple of 11, the pieces begin at different characters, and
            // wraps and control bytes fall at varying places within a call.
            for (size_t at = 0; at < text.size(); at += 37) {
                std::string_view piece = std::string_view(text).substr(at, 37);
                if (way == 0) {
                    WriteString(piece);
                } else {
                    // The cast in the call keeps \xDB at 0xDB where char is signed.
                    for (char c : piece)
                        WriteChar(uint8_t(c));
                }
            }
            screens[way] = WholeScreen();
        }
        EXPECT_EQ(screens[0], screens[1]);
    }
}

TEST_F(ConsoleScreen, ScrollingInsideAWindowLeavesTheRestAlone)
{
    FillScreen();
    Window(10, 5, 30, 8);
    TextAttr(0x1F);
    // Six lines in a four-row window: two scrolls. Rows that moved up keep what was
    // beside the text; the scrolled-in rows are blank.
    WriteString("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix");
    // The rows just above and below the window and the outermost ones. Column 80 is left out
    // because row 25 has no bar.
    for (int row : {1, 4, 9, 25})
        EXPECT_EQ(ScreenRow(row).substr(0, ScreenColumns - 1),
                  Filled(row).substr(0, ScreenColumns - 1))
            << row;
    // 21 is the window's width, columns 10 to 30.
    const std::string blank(21, ' ');
    // "three" was written on row 7 over the dots and moved up twice. The dots to its right came
    // along; the row number and the bar lie outside the window and stay those of row 5.
    EXPECT_EQ(ScreenRow(5), WithAt(Filled(5), 10, "three"));
    EXPECT_EQ(ScreenRow(6), WithAt(Filled(6), 10, "four"));
    EXPECT_EQ(ScreenRow(7), WithAt(Filled(7), 10, WithAt(blank, 1, "five")));
    EXPECT_EQ(ScreenRow(8), WithAt(Filled(8), 10, WithAt(blank, 1, "six")));
    // The scrolled-in line takes the current attribute; cells outside keep theirs.
    EXPECT_EQ(ScreenCell(8, 30).Attr, 0x1F);
    EXPECT_EQ(ScreenCell(8, 31).Attr, 0x07);
    EXPECT_EQ(ScreenCell(8, 9).Attr, 0x07);
    EXPECT_EQ(ScreenCell(7, 30).Attr, 0x1F);
    // This cell was in row 8 before the two scrolls. No text reached column 30, so it brought its
    // old attribute with it.
    EXPECT_EQ(ScreenCell(6, 30).Attr, 0x07);
    EXPECT_EQ(WhereX(), 4);
    EXPECT_EQ(WhereY(), 4);
}

TEST_F(ConsoleScreen, ClrScrClearsOnlyTheWindowInTheCurrentAttribute)
{
    FillScreen();
    Window(3, 2, 5, 3);
    TextBackground(Blue);
    ClrScr();
    EXPECT_EQ(ScreenRow(1), Filled(1));
    EXPECT_EQ(ScreenRow(2), WithAt(Filled(2), 3, "   "));
    EXPECT_EQ(ScreenRow(3), WithAt(Filled(3), 3, "   "));
    EXPECT_EQ(ScreenRow(4), Filled(4));
    // Blue is 1 in the upper half of the byte, and the default foreground 7 stays in the lower
    // half.
    EXPECT_EQ(ScreenCell(2, 3).Attr, 0x17);
    EXPECT_EQ(ScreenCell(3, 5).Attr, 0x17);
    EXPECT_EQ(ScreenCell(3, 6).Attr, 0x07);
    int row = 0;
    int column = 0;
    // The same place in both systems: row 2, column 3 of the screen is (1, 1) of the window.
    GetCursor(row, column);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 3);
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleScreen, WindowWithBadCornersIsIgnored)
{
    Window(10, 5, 20, 10);
    // Away from the window's corner, so that a refused call which still moved the cursor home
    // would be caught.
    GotoXY(3, 3);
    struct Corners {
        // The first four each put one edge outside the 80 by 25 screen. Then come left past right
        // (21 > 20), top past bottom (11 > 10) and negative corners.
        int Left, Top, Right, Bottom;
    } bad[] = {{0, 1, 80, 25},  {1, 0, 80, 25},   {1, 1, 81, 25}, {1, 1, 80, 26},
               {21, 5, 20, 10}, {10, 11, 20, 10}, {-5, -5, 3, 3}};
    for (const Corners& c : bad) {
        Window(c.Left, c.Top, c.Right, c.Bottom);
        int left = 0, top = 0, right = 0, bottom = 0;
        GetWindow(left, top, right, bottom);
        EXPECT_EQ(left, 10);
        EXPECT_EQ(top, 5);
        EXPECT_EQ(right, 20);
        EXPECT_EQ(bottom, 10);
        EXPECT_EQ(WhereX(), 3);
        EXPECT_EQ(WhereY(), 3);
    }
    // A one-cell window is a window; setting it puts the cursor in it.
    Window(7, 7, 7, 7);
    int row = 0;
    int column = 0;
    GetCursor(row, column);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(column, 7);
    // Each glyph fills the window, so the cursor wraps and the window scrolls at once,
    // leaving its cell blank; nothing around it is touched.
    Window(1, 1, 80, 25);
    FillScreen();
    Window(7, 7, 7, 7);
    WriteString("ab");
    EXPECT_EQ(ScreenCell(7, 7).Char, ' ');
    EXPECT_EQ(ScreenRow(7), WithAt(Filled(7), 7, " "));
    EXPECT_EQ(ScreenRow(6), Filled(6));
    EXPECT_EQ(ScreenRow(8), Filled(8));
}

TEST_F(ConsoleScreen, AttributesAreKeptPerCell)
{
    EXPECT_EQ(GetTextAttr(), 0x07);
    TextColor(Yellow);
    TextBackground(Blue);
    WriteChar('A');
    TextAttr(0x4F);
    WriteChar('B');
    // Over 0x4F this replaces the foreground and sets the top bit: 0x80 for blink, 0x40 kept, 0x0C
    // for the colour, together 0xCC.
    TextColor(LightRed + 128);   // blink, background kept
    WriteChar('C');
    // Only the three background bits change: 0xCC becomes 0xFC, with blink and foreground kept.
    TextBackground(White);   // only 0-7 are backgrounds
    WriteChar('D');
    EXPECT_EQ(ScreenCell(1, 1).Attr, 0x1E);
    EXPECT_EQ(ScreenCell(1, 2).Attr, 0x4F);
    EXPECT_EQ(ScreenCell(1, 3).Attr, 0xCC);
    EXPECT_EQ(ScreenCell(1, 4).Attr, 0xFC);
    EXPECT_EQ(ScreenCell(1, 5).Attr, 0x07);
    EXPECT_EQ(ScreenRowText(1), "ABCD");
    // Outside the screen reads as a blank cell.
    EXPECT_EQ(ScreenCell(0, 1).Char, ' ');
    EXPECT_EQ(ScreenCell(1, 81).Char, ' ');
    EXPECT_EQ(ScreenRow(26), std::string(80, ' '));
}

TEST_F(ConsoleScreen, StartGivesAFreshScreen)
{
    Window(5, 5, 10, 10);
    TextAttr(0x1E);
    WriteString("left over");
    // A key nobody reads, to show that a new start empties the keyboard buffer as well as the
    // screen.
    PushKeys("k");
    ASSERT_TRUE(ConsoleStart(ConsoleBackend::None));
    EXPECT_EQ(ScreenRowText(5), "");
    EXPECT_EQ(GetTextAttr(), 0x07);
    EXPECT_FALSE(KeyPressed());
    int left = 0, top = 0, right = 0, bottom = 0;
    GetWindow(left, top, right, bottom);
    EXPECT_EQ(right - left + 1, 80);
    EXPECT_EQ(bottom - top + 1, 25);
    EXPECT_EQ(ActiveConsoleBackend(), ConsoleBackend::None);
}

TEST_F(ConsoleScreen, KeysReadBackAsPcKeys)
{
    EXPECT_FALSE(KeyPressed());
    // The length is given because the string holds a zero byte. The literal is split because
    // "\x3bb" would be read as one longer hex escape.
    PushKeys(std::string("a\0\x3b"
                         "b",
                         4));
    ASSERT_TRUE(KeyPressed());
    EXPECT_EQ(ReadKey(), 'a');
    // An extended key takes two reads: the 0 first, then its scan code.
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_EQ(ReadKey(), 0x3B);
    EXPECT_EQ(ReadKey(), 'b');
    EXPECT_FALSE(KeyPressed());
    // A 0 with no scan code after it is no key.
    PushKeys(std::string("c\0", 2));
    EXPECT_EQ(ReadKey(), 'c');
    EXPECT_FALSE(KeyPressed());
}

TEST_F(ConsoleScreen, AFullKeyboardBufferDropsWholeKeys)
{
    // The single byte in front shifts the two-byte keys by one. A buffer with an even number of
    // bytes would then have room for just half of the last pair, the case where a key could be
    // split.
    std::string keys = "a";
    for (int i = 0; i < 2000; ++i)
        keys += std::string("\0\x48", 2);
    PushKeys(keys);
    ASSERT_EQ(ReadKey(), 'a');
    int pairs = 0;
    while (KeyPressed()) {
        ASSERT_EQ(ReadKey(), 0);
        ASSERT_TRUE(KeyPressed()) << "an extended key was split";
        ASSERT_EQ(ReadKey(), 0x48);
        ++pairs;
    }
    EXPECT_GT(pairs, 14);     // at least what the BIOS holds
    EXPECT_LT(pairs, 2000);   // but it does not grow without end
    PushKeys("z");            // room again after reading
    EXPECT_EQ(ReadKey(), 'z');
}

TEST_F(ConsoleScreen, LineInputEchoesAndErases)
{
    struct Case {
        const char* Name;
        std::string Keys;
        size_t Capacity;
        std::string Line;
        // What stands after the prompt once the line is entered, without the blanks that follow.
        std::string Screen;
    } cases[] = {
        {"plain line", "abc\r", 255, "abc", "abc"},
        {"backspace erases on screen", "ab\bc\r", 255, "ac", "ac"},
        {"backspace on an empty line does nothing", "\b\bx\r", 255, "x", "x"},
        {"DEL from the host arrives as BS", "xy\b\r", 255, "x", "x"},
        {"cut at the capacity", "abcdef\r", 3, "abc", "abc"},
        {"extended keys are not stored",
         std::string("a\0\x48"
                     "b\r",
                     5),
         255, "ab", "ab"},
        {"control bytes are not stored",
         "a\x01\x1b"
         "b\r",
         255, "ab", "ab"},
        {"empty line", "\r", 255, "", ""},
        {"CP437 letters are stored", "\x81\x84\r", 255, "\x81\x84", "\x81\x84"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(ConsoleStart(ConsoleBackend::None));
        // The prompt takes two columns. It also shows whether a backspace on an empty line eats
        // into text that was there before.
        WriteString("> ");
        // The keys are queued before the read and end in Enter; without it ReadConsoleLine would
        // wait for more.
        PushKeys(c.Keys);
        EXPECT_EQ(ReadConsoleLine(c.Capacity), c.Line);
        // The whole row is compared, 2 + 78 columns, so an erased character must have left a blank
        // behind.
        EXPECT_EQ(ScreenRow(1), "> " + c.Screen + std::string(78 - c.Screen.size(), ' '));
        EXPECT_EQ(WhereY(), 2);   // Enter moves to the next line
        EXPECT_EQ(WhereX(), 1);
        // Enter is used up with the line, and so are the keys past the capacity, such as "def" in
        // the case cut at 3.
        EXPECT_FALSE(KeyPressed());
    }
}

TEST_F(ConsoleScreen, BackendChoice)
{
    // A setting that names a backend wins over CallerOnStdio; unset or unknown, a caller on
    // standard input and output gives None. Unset with false is tested in console_stream_test.cpp,
    // where the child has pipes.
    struct Case {
        const char* Setting;   // nullptr: unset
        bool CallerOnStdio;
        ConsoleBackend Expected;
    } cases[] = {
        {"tty", false, ConsoleBackend::Tty},       {"tty", true, ConsoleBackend::Tty},
        {"stream", false, ConsoleBackend::Stream}, {"stream", true, ConsoleBackend::Stream},
        {"none", false, ConsoleBackend::None},     {nullptr, true, ConsoleBackend::None},
        {"bogus", true, ConsoleBackend::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Setting ? c.Setting : "(unset)");
        if (c.Setting)
            setenv("LECTERN_CONSOLE", c.Setting, 1);
        else
            unsetenv("LECTERN_CONSOLE");
        EXPECT_EQ(DefaultConsoleBackend(c.CallerOnStdio), c.Expected);
    }
    // The environment belongs to the process, and the last case leaves "bogus" in it, with which
    // ConsoleStart fails.
    unsetenv("LECTERN_CONSOLE");
}

TEST_F(ConsoleScreen, BadSettingIsReportedByStart)
{
    // An unknown word, wrong case and a trailing blank: the value has to match exactly.
    for (const char* bad : {"bogus", "TTY", "tty "}) {
        setenv("LECTERN_CONSOLE", bad, 1);
        // Capturing lasts until GetCapturedStderr, so the check between them is an EXPECT: an
        // ASSERT that failed would leave the function with stderr still captured.
        testing::internal::CaptureStderr();
        // The setting is checked even though the caller names a backend itself.
        EXPECT_FALSE(ConsoleStart(ConsoleBackend::None)) << bad;
        std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find("LECTERN_CONSOLE"), std::string::npos) << message;
        EXPECT_NE(message.find(bad), std::string::npos) << message;
    }
    // A valid setting is accepted right after the failed starts, so a refusal does not last.
    setenv("LECTERN_CONSOLE", "none", 1);
    EXPECT_TRUE(ConsoleStart(ConsoleBackend::None));
    unsetenv("LECTERN_CONSOLE");
}

}   // namespace
