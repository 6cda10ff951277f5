// The tool's tick counter, its exit procedure and the timed start question, in-process
// on a machine whose clock runs fast.
#include <atomic>
#include "platform/machine/clock.h"
#include "platform/console/console.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/vectors.h"
#include "tests/support/machine_fixture.h"
#include "tests/tool/tool_support.h"
#include "tool/alphabetize.h"
#include "tool/maintenance.h"
#include "tool/tool_state.h"

using namespace tooltest;

namespace {

// Handlers and exit procedures are plain functions that can hold no state of their own, so they
// report through these globals. The globals outlive a test, hence the reset in SetUp.
std::atomic<int> EarlierTicks{0};
void EarlierHandler() { EarlierTicks.fetch_add(1); }
bool EarlierExitRan = false;
void EarlierExit() { EarlierExitRan = true; }

// Puts an earlier tick handler and exit procedure in place before the tool installs its own, so
// that the tests can see whether the tool passes ticks and the exit on to them.
class Stopwatch : public MachineTest {
  protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        EarlierTicks = 0;
        EarlierExitRan = false;
        SetVector(UserTickVector, EarlierHandler);
        SetExitProc(EarlierExit);
        // Must come last: the tool can only chain to a handler that is already in the vector.
        InstallTickHandler();
    }
    void TearDown() override
    {
        // A test that halted has already run the exit procedure and has the earlier handler back.
        // Only otherwise is the tool's handler taken out here, before the machine goes down.
        if (GetVector(UserTickVector) != EarlierHandler)
            ToolExit();
        MachineTest::TearDown();
    }
};

TEST_F(Stopwatch, CountsTicksAndChainsToTheEarlierHandler)
{
    StopwatchTicks = 0;
    StepClock(7);
    EXPECT_EQ(StopwatchTicks.load(), 7);
    EXPECT_EQ(EarlierTicks.load(), 7);
}

// The count reaches 65535 after two of the five ticks and stays there; wrapping would leave it at
// 2. The earlier handler still gets all five.
TEST_F(Stopwatch, StopsAt65535)
{
    StopwatchTicks = 65533;
    StepClock(5);
    EXPECT_EQ(StopwatchTicks.load(), 65535);
    EXPECT_EQ(EarlierTicks.load(), 5);
}

// After the halt the tool's handler is out of the chain, so three more ticks leave its count at 0.
TEST_F(Stopwatch, ExitProcedureRestoresTheVectorAndHandsOn)
{
    EXPECT_EQ(RunUntilHalt([] { Halt(0); }), 0);
    EXPECT_EQ(GetVector(UserTickVector), EarlierHandler);
    EXPECT_TRUE(EarlierExitRan);
    StopwatchTicks = 0;
    StepClock(3);
    EXPECT_EQ(StopwatchTicks.load(), 0);
}

TEST_F(Stopwatch, StartQuestionAnswers)
{
    struct Case {
        const char* What;
        std::string Keys;
        bool Interactive;
    };
    // Only n in either case declines the interactive run. The extended key is two bytes starting
    // with a zero, so its string needs the explicit length of 2.
    const Case cases[] = {
        {"n", "n", false},     {"N", "N", false}, {"x", "x", true},
        {"Enter", "\r", true}, {"Y", "Y", true},  {"an extended key", std::string("\0H", 2), true},
    };
    for (const Case& c : cases) {
        PushKeys(c.Keys);
        EXPECT_EQ(AskStartQuestion(), c.Interactive) << c.What;
        // A key left in the buffer would answer the next case's question.
        while (KeyPressed())
            ReadKey();
    }
}

// The BIOS count may run a few ticks beyond the wait, up to 99, but the tool's own count must
// stand at exactly 92.
TEST_F(Stopwatch, StartQuestionWithoutAKeyWaits92TicksAndIsAutomatic)
{
    const uint32_t before = BiosTickCount();
    EXPECT_FALSE(AskStartQuestion());
    EXPECT_GE(BiosTickCount() - before, 92u);
    EXPECT_LT(BiosTickCount() - before, 100u);
    EXPECT_EQ(StopwatchTicks.load(), 92);
}

TEST(ChooseRun, SecondCharacterOfTheArgument)
{
    struct Case {
        const char* Argument;
        RunChoice Choice;
    };
    // The first character is ignored and so is anything after the second: -iq is interactive,
    // while I/ asks because its second character is a slash. Arguments shorter than two characters
    // and unknown letters, a byte above 127 included, also ask.
    const Case cases[] = {
        {"", RunChoice::Ask},           {"A", RunChoice::Ask},
        {"/", RunChoice::Ask},          {"/a", RunChoice::Automatic},
        {"-A", RunChoice::Automatic},   {"xA", RunChoice::Automatic},
        {"/I", RunChoice::Interactive}, {"-iq", RunChoice::Interactive},
        {"/e", RunChoice::Editor},      {"/E", RunChoice::Editor},
        {"/?", RunChoice::Syntax},      {"/Z", RunChoice::Ask},
        {"I/", RunChoice::Ask},         {"/\xE9", RunChoice::Ask},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseRun(c.Argument), c.Choice) << '"' << c.Argument << '"';
}

// SetUp has installed the handler once already. Four ticks must still count as 4 on both sides,
// not 8.
TEST_F(Stopwatch, InstallingTwiceChainsOnce)
{
    InstallTickHandler();
    StopwatchTicks = 0;
    StepClock(4);
    EXPECT_EQ(StopwatchTicks.load(), 4);
    EXPECT_EQ(EarlierTicks.load(), 4);
}

// The whole run in-process, which installs the handler itself: whether the lists get
// sorted tells the mode.
class WholeRun : public MachineTest {};

TEST_F(WholeRun, NoKeyWithin92TicksGivesAnAutomaticRunAKeyAnInteractiveOne)
{
    struct Case {
        const char* What;
        std::string Keys;
        bool Sorted;
    };
    // The list starts as b, a. Only an interactive run sorts it, so a, b afterwards means the
    // question was answered with yes.
    const Case cases[] = {{"no key", "", false}, {"x", "x", true}, {"n", "n", false}};
    for (const Case& c : cases) {
        LibraryDir dir;
        InDirectory here(dir);
        dir.WriteList("ALLBOOK", "b\r\na\r\n", "B.TXT\r\nA.TXT\r\n");
        PushKeys(c.Keys);
        // This global outlives a run in the same process. Without the reset, the interactive x
        // case could carry over into the n case.
        Interactive = false;
        const InterruptHandler bios = GetVector(UserTickVector);
        EXPECT_EQ(RunUntilHalt([] { ShelverRun(""); }), 0) << c.What;
        const std::string expected = c.Sorted ? "a\r\nb\r\n" : "b\r\na\r\n";
        EXPECT_EQ(dir.Read("BOOKS/ALLBOOK.LST"), expected) << c.What;
        EXPECT_EQ(GetVector(UserTickVector), bios)
            << c.What << ": the exit procedure restores the vector";
    }
}

}   // namespace
