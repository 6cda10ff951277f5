/*
 * Checks how a session starts and ends: the library directories taken from the environment, the
 * instance number, the terminal kinds found from the caller's answer, the main menu, and the exit
 * chain. Where time has to pass, a test puts TimerTick in UserTickVector and leaves in
 * SavedTickVector the routine it wants run along with the tick, such as one that types keys. The
 * settings are globals that outlive a test, so the tests set what they depend on and put the
 * vectors back at the end.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "platform/console/console.h"
#include "platform/machine/cpu.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/vectors.h"
#include "reader/books/menus.h"
#include "reader/link/queues.h"
#include "reader/session/clock.h"
#include "reader/session/startup.h"
#include "reader/session/state.h"
#include "tests/reader/session_fixture.h"

namespace {

struct DirectoryCase {
    const char* Name;
    const char* Value;   // null: unset
    // Null where the variable's own default is expected; the three defaults differ, so the test
    // body supplies them.
    const char* Expected;
};

class LibraryDirectories : public SessionTest,
                           public ::testing::WithParamInterface<DirectoryCase> {};

// GoogleTest finds this by argument-dependent lookup and names the case in its messages instead of
// dumping the struct's bytes.
void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.Name; }

TEST_P(LibraryDirectories, TrailingBackslashDroppedEmptyGivesTheDefault)
{
    // All three variables get the same value, so one case checks the rule for each directory.
    for (const char* variable : {"BOOKLIST", "BOOKTEXT", "BOOKMARK"}) {
        if (GetParam().Value)
            setenv(variable, GetParam().Value, 1);
        else
            unsetenv(variable);
    }
    ReadLibraryDirectories();
    auto expect = [&](const char* fallback) {
        return GetParam().Expected ? std::string(GetParam().Expected) : std::string(fallback);
    };
    EXPECT_EQ(ListDir, expect("BOOKS"));
    EXPECT_EQ(TextDir, expect("TEXT"));
    EXPECT_EQ(MarkDir, expect("MARKS"));
    for (const char* variable : {"BOOKLIST", "BOOKTEXT", "BOOKMARK"})
        unsetenv(variable);
}

// Unset and empty are separate cases, as getenv tells them apart. A lone backslash is empty once
// the backslash is dropped, so it too gives the default; of two at the end, one stays.
INSTANTIATE_TEST_SUITE_P(
    Values, LibraryDirectories,
    ::testing::Values(DirectoryCase{"Unset", nullptr, nullptr}, DirectoryCase{"Empty", "", nullptr},
                      DirectoryCase{"LoneBackslash", "\\", nullptr},
                      DirectoryCase{"TrailingBackslash", "C:\\LIB\\", "C:\\LIB"},
                      DirectoryCase{"OnlyOneBackslashRemoved", "LIB\\\\", "LIB\\"},
                      DirectoryCase{"CaseKept", "/srv/Lib", "/srv/Lib"}),
    [](const ::testing::TestParamInfo<DirectoryCase>& info) {
        return std::string(info.param.Name);
    });

TEST_F(SessionTest, TheInstanceNumberIsTheNodeNumberWhereThereIsOne)
{
    // Node 0 falls back to the low 16 bits of the process id: process 70000 would give 4464.
    struct Case {
        uint16_t Node;
        uint16_t Instance;
    } cases[] = {{1, 1}, {7, 7}, {65535, 65535}, {0, uint16_t(getpid() & 0xFFFF)}};
    for (const Case& c : cases) {
        NodeNumber = c.Node;
        ChooseInstanceNumber();
        EXPECT_EQ(InstanceNumber, c.Instance) << c.Node;
    }
    NodeNumber = 0;
}

struct AnswerCase {
    const char* Name;
    std::string Answer;
    bool Ansi;
    bool Avatar;
    bool Rip;
    const char* Tags;
};

class TerminalDetection : public SessionTest, public ::testing::WithParamInterface<AnswerCase> {};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.Name; }

TEST_P(TerminalDetection, TheAnswerToTheQuerySetsTheTerminalKinds)
{
    // The port has no device to take bytes away, so the tick empties the transmit ring.
    SavedTickVector = DrainTransmitRing;
    SetVector(UserTickVector, TimerTick);
    OpenDeviceLessPort();
    {
        // The answer is queued before the query goes out, so it is already waiting when detection
        // reads.
        InterruptGuard guard;
        QueueFromCaller(GetParam().Answer);
    }
    GreetAndDetect();
    EXPECT_EQ(CallerHasAnsi, GetParam().Ansi);
    EXPECT_EQ(CallerHasAvatar, GetParam().Avatar);
    EXPECT_EQ(CallerHasRip, GetParam().Rip);
    // The order matters: the AVATAR move to row 2, column 2 goes out before the ANSI request for
    // the cursor position, so a terminal that obeyed it reports 2;2.
    EXPECT_EQ(SentBytes, std::string("Lectern V1.0\r\n\r\n\r\n\x16\x08\x02\x02\x1b[6n\x1b[!\r") +
                             GetParam().Tags + "\r\n");
    // At 1092 ticks a minute a second is 18.2 ticks, so 19 is the first count that covers it.
    EXPECT_GT(StopwatchTicks.load(), 18);   // the whole second is waited
    EXPECT_EQ(RxCount.load(), 0);           // the rest of the answer is not input
    SetVector(UserTickVector, nullptr);
    SavedTickVector = nullptr;
    ClosePortForTest();
}

// Row 12 with column 1 still counts as AVATAR, while row 5 is plain ANSI. The RIP tag comes first
// even when its answer came last, and the AVATAR tag has no space after it.
INSTANTIATE_TEST_SUITE_P(
    Answers, TerminalDetection,
    ::testing::Values(
        AnswerCase{"Nothing", "", false, false, false, ""},
        AnswerCase{"AnsiAndAvatar", "\x1b[2;2R", true, true, false, "[ANSI] [AVATAR]"},
        AnswerCase{"AvatarWithLeadingZeros", "\x1b[02;02R", true, true, false, "[ANSI] [AVATAR]"},
        AnswerCase{"ThirdCharacterTwo", "\x1b[12;1R", true, true, false, "[ANSI] [AVATAR]"},
        AnswerCase{"AnsiOnly", "\x1b[5;1R", true, false, false, "[ANSI] "},
        AnswerCase{"RipLettersWithoutEscape", "RIPSCRIP015400", false, false, true, "[RIP] "},
        AnswerCase{"PInsideTheEscapeAnswerDoesNotCount", "\x1b[P;1R", true, false, false,
                   "[ANSI] "},
        AnswerCase{"RipAfterAnsi", "\x1b[5;1RRIPSCRIP015400", true, false, true, "[RIP] [ANSI] "}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.Name); });

TEST_F(SessionTest, WithoutAPortDetectionWaitsItsSecondAndFindsNothing)
{
    SetVector(UserTickVector, TimerTick);
    GreetAndDetect();
    EXPECT_FALSE(CallerHasAnsi);
    EXPECT_FALSE(CallerHasRip);
    EXPECT_GT(StopwatchTicks.load(), 18);
    EXPECT_EQ(ScreenRowText(1), "Lectern V1.0");
    SetVector(UserTickVector, nullptr);
}

// The exit chain as the session leaves it: what runs after SessionExit sees the
// timer vector put back and the bookmarks written.
void PreviousTick() {}
bool SawTickRestored = false;
bool SawBookmarksSaved = false;
int PreviousExitRuns = 0;

// Stands as the exit procedure from before the session. It only records what it finds, in globals,
// as a plain function pointer can't capture the test's locals.
void PreviousExit()
{
    ++PreviousExitRuns;
    SawTickRestored = GetVector(UserTickVector) == PreviousTick;
    SawBookmarksSaved = std::filesystem::exists("MARKS/1");
}

TEST_F(SessionTest, SessionExitRestoresTheTickSavesBookmarksThenChains)
{
    ScratchDir dir("lectern-session", ScratchDir::Enter::Yes);
    dir.Put("MARKS/README.TXT", "");
    dir.Put("USERS.DAT", "SysOp\r\n");
    // Both must be in place before InstallSessionHooks, which replaces them and has to keep them
    // for SessionExit to restore and chain to.
    SetVector(UserTickVector, PreviousTick);
    SetExitProc(PreviousExit);
    InstallSessionHooks();
    EXPECT_EQ(GetVector(UserTickVector), TimerTick);
    EXPECT_EQ(GetExitProc(), SessionExit);

    // The session's own start: what it loaded is what the save compares with, so an
    // earlier run of this test (a repeated run) leaves nothing behind.
    UserName = "SysOp";
    MarkDir = "MARKS";
    LoadUserRecord();
    ASSERT_EQ(UserNumber, 1u);
    // Changed after the load, so the slot differs from what was loaded and there is something to
    // save.
    BookmarkTable[0] = BookmarkSlot{"LANTERN.TXT", 7};
    PreviousExitRuns = 0;
    EXPECT_EQ(RunUntilHalt([] { Halt(0); }), 0);
    EXPECT_EQ(PreviousExitRuns, 1);
    EXPECT_TRUE(SawTickRestored);
    EXPECT_TRUE(SawBookmarksSaved);
    BookmarkTable[0] = BookmarkSlot{};
    SetVector(UserTickVector, nullptr);
}

// The main menu, driven by keys the sysop types once the menu waits.
std::string MenuScript;
uint16_t TicksUntilKey = 0;

void TypeMenuScript()
{
    // One key goes in at every fifth tick while the script lasts: for "z\rwq", z at tick 5, return
    // at 10, w at 15 and q at 20.
    if (MenuScript.empty() || ++TicksUntilKey < 5)
        return;
    TicksUntilKey = 0;
    PushKeys(MenuScript.substr(0, 1));
    MenuScript.erase(0, 1);
}

TEST_F(SessionTest, MainMenuIgnoresOtherKeysRedrawsShowsWhatisitAndLeavesWithQ)
{
    ScratchDir dir("lectern-session", ScratchDir::Enter::Yes);
    dir.Put("ANSI/BOOKMENU.ASC", "<menu>");
    dir.Put("ANSI/WHATISIT.ASC", "<about>\r\n");
    MinuteWarningGiven = true;
    TimeLeftTicks = 100000;
    MenuScript = "z\rwq";
    TicksUntilKey = 0;
    SavedTickVector = TypeMenuScript;
    SetVector(UserTickVector, TimerTick);
    EXPECT_EQ(RunUntilHalt([] { MainMenu(); }), 0);
    // The first menu is the entry, z adds nothing, return redraws, w shows the text and the menu
    // again, and q leaves.
    EXPECT_EQ(SentBytes, "<menu><menu><about>\r\n<menu>");
    SetVector(UserTickVector, nullptr);
    SavedTickVector = nullptr;
}

TEST_F(SessionTest, MainMenuLeavesWithX)
{
    ScratchDir dir("lectern-session", ScratchDir::Enter::Yes);
    dir.Put("ANSI/BOOKMENU.ASC", "<menu>");
    MinuteWarningGiven = true;
    TimeLeftTicks = 100000;
    MenuScript = "x";
    TicksUntilKey = 0;
    SavedTickVector = TypeMenuScript;
    SetVector(UserTickVector, TimerTick);
    EXPECT_EQ(RunUntilHalt([] { MainMenu(); }), 0);
    SetVector(UserTickVector, nullptr);
    SavedTickVector = nullptr;
}

TEST_F(SessionTest, TheTimeRunningOutAtTheMainMenuEndsWithCode2)
{
    ScratchDir dir("lectern-session", ScratchDir::Enter::Yes);
    dir.Put("ANSI/BOOKMENU.ASC", "<menu>");
    MinuteWarningGiven = true;
    MenuScript.clear();
    SavedTickVector = nullptr;
    SetVector(UserTickVector, TimerTick);
    // About 1.6 seconds. With no keys scripted, only the clock can end the menu, and code 2 tells
    // that from the 0 of leaving by key.
    TimeLeftTicks = 30;
    EXPECT_EQ(RunUntilHalt([] { MainMenu(); }), 2);
    SetVector(UserTickVector, nullptr);
    SavedTickVector = nullptr;
}

}   // namespace
