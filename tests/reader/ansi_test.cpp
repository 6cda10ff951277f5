/*
 * Checks how terminal escape sequences are interpreted. Bytes go one at a time through AnsiFilter,
 * those it gives back are written to the console, and the tests read back the screen, cursor,
 * attribute and the global Ansi state. The same inputs then go through AnsiShow in pieces and must
 * end the same. Last, AnsiTransition, which is given its state as arguments, is checked alone
 * against a table and for each byte value. Ansi and the screen outlive a single run, so runs that
 * are compared must first reset both.
 */
#include <gtest/gtest.h>
#include <string>
#include "platform/console/console.h"
#include "reader/terminal/ansi.h"
#include "reader/terminal/ansi_transition.h"
#include "tests/reader/session_fixture.h"

namespace {

// Feeds bytes as SendByte does with the local echo on, and returns what was printed.
std::string Feed(std::string_view bytes)
{
    std::string printed;
    for (char c : bytes) {
        // True means the byte is used up. A byte given back must still be written, because later
        // sequences in the same input move from where the text has left the cursor.
        if (!AnsiFilter(uint8_t(c))) {
            printed.push_back(c);
            WriteChar(uint8_t(c));
        }
    }
    return printed;
}

// Column first, as in GotoXY, while GetCursor takes the row first. {10, 5} is column 10 of row 5.
struct Cursor {
    int Column;
    int Row;
};

Cursor Where()
{
    int row = 0;
    int column = 0;
    GetCursor(row, column);
    return Cursor{column, row};
}

// There is no start attribute here: cases without a colour sequence expect 0x07, so the fixture
// has to hand over the screen in that colour.
struct FilterCase {
    const char* Name;
    int WindowBottom;   // 24 while the status line is up, else 25
    Cursor Start;
    std::string Input;
    // Control bytes count here too, so this can differ from Row1: "!\rok" is printed, but the row
    // reads "ok  !".
    std::string Printed;
    Cursor End;
    // A PC text attribute: foreground in bits 0 to 2, bright in bit 3, background in bits 4 to 6,
    // blink in bit 7.
    uint8_t Attribute;
    std::string Row1;   // the text of screen row 1 afterwards
};

// GoogleTest finds this through the namespace of FilterCase. Without it a failing case would be
// shown as a dump of the struct's bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.Name; }

class AnsiFilterTable : public SessionTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(AnsiFilterTable, ScreenCursorAttributeAndPrintedBytes)
{
    const FilterCase& c = GetParam();
    // The window is set before the cursor, since a later call could move the cursor away from
    // Start.
    Window(1, 1, 80, c.WindowBottom);
    GotoXY(c.Start.Column, c.Start.Row);
    EXPECT_EQ(Feed(c.Input), c.Printed);
    Cursor end = Where();
    EXPECT_EQ(end.Column, c.End.Column);
    EXPECT_EQ(end.Row, c.End.Row);
    EXPECT_EQ(GetTextAttr(), c.Attribute);
    EXPECT_EQ(ScreenRowText(1), c.Row1);
}

// A separate string, because a hex escape in a literal takes in every hex digit after it: "\x1bA"
// would not be ESC and A.
const std::string Esc = "\x1b";

// Forward 10 from column 75 stops at 80, but down 10 from row 20 of a 24-row window does not move
// at all, while down 4 reaches row 24. Parameters wrap at 256: 300 becomes 44, which takes column
// 1 to 45. Bright with 33 and 44 gives 0x1E; reverse swaps the 6 and the 1 and drops bright,
// giving 0x61. In ESC[?7hH the h is printed and the 7 is kept, so H goes to row 7.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AnsiFilterTable,
    ::testing::Values(
        FilterCase{
            "ClearScreenHomesCursor", 25, {1, 1}, "abc" + Esc + "[2J", "abc", {1, 1}, 0x07, ""},
        FilterCase{"OtherErasesAreUsedUpSilently",
                   25,
                   {1, 1},
                   "abc" + Esc + "[J" + Esc + "[0J" + Esc + "[1J",
                   "abc",
                   {4, 1},
                   0x07,
                   "abc"},
        FilterCase{"EraseLine",
                   25,
                   {1, 1},
                   "abcdef" + Esc + "[4D" + Esc + "[K",
                   "abcdef",
                   {3, 1},
                   0x07,
                   "ab"},
        FilterCase{"EraseLineParameterOne",
                   25,
                   {1, 1},
                   "abcdef" + Esc + "[4D" + Esc + "[1K",
                   "abcdef",
                   {3, 1},
                   0x07,
                   "ab"},
        FilterCase{"EraseLineTwoParametersDoesNothing",
                   25,
                   {1, 1},
                   "abcdef" + Esc + "[4D" + Esc + "[1;2K",
                   "abcdef",
                   {3, 1},
                   0x07,
                   "abcdef"},
        FilterCase{"UpStopsAtRowOne", 25, {10, 3}, Esc + "[5A", "", {10, 1}, 0x07, ""},
        FilterCase{"UpWithoutParameterIsOne", 25, {10, 3}, Esc + "[A", "", {10, 2}, 0x07, ""},
        FilterCase{"ForwardStopsAtColumn80", 25, {75, 2}, Esc + "[10C", "", {80, 2}, 0x07, ""},
        FilterCase{"DownPastTheWindowStays", 24, {1, 20}, Esc + "[10B", "", {1, 20}, 0x07, ""},
        FilterCase{"DownToTheWindowBottom", 24, {1, 20}, Esc + "[4B", "", {1, 24}, 0x07, ""},
        FilterCase{"BackStopsAtColumnOne", 25, {3, 2}, Esc + "[9D", "", {1, 2}, 0x07, ""},
        FilterCase{"HomeWithoutParameters", 25, {10, 10}, Esc + "[H", "", {1, 1}, 0x07, ""},
        FilterCase{"RowOnly", 25, {10, 10}, Esc + "[5H", "", {1, 5}, 0x07, ""},
        FilterCase{"RowAndColumnWithF", 25, {1, 1}, Esc + "[5;10f", "", {10, 5}, 0x07, ""},
        FilterCase{
            "ScrollRegionMovesColumnFirst", 25, {1, 1}, Esc + "[5;10r", "", {5, 10}, 0x07, ""},
        FilterCase{"RowZeroIsOutsideAndIgnored", 25, {7, 7}, Esc + "[0;5H", "", {7, 7}, 0x07, ""},
        FilterCase{"ParameterModulo256", 25, {1, 1}, Esc + "[300C", "", {45, 1}, 0x07, ""},
        FilterCase{
            "ColoursBrightYellowOnBlue", 25, {1, 1}, Esc + "[0;1;33;44m", "", {1, 1}, 0x1E, ""},
        FilterCase{"ReverseSwapsAndDropsBright",
                   25,
                   {1, 1},
                   Esc + "[0;1;33;44m" + Esc + "[7m",
                   "",
                   {1, 1},
                   0x61,
                   ""},
        FilterCase{"EmptySgrAndUnknownSgrChangeNothing",
                   25,
                   {1, 1},
                   Esc + "[1;31m" + Esc + "[m" + Esc + "[4m",
                   "",
                   {1, 1},
                   0x0C,
                   ""},
        FilterCase{"BlinkAndConceal", 25, {1, 1}, Esc + "[5m" + Esc + "[8m", "", {1, 1}, 0x00, ""},
        FilterCase{"BlinkKeepsColours", 25, {1, 1}, Esc + "[32;6m", "", {1, 1}, 0x82, ""},
        FilterCase{"SaveAndRestoreCursor",
                   25,
                   {4, 6},
                   Esc + "[s" + Esc + "[10;20H" + Esc + "[u",
                   "",
                   {4, 6},
                   0x07,
                   ""},
        FilterCase{"RestoreBeforeSaveGoesHome", 25, {4, 6}, Esc + "[u", "", {1, 1}, 0x07, ""},
        FilterCase{"SaveWithParameterDoesNothing",
                   25,
                   {4, 6},
                   Esc + "[3;4s" + Esc + "[1;1H" + Esc + "[u",
                   "",
                   {1, 1},
                   0x07,
                   ""},
        FilterCase{"DeviceStatusRequestUsedUp", 25, {3, 3}, Esc + "[6n", "", {3, 3}, 0x07, ""},
        FilterCase{"UnknownFinalPrintedAndSequenceStaysOpen",
                   25,
                   {5, 3},
                   Esc + "[?7hH",
                   "h",
                   {1, 7},
                   0x07,
                   ""},
        FilterCase{"BangPrintedThenCarriageReturnPrinted",
                   25,
                   {5, 1},
                   Esc + "[!\rok",
                   "!\rok",
                   {3, 1},
                   0x07,
                   "ok  !"},
        FilterCase{"EscapeWithoutBracketUsesUpOnlyTheEscape",
                   25,
                   {1, 1},
                   Esc + "(B",
                   "(B",
                   {3, 1},
                   0x07,
                   "(B"},
        FilterCase{
            "FormFeedClearsOutsideASequence", 25, {1, 1}, "abc\x0c", "abc", {1, 1}, 0x07, ""},
        FilterCase{"FormFeedInsideASequenceIsPrinted",
                   25,
                   {1, 1},
                   Esc + "[\x0c",
                   "\x0c",
                   {2, 1},
                   0x07,
                   "\x0c"},
        FilterCase{"EscapeAbandonsASequence",
                   25,
                   {1, 1},
                   "ab" + Esc + "[1;3" + Esc + "[2J",
                   "ab",
                   {1, 1},
                   0x07,
                   ""},
        FilterCase{"EscapeAbandonsAQuotedString",
                   25,
                   {1, 1},
                   "ab" + Esc + "[\"x;y" + Esc + "[2J",
                   "ab",
                   {1, 1},
                   0x07,
                   ""},
        FilterCase{"QuotedParameterIsUsedUp",
                   25,
                   {1, 1},
                   Esc + "[\"m;\"p" + Esc + "[1;1H",
                   "p",
                   {1, 1},
                   0x07,
                   "p"}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.Name); });

TEST_F(SessionTest, AMusicStringIsUsedUpWhileItsSequencesStillAct)
{
    // The string is collected from after ESC[M up to 0x0E, which is used up but not collected. In
    // [5;5H the ; ends its number in one step and is collected once; only the H comes round again.
    std::string music = Esc + "[MT120" + Esc + "[5;5H" + "\x0c" + "\x0e";
    EXPECT_EQ(Feed(music), "");
    EXPECT_FALSE(Ansi.MusicMode);
    // The byte that ends a number is taken twice, so it is collected twice; the form
    // feed still clears the screen and puts the cursor home.
    EXPECT_EQ(Ansi.MusicBuffer, "T120" + Esc + "[5;5HH\x0c");
    EXPECT_EQ(Where().Column, 1);
    EXPECT_EQ(Where().Row, 1);
    // Collected text stays until the next music string starts.
    EXPECT_EQ(Feed("x"), "x");
    EXPECT_EQ(Ansi.MusicBuffer, "T120" + Esc + "[5;5HH\x0c");
}

// The 255th collected byte gives up the music: the text so far goes to the screen and the buffer
// is emptied, yet that byte still counts as used up. The remaining 300 - 255 = 45 come back as
// ordinary text.
TEST_F(SessionTest, AMusicStringThatNeverEndsIsShownAsTextAt255Bytes)
{
    std::string tail(300, 'a');
    // A running alphabet shows a lost or shifted byte, which a run of one letter would hide.
    for (size_t i = 0; i < tail.size(); ++i)
        tail[i] = char('a' + i % 26);
    Feed(Esc + "[M");
    std::string printed;
    for (size_t i = 0; i < tail.size(); ++i) {
        // Unlike in Feed, bytes given back are not written, so the screen holds only what the
        // interpreter put there itself.
        bool usedUp = AnsiFilter(uint8_t(tail[i]));
        EXPECT_EQ(usedUp, i < 255) << "byte " << i;
        if (!usedUp)
            printed.push_back(tail[i]);
    }
    EXPECT_FALSE(Ansi.MusicMode);
    EXPECT_TRUE(Ansi.MusicBuffer.empty());
    EXPECT_EQ(printed, tail.substr(255));
    // The first 255 were written at once, from the top left.
    EXPECT_EQ(ScreenRowText(1), tail.substr(0, 80));
    // Three full rows take 240 bytes, which leaves 255 - 240 = 15 for row 4.
    EXPECT_EQ(ScreenRowText(4), tail.substr(240, 15));
}

// The bytes of the second ESC[ are collected into the old string at first, so the buffer must be
// emptied when the M is carried out, or DE would follow them.
TEST_F(SessionTest, ANewMusicStartWhileCollectingStartsAfresh)
{
    Feed(Esc + "[MABC" + Esc + "[MDE");
    EXPECT_TRUE(Ansi.MusicMode);
    EXPECT_EQ(Ansi.MusicBuffer, "DE");
}

// Everything the interpreter and the screen keep: AnsiShow must leave all of it as
// AnsiFilter and WriteChar byte by byte do.
struct Shown {
    std::string Cells;   // every cell's character and attribute
    int Row = 0;
    int Column = 0;
    uint8_t Attribute = 0;
    // An input may stop with a sequence still open, as the one ending in ESC[Z does, and the
    // screen alone would not show a difference there.
    AnsiStates State = AnsiStates::Ground;
    bool MusicMode = false;
    std::string Music;
    uint16_t ParamCount = 0;
};

// A piece of 0 selects the reference path, Feed. Other sizes cut the input into runs for AnsiShow,
// the last one shorter if need be.
Shown ShowFrom(std::string_view bytes, size_t piece)
{
    Window(1, 1, 80, 25);
    // Set before the clear, so that a clear that paints in the current attribute gives every run
    // the same cells to start from.
    TextAttr(0x07);
    ClrScr();
    // Drops an open sequence, a saved cursor or music left by the run before, which would change
    // the result of this one.
    Ansi = AnsiInterpreter{};
    if (piece == 0)
        Feed(bytes);
    // The test for 0 is needed because at would never grow.
    for (size_t at = 0; piece != 0 && at < bytes.size(); at += piece)
        AnsiShow(bytes.substr(at, piece));
    Shown shown;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            Cell cell = ScreenCell(row, column);
            shown.Cells.push_back(char(cell.Char));
            shown.Cells.push_back(char(cell.Attr));
        }
    }
    GetCursor(shown.Row, shown.Column);
    shown.Attribute = GetTextAttr();
    shown.State = Ansi.AnsiState;
    shown.MusicMode = Ansi.MusicMode;
    shown.Music = Ansi.MusicBuffer;
    shown.ParamCount = Ansi.ParamCount;
    return shown;
}

// Small pieces cut sequences, numbers, quotes and music at many places, and input.size() hands
// everything over in one run. The result must not depend on where a cut falls.
TEST_F(SessionTest, AShownRunLeavesEverythingAsByteByByteDoes)
{
    // Puts the 255-byte limit inside a piece: after the 3 bytes of ESC[M the 255th c is byte 258,
    // the second byte of the fifth piece of 64. Collecting must turn into showing in mid-piece.
    std::string longMusic = Esc + "[M" + std::string(300, 'c') + "tail";
    std::string mixed;
    for (int line = 0; line < 40; ++line)
        mixed += Esc + "[1;3" + std::to_string(line % 8) + "m" + Esc + "[" +
                 std::to_string(line % 25 + 1) + ";" + std::to_string(line % 70 + 1) + "Hline " +
                 std::to_string(line) + "\t\x01\b\a" + Esc + "[K\r\n";
    const std::string inputs[] = {
        "plain text that wraps past the right edge of the screen and goes on " +
            std::string(100, 'x'),
        "abc" + Esc + "[2Jdef\x0cghi",
        Esc + "[\"m;\"p" + Esc + "[1;1Hq" + Esc + "[=5h" + Esc + "[?7l",
        Esc + "[5;5H" + Esc + "[s" + Esc + "[10;10Hx" + Esc + "[uy" + Esc + "[3Az" + Esc + "[Z",
        Esc + "[MT120" + Esc + "[5;5H\x0c\x0e after the music",
        longMusic,
        Esc + Esc + "[" + Esc + "[12" + Esc + "x",
        mixed,
    };
    for (const std::string& input : inputs) {
        Shown expected = ShowFrom(input, 0);
        for (size_t piece :
             {size_t(1), size_t(2), size_t(3), size_t(7), size_t(64), input.size()}) {
            SCOPED_TRACE(input.substr(0, 40) + ", in pieces of " + std::to_string(piece));
            Shown got = ShowFrom(input, piece);
            EXPECT_EQ(got.Cells, expected.Cells);
            EXPECT_EQ(got.Row, expected.Row);
            EXPECT_EQ(got.Column, expected.Column);
            EXPECT_EQ(got.Attribute, expected.Attribute);
            EXPECT_EQ(got.State, expected.State);
            EXPECT_EQ(got.MusicMode, expected.MusicMode);
            EXPECT_EQ(got.Music, expected.Music);
            EXPECT_EQ(got.ParamCount, expected.ParamCount);
        }
    }
}

// Each ; alone is an empty parameter. Those past ParamSlots are dropped, and the final 1 with
// them: had it been stored, m would have made the attribute bright, 0x0F.
TEST_F(SessionTest, ParametersPastTheLastSlotAreNotStored)
{
    // A hostile run of separators, then a quoted string, must stay inside the table.
    std::string many = Esc + "[" + std::string(500, ';') + "1m";
    EXPECT_EQ(Feed(many), "");
    EXPECT_EQ(Ansi.ParamCount, ParamSlots);
    EXPECT_EQ(GetTextAttr(), 0x07);   // every stored parameter is 0: reset

    // Quoted bytes take up slots as well. The closing quote and the K must still be obeyed with
    // the table full, or the state would not return to Ground.
    std::string quoted = Esc + "[\"" + std::string(400, 'x') + "\"K";
    EXPECT_EQ(Feed(quoted), "");
    EXPECT_EQ(Ansi.ParamCount, ParamSlots);
    EXPECT_EQ(Ansi.AnsiState, AnsiStates::Ground);

    // The interpreter still works afterwards.
    EXPECT_EQ(Feed(Esc + "[3;4H"), "");
    EXPECT_EQ(Where().Row, 3);
    EXPECT_EQ(Where().Column, 4);
}

TEST_F(SessionTest, ParameterSlotsKeepValuesFromEarlierSequences)
{
    // Only the count is reset: ESC[7H finds slot 1 still holding 6, but with one
    // parameter given it fills slot 1 with 1 before it moves.
    Feed(Esc + "[5;6H");
    EXPECT_EQ(Ansi.ParamBytes[0], 5);
    EXPECT_EQ(Ansi.ParamBytes[1], 6);
    Feed(Esc + "[7H");
    EXPECT_EQ(Where().Row, 7);
    EXPECT_EQ(Where().Column, 1);
}

TEST_F(SessionTest, ResetReturnsToGroundAndForgetsTheSavedCursor)
{
    GotoXY(9, 9);
    // Leaves everything pending at once: a cursor saved at column 9 of row 9, music being
    // collected and a sequence opened inside it.
    Feed(Esc + "[s" + Esc + "[M" + "abc" + Esc + "[");
    AnsiReset();
    EXPECT_EQ(Ansi.AnsiState, AnsiStates::Ground);
    EXPECT_FALSE(Ansi.MusicMode);
    // In Ground both bytes are text. Were the sequence still open, u would end it and only [ would
    // be printed.
    EXPECT_EQ(Feed("[u"), "[u");
    // Without a saved cursor a restore goes home, so reaching 1,1 and not 9,9 shows that the
    // position was forgotten.
    Feed(Esc + "[u");
    EXPECT_EQ(Where().Column, 1);
    EXPECT_EQ(Where().Row, 1);
}

}   // namespace

namespace {

// Gives failures a readable state. The switch has no default, so a compiler can warn about a new
// state; "?" covers a value outside the enum.
const char* StateName(AnsiStates state)
{
    switch (state) {
    case AnsiStates::Ground: return "Ground";
    case AnsiStates::Escape: return "Escape";
    case AnsiStates::Parameters: return "Parameters";
    case AnsiStates::Number: return "Number";
    case AnsiStates::Quoted: return "Quoted";
    }
    return "?";
}

struct TransitionCase {
    const char* Name;
    AnsiStates State;
    uint8_t Byte;
    // Parameters already complete. It decides about ? in Parameters: used up at 0, printed at 1.
    uint16_t ParamCount;
    // The quote that opened the string, so that the other kind can be content; 0 in the cases
    // outside Quoted.
    uint8_t QuoteChar;
    AnsiStates Next;
    AnsiAction Action;
    // False either means that the byte is printed or, with EndNumberRetake, that it is to be taken
    // again in the state Next.
    bool UsedUp;
};

using S = AnsiStates;
using A = AnsiAction;

// A number ends in one of two ways. A ; belongs to it and is used up with EndParameter. An H only
// shows that the number is over: the first step goes back to Parameters without using it up, and a
// second step there gives Final and Ground.
const TransitionCase TransitionCases[] = {
    {"a plain byte is printed", S::Ground, 'a', 0, 0, S::Ground, A::None, false},
    {"a form feed clears the window", S::Ground, 0x0C, 0, 0, S::Ground, A::ClearWindow, true},
    {"a carriage return is printed", S::Ground, '\r', 0, 0, S::Ground, A::None, false},
    {"ESC starts a sequence", S::Ground, 0x1B, 0, 0, S::Escape, A::None, true},
    {"ESC [ opens the parameters", S::Escape, '[', 7, 0, S::Parameters, A::OpenSequence, true},
    {"ESC ( gives the ( back", S::Escape, '(', 0, 0, S::Ground, A::None, false},
    {"a form feed after ESC is only printed", S::Escape, 0x0C, 0, 0, S::Ground, A::None, false},
    {"ESC ESC waits again", S::Escape, 0x1B, 0, 0, S::Escape, A::None, true},
    {"? before any parameter", S::Parameters, '?', 0, 0, S::Parameters, A::None, true},
    {"= before any parameter", S::Parameters, '=', 0, 0, S::Parameters, A::None, true},
    {"? after a parameter is printed", S::Parameters, '?', 1, 0, S::Parameters, A::None, false},
    {"a digit starts a number", S::Parameters, '0', 0, 0, S::Number, A::StartNumber, true},
    {"9 starts a number", S::Parameters, '9', 3, 0, S::Number, A::StartNumber, true},
    {"; alone is an empty parameter", S::Parameters, ';', 0, 0, S::Parameters, A::EmptyParameter,
     true},
    {"a double quote opens", S::Parameters, '"', 0, 0, S::Quoted, A::OpenQuote, true},
    {"a single quote opens", S::Parameters, '\'', 0, 0, S::Quoted, A::OpenQuote, true},
    {"H ends the sequence", S::Parameters, 'H', 2, 0, S::Ground, A::Final, true},
    {"M starts music", S::Parameters, 'M', 0, 0, S::Ground, A::Final, true},
    {"h is printed and the sequence stays open", S::Parameters, 'h', 1, 0, S::Parameters, A::None,
     false},
    {"a form feed inside is printed", S::Parameters, 0x0C, 0, 0, S::Parameters, A::None, false},
    {"ESC abandons the parameters", S::Parameters, 0x1B, 2, 0, S::Escape, A::None, true},
    {"a further digit", S::Number, '5', 0, 0, S::Number, A::AddDigit, true},
    {"; completes the number", S::Number, ';', 0, 0, S::Parameters, A::EndParameter, true},
    {"a letter completes the number and is taken again", S::Number, 'H', 0, 0, S::Parameters,
     A::EndNumberRetake, false},
    {"an unknown byte is taken again too", S::Number, '!', 0, 0, S::Parameters, A::EndNumberRetake,
     false},
    {"a quote after a number is taken again", S::Number, '"', 0, 0, S::Parameters,
     A::EndNumberRetake, false},
    {"ESC abandons the number", S::Number, 0x1B, 0, 0, S::Escape, A::None, true},
    {"the opening quote closes", S::Quoted, '"', 0, '"', S::Parameters, A::None, true},
    {"the other quote is content", S::Quoted, '\'', 0, '"', S::Quoted, A::QuotedByte, true},
    {"a digit in quotes is content", S::Quoted, '5', 0, '\'', S::Quoted, A::QuotedByte, true},
    {"a letter in quotes is content", S::Quoted, 'H', 0, '"', S::Quoted, A::QuotedByte, true},
    {"ESC abandons a quoted string", S::Quoted, 0x1B, 0, '"', S::Escape, A::None, true},
};

TEST(AnsiTransitions, OneStepPerStateAndByte)
{
    for (const TransitionCase& c : TransitionCases) {
        SCOPED_TRACE(c.Name);
        AnsiStep step = AnsiTransition(c.State, c.Byte, c.ParamCount, c.QuoteChar);
        EXPECT_STREQ(StateName(step.Next), StateName(c.Next));
        EXPECT_EQ(step.Action, c.Action);
        EXPECT_EQ(step.UsedUp, c.UsedUp);
    }
}

// Every byte in every state: ESC always opens a new sequence, a quoted string takes
// everything but its own quote, and exactly the known letters finish the parameters.
TEST(AnsiTransitions, EveryByteInEveryState)
{
    // Upper and lower case differ: M starts music, while m sets colours.
    const std::string known = "ABCDHfrJKmnsuM";
    const AnsiStates states[] = {S::Ground, S::Escape, S::Parameters, S::Number, S::Quoted};
    for (AnsiStates state : states) {
        for (int i = 0; i < 256; ++i) {
            uint8_t b = uint8_t(i);
            SCOPED_TRACE(std::string(StateName(state)) + " byte " + std::to_string(i));
            // With one parameter given, ? and = are no longer accepted as a prefix, so in
            // Parameters they follow the rule for unknown bytes.
            AnsiStep step = AnsiTransition(state, b, 1, '"');
            if (b == 0x1B) {
                EXPECT_EQ(step.Next, S::Escape);
                EXPECT_TRUE(step.UsedUp);
                // The checks below do not hold for ESC: Ground, for one, uses it up as well as the
                // form feed.
                continue;
            }
            bool isKnown = known.find(char(b)) != std::string::npos;
            EXPECT_EQ(AnsiFinalKnown(b), isKnown);
            if (state == S::Quoted && b != '"') {
                EXPECT_EQ(step.Action, A::QuotedByte);
            }
            if (state == S::Ground) {
                EXPECT_EQ(step.UsedUp, b == 0x0C);
            }
            // Digits, ; and the quotes have actions of their own here. For the other bytes only
            // the list of known letters decides.
            if (state == S::Parameters && (b < '0' || b > '9') && b != ';' && b != '"' &&
                b != '\'') {
                EXPECT_EQ(step.Action, isKnown ? A::Final : A::None);
                EXPECT_EQ(step.Next, isKnown ? S::Ground : S::Parameters);
                EXPECT_EQ(step.UsedUp, isKnown);
            }
        }
    }
}

}   // namespace
