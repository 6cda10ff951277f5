// Waiting without spinning: wake-ups across threads, the Fast clock's ticks, Delay and
// machine time in the clock's test modes.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include "platform/machine/clock.h"
#include "platform/machine/idle.h"
#include "platform/boot/machine.h"
#include "platform/machine/speaker.h"
#include "platform/machine/vectors.h"
#include "tests/support/machine_fixture.h"

namespace {

class StoppedMachine : public MachineTest {
  protected:
    StoppedMachine() : MachineTest(ClockMode::Stopped) {}
};

// Ping-pong between two threads, each waiting in WaitForEvent for the other's step.
// The clock is stopped, so nothing but SignalEvent wakes a waiter: a lost wake-up hangs.
TEST_F(StoppedMachine, NoWakeUpIsLostBetweenThreads)
{
    constexpr int Rounds = 20000;
    std::atomic<int> ping{0};
    std::atomic<int> pong{0};
    std::thread partner([&] {
        for (int round = 1; round <= Rounds; ++round) {
            while (ping.load() < round)
                WaitForEvent();
            pong.store(round);
            SignalEvent();
        }
    });
    for (int round = 1; round <= Rounds; ++round) {
        ping.store(round);
        SignalEvent();
        while (pong.load() < round)
            WaitForEvent();
    }
    partner.join();
    EXPECT_EQ(pong.load(), Rounds);
    EXPECT_EQ(BiosTickCount(), 0u);
}

TEST_F(StoppedMachine, AnEventBeforeTheWaitEndsItAtOnce)
{
    SignalEvent();
    WaitForEvent();
    SignalEvent();
    WaitForEvent();   // must not block: the event came after the last return
    SUCCEED();
}

TEST_F(StoppedMachine, ATickStepFromAnotherThreadWakesTheWaiter)
{
    std::thread stepper([] { StepClock(3); });
    while (BiosTickCount() < 3)
        WaitForEvent();
    stepper.join();
    EXPECT_EQ(BiosTickCount(), 3u);
}

std::atomic<int> UserTicks{0};
void CountUserTick() { UserTicks.fetch_add(1); }

// The Fast clock: a ten-second wait takes no time, each idle wait moves one tick.
TEST_F(MachineTest, FastClockWaitsTickByTickWithoutLosingOrDoublingOne)
{
    UserTicks.store(0);
    SetVector(UserTickVector, CountUserTick);
    uint32_t target = 182;
    while (BiosTickCount() < target)
        WaitForEvent();
    EXPECT_EQ(BiosTickCount(), target);
    EXPECT_EQ(UserTicks.load(), int(target));
    EXPECT_EQ(MachineMs(), uint64_t(target) * 65536000u / 1193182u);
}

struct DelayCase {
    const char* Name;
    ClockMode Mode;
    uint32_t TicksFirst;
    uint32_t DelayMs;
    uint64_t ExpectedMs;
};

class DelayInTestModes : public ::testing::TestWithParam<DelayCase> {
  protected:
    void SetUp() override { MachineStartForTest(GetParam().Mode); }
    void TearDown() override { MachineStop(); }
};

TEST_P(DelayInTestModes, DelayMovesMachineTimeWithoutTicks)
{
    const DelayCase& c = GetParam();
    StepClock(c.TicksFirst);
    Delay(c.DelayMs);
    EXPECT_EQ(MachineMs(), c.ExpectedMs);
    EXPECT_EQ(BiosTickCount(), c.TicksFirst) << "Delay does not tick";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DelayInTestModes,
    ::testing::Values(DelayCase{"StoppedFromZero", ClockMode::Stopped, 0, 250, 250},
                      DelayCase{"StoppedAfterTicks", ClockMode::Stopped, 18, 10, 988 + 10},
                      DelayCase{"FastZeroDelay", ClockMode::Fast, 1, 0, 54},
                      DelayCase{"FastLongDelay", ClockMode::Fast, 0, 600000, 600000}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.Name); });

// In Real mode ticks come from the host clock and each one wakes a waiter.
TEST(RealClock, TicksArriveAndWakeTheWaiter)
{
    MachineStartForTest(ClockMode::Real);
    while (BiosTickCount() < 2)
        WaitForEvent();
    EXPECT_GE(BiosTickCount(), 2u);
    MachineStop();
}

TEST(RealClock, MachineCanBeStoppedTwiceAndStartedAgain)
{
    MachineStartForTest(ClockMode::Stopped);
    StepClock(5);
    MachineStop();
    MachineStop();
    MachineStartForTest(ClockMode::Stopped);
    EXPECT_EQ(BiosTickCount(), 0u) << "a fresh machine";
    EXPECT_EQ(MachineMs(), 0u);
    StepClock(1);
    EXPECT_EQ(BiosTickCount(), 1u);
    MachineStop();
}

}   // namespace
