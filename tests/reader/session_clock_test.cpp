/*
 * Exercises the session's clock and its poll through the shared state they work on. A test sets
 * counters such as TimeLeftTicks and StatusTicks, queues local keys where it needs them, calls
 * PollSession, and then looks at the screen cells, the bytes sent to the caller or the halt code.
 * TimerTick is the other half: it moves the counters that PollSession acts on, and is tested both
 * called directly and hooked to the timer. Tests that hook it set SavedTickVector first, since
 * each tick chains through it, and undo the hook at the end.
 */
#include <gtest/gtest.h>
#include <string>
#include "platform/machine/clock.h"
#include "platform/console/console.h"
#include "platform/machine/vectors.h"
#include "reader/link/link.h"
#include "reader/link/queues.h"
#include "reader/session/clock.h"
#include "reader/session/state.h"
#include "tests/reader/session_fixture.h"

namespace {

struct TimeCase {
    int32_t Ticks;
    const char* Shown;
};

class StatusTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(StatusTime, MinutesAndSecondsAsTheOriginalRealArithmeticGivesThem)
{
    EXPECT_EQ(StatusTimeText(GetParam().Ticks), GetParam().Shown);
}

// The table works at 18.2 ticks a second: 182 ticks are 10 s, and 2200 are 120.88 s, shown as 2:1
// because seconds are rounded and get no leading zero. Rounding up to 60 does not carry into the
// minutes, hence 0:60. The exact multiples of 1092 show the minute below: 131040 is 120 times 1092
// and gives 119.
INSTANTIATE_TEST_SUITE_P(
    Ticks, StatusTime,
    ::testing::Values(TimeCase{1091, "0:60"},                             // 59.945 s rounds up
                      TimeCase{1092, "0:0"},                              // one minute shows as 0:0
                      TimeCase{1093, "1:0"}, TimeCase{131040, "119:0"},   // two hours
                      TimeCase{1083, "0:60"},   // 59.505 s: half away from zero
                      TimeCase{1082, "0:59"}, TimeCase{0, "0:0"}, TimeCase{182, "0:10"},
                      TimeCase{2200, "2:1"}));

class SessionClock : public SessionTest {};

TEST_F(SessionClock, StatusLineIsDrawnOnRow25AndTheSessionPlaceIsKept)
{
    // The window ends at row 24, so the status row lies outside it and drawing there must not
    // leave the window, attribute or cursor changed.
    Window(1, 1, 80, 24);
    TextAttr(0x1E);
    GotoXY(7, 5);
    UserName = "Ada Brask";
    TimeLeftTicks = 1093;
    MinuteWarningGiven = true;
    // One more than the 18 ticks that still count as too early, so this poll draws the line and
    // sets the counter back to 0.
    StatusTicks = 19;
    PollSession();

    std::string row = ScreenRow(25);
    EXPECT_EQ(row.substr(0, 9), "Ada Brask");
    // Offsets into the row count from 0, screen columns from 1: the time starts in column 30 and
    // the key help in column 40.
    EXPECT_EQ(row.substr(29, 3), "1:0");
    EXPECT_EQ(row.substr(39, 39), "F1=Dump   F2=Kick   F3=Screen   F4=Chat");
    EXPECT_EQ(ScreenCell(25, 1).Attr, 0x70);
    EXPECT_EQ(ScreenCell(25, 80).Attr, 0x70);
    EXPECT_EQ(StatusTicks.load(), 0);
    // The session's window, attribute and cursor are as they were.
    int left = 0, top = 0, right = 0, bottom = 0;
    GetWindow(left, top, right, bottom);
    EXPECT_EQ(bottom, 24);
    EXPECT_EQ(GetTextAttr(), 0x1E);
    EXPECT_EQ(WhereX(), 7);
    EXPECT_EQ(WhereY(), 5);
}

TEST_F(SessionClock, StatusLineWaitsForMoreThan18TicksAndShowsTheChat)
{
    Window(1, 1, 80, 24);
    MinuteWarningGiven = true;
    TimeLeftTicks = 5000;
    StatusTicks = 18;
    PollSession();
    EXPECT_EQ(ScreenRowText(25), "");

    ChatActive = true;
    StatusTicks = 19;
    PollSession();
    std::string row = ScreenRow(25);
    EXPECT_EQ(row.substr(0, 27), "^Z = Exit  ^X = User window");
    // 5000 ticks are 274.73 s, which is 4 minutes and 34.73 s, rounded to 35.
    EXPECT_EQ(row.substr(29, 4), "4:35");
    EXPECT_EQ(row.substr(39, 37), "^A = Shell  ^L = Redraw  ^S = Shut up");
    ChatActive = false;
}

TEST_F(SessionClock, ALongNameIsCoveredAndNeverScrollsTheScreen)
{
    Window(1, 1, 80, 24);
    WriteString("top line");
    MinuteWarningGiven = true;
    TimeLeftTicks = 1093;
    // Longer than the 80 columns of the row. Written unchecked on the bottom row it would scroll
    // the screen and lose the top line.
    UserName = std::string(120, 'N');
    StatusTicks = 19;
    PollSession();
    EXPECT_EQ(ScreenRowText(1), "top line");
    std::string row = ScreenRow(25);
    EXPECT_EQ(row.substr(0, 29), std::string(29, 'N'));
    // The time is drawn over the name, so the name's letters go on right after its three
    // characters.
    EXPECT_EQ(row.substr(29, 5), "1:0NN");
}

TEST_F(SessionClock, WithTheLocalScreenOffTheStatusLineIsNotRedrawn)
{
    Window(1, 1, 80, 24);
    MinuteWarningGiven = true;
    LocalEcho = false;
    StatusTicks = 19;
    PollSession();
    EXPECT_EQ(ScreenRowText(25), "");
    // The counter starts again even though nothing was drawn.
    EXPECT_EQ(StatusTicks.load(), 0);
}

TEST_F(SessionClock, TheOneMinuteWarningIsSentOnce)
{
    TimeLeftTicks = 1091;
    PollSession();
    // Saves the cursor, writes on row 24, restores the cursor and rings the bell, so the caller's
    // place on the screen is kept.
    const std::string warning = "\x1b[s\x1b[24;1H 1 minute left. \x1b[u\a";
    EXPECT_EQ(SentBytes, warning);
    // Raising the time and letting it run low again must not bring a second warning:
    // MinuteWarningGiven stays set.
    TimeLeftTicks = 50000;
    PollSession();
    TimeLeftTicks = 10;
    PollSession();
    EXPECT_EQ(SentBytes, warning);
}

TEST_F(SessionClock, NoWarningWithAMinuteOrMoreLeft)
{
    // Exactly 60 s at 18.2 ticks a second; the warning needs less, and 1091 is the first value
    // that gives it.
    TimeLeftTicks = 1092;
    PollSession();
    EXPECT_EQ(SentBytes, "");
    EXPECT_FALSE(MinuteWarningGiven);
}

TEST_F(SessionClock, TimeUsedUpEndsWithCode2)
{
    // Without this the low time would also send the one-minute warning, and SentBytes would not
    // stay empty.
    MinuteWarningGiven = true;
    TimeLeftTicks = 0;
    // RunUntilHalt gives -1 when the poll returns without ending the session. Zero ticks left is
    // still in time; only a negative count ends it.
    EXPECT_EQ(RunUntilHalt([] { PollSession(); }), -1);
    TimeLeftTicks = -1;
    EXPECT_EQ(RunUntilHalt([] { PollSession(); }), 2);
    EXPECT_EQ(SentBytes, "");
}

TEST_F(SessionClock, F1EndsWithCode3AndASemicolonDoesNothing)
{
    MinuteWarningGiven = true;
    TimeLeftTicks = 5000;
    // The semicolon is 0x3B, the same value as the scan code of F1. Only a 0 byte taken by the
    // poll before makes it the function key.
    PushKeys(";");
    EXPECT_EQ(RunUntilHalt([] { PollSession(); }), -1);
    EXPECT_EQ(LastKey, 0);
    PushKeys(std::string("\0\x3B", 2));
    EXPECT_EQ(RunUntilHalt([] { PollSession(); }), -1);   // the 0 of the extended key
    EXPECT_TRUE(ExtendedKeyPending);
    EXPECT_EQ(RunUntilHalt([] { PollSession(); }), 3);
}

struct KeyCase {
    const char* Name;
    std::string Keys;   // PC keys as typed: 0 then a scan code for extended keys
    uint8_t LastKey;    // after the last poll
};

class LocalKeys : public SessionTest, public ::testing::WithParamInterface<KeyCase> {};

// Found by GoogleTest through the argument's namespace; failures then show the case's name instead
// of the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.Name; }

TEST_P(LocalKeys, OneKeyPerPollExtendedKeysOverTwo)
{
    MinuteWarningGiven = true;
    TimeLeftTicks = 5000;
    PushKeys(GetParam().Keys);
    // One poll for each byte, so an extended key gets the two it needs and LastKey is what the
    // last poll left.
    for (size_t i = 0; i < GetParam().Keys.size(); ++i)
        PollSession();
    EXPECT_EQ(LastKey, GetParam().LastKey);
    EXPECT_FALSE(ExtendedKeyPending);
}

// Built from a count and a character because a string literal starting with a NUL would convert to
// an empty string.
const std::string Ext(uint8_t scan) { return std::string(1, '\0') + char(scan); }

// The plain letters H, P, M and K have the same values as the arrows' scan codes and must not turn
// into A to D. The characters <, = and > likewise share 0x3C to 0x3E with F2 to F4. In the F4 case
// the 0x1A is the chat's ^Z, which ends it.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalKeys,
    ::testing::Values(KeyCase{"UpArrowIsA", Ext(0x48), 'A'}, KeyCase{"PlainHStaysH", "H", 'H'},
                      KeyCase{"DownArrowIsB", Ext(0x50), 'B'}, KeyCase{"PlainPStaysP", "P", 'P'},
                      KeyCase{"RightArrowIsC", Ext(0x4D), 'C'}, KeyCase{"PlainMStaysM", "M", 'M'},
                      KeyCase{"LeftArrowIsD", Ext(0x4B), 'D'}, KeyCase{"PlainKStaysK", "K", 'K'},
                      KeyCase{"HomeIsG", Ext(0x47), 'G'}, KeyCase{"PageDownIsQ", Ext(0x51), 'Q'},
                      KeyCase{"DeleteIsS", Ext(0x53), 'S'},
                      KeyCase{"LowerCaseIsUpperCased", "q", 'Q'},
                      KeyCase{"AccentedLetterStays", "\x82", 0x82},
                      KeyCase{"LessThanSwallowed", "<", 0}, KeyCase{"EqualsSwallowed", "=", 0},
                      KeyCase{"GreaterThanSwallowed", ">", 0},
                      KeyCase{"EscapePassesOn", "\x1b", 0x1B},
                      KeyCase{"F4RunsTheChatAndGivesNoKey", Ext(0x3E) + "\x1a", 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.Name); });

TEST_F(SessionClock, AnExtendedKeyTakesTwoPollsAndTheFirstGivesNothing)
{
    MinuteWarningGiven = true;
    TimeLeftTicks = 5000;
    PushKeys(Ext(0x48) + "h");
    PollSession();
    EXPECT_EQ(LastKey, 0);
    EXPECT_TRUE(ExtendedKeyPending);
    PollSession();
    EXPECT_EQ(LastKey, 'A');
    PollSession();
    EXPECT_EQ(LastKey, 'H');
    PollSession();   // nothing waiting: LastKey is cleared
    EXPECT_EQ(LastKey, 0);
}

TEST_F(SessionClock, F3TurnsTheLocalScreenOffAndOnAndClearsIt)
{
    Window(1, 1, 80, 24);
    MinuteWarningGiven = true;
    TimeLeftTicks = 5000;
    WriteString("before");
    PushKeys(Ext(0x3D));
    PollSession();
    PollSession();
    EXPECT_FALSE(LocalEcho);
    EXPECT_FALSE(LocalScreenOn);
    EXPECT_EQ(ScreenRowText(1), "");
    // With the local screen off, output still reaches the caller but leaves no trace on the
    // screen.
    SendString("unseen");
    EXPECT_EQ(ScreenRowText(1), "");
    EXPECT_EQ(SentBytes, "unseen");
    PushKeys(Ext(0x3D));
    PollSession();
    PollSession();
    EXPECT_TRUE(LocalEcho);
    EXPECT_TRUE(LocalScreenOn);
}

TEST_F(SessionClock, F2ShowsTheDropAndHoldsDtrDownForEighteenTicks)
{
    Window(1, 1, 80, 24);
    GotoXY(3, 4);
    MinuteWarningGiven = true;
    TimeLeftTicks = 5000;
    // The old handler is kept before TimerTick takes its place, so the tick can chain to it.
    // TimerTick is also what advances StopwatchTicks, checked below to have reached 18.
    SavedTickVector = GetVector(UserTickVector);
    SetVector(UserTickVector, TimerTick);
    PushKeys(Ext(0x3C));
    PollSession();
    PollSession();
    EXPECT_EQ(ScreenRow(25).substr(51, 9), "DTR DROP!");
    // The low four bits of an attribute are the foreground colour.
    EXPECT_EQ(ScreenCell(25, 52).Attr & 0x0F, 10);
    EXPECT_GE(StopwatchTicks.load(), 18);
    EXPECT_EQ(WhereX(), 3);
    EXPECT_EQ(WhereY(), 4);
    SetVector(UserTickVector, SavedTickVector.load());
}

std::atomic<int> ChainedTicks{0};
void CountingTick() { ChainedTicks.fetch_add(1); }

TEST_F(SessionClock, TheTickCountsDownSaturatesAndChains)
{
    ChainedTicks = 0;
    SavedTickVector = CountingTick;
    TimeLeftTicks = 10;
    // One below the largest 16-bit value: the first tick reaches 65535 and the second must leave
    // it there, not wrap to 0.
    StopwatchTicks = 65534;
    StatusTicks = 3;
    TimerTick();
    TimerTick();
    EXPECT_EQ(TimeLeftTicks.load(), 8);
    EXPECT_EQ(StopwatchTicks.load(), 65535);
    EXPECT_EQ(StatusTicks.load(), 5);
    EXPECT_EQ(ChainedTicks.load(), 2);

    ChatActive = true;
    TimerTick();
    EXPECT_EQ(TimeLeftTicks.load(), 8);   // the clock stands still during a chat
    EXPECT_EQ(StatusTicks.load(), 6);
    ChatActive = false;

    TimeLeftTicks = 0;
    TimerTick();
    // The count goes below zero, which is the state PollSession ends the session on.
    EXPECT_EQ(TimeLeftTicks.load(), -1);
    SavedTickVector = nullptr;
}

TEST_F(SessionClock, TheHookedTickRunsFromTheTimer)
{
    ChainedTicks = 0;
    SavedTickVector = CountingTick;
    SetVector(UserTickVector, TimerTick);
    TimeLeftTicks = 100;
    StepClock(5);
    EXPECT_EQ(TimeLeftTicks.load(), 95);
    EXPECT_EQ(ChainedTicks.load(), 5);
    // The vector is unhooked before SavedTickVector is cleared, so TimerTick is no longer
    // installed when its chain goes.
    SetVector(UserTickVector, nullptr);
    SavedTickVector = nullptr;
}

}   // namespace
