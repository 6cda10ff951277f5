// Waiting without spinning: wake-ups across threads, the Fast clock's ticks, Delay and
// machine time in the clock's test modes.
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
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

// Ping-pong between this thread and another, each waiting in WaitForEvent for the other's
// step; the rounds the partner answered (a lost wake-up hangs instead).
int PingPongRounds(int rounds)
{
    std::atomic<int> ping{0};
    std::atomic<int> pong{0};
    std::thread partner([&] {
        for (int round = 1; round <= rounds; ++round) {
            while (ping.load() < round)
                WaitForEvent();
            pong.store(round);
            SignalEvent();
        }
    });
    for (int round = 1; round <= rounds; ++round) {
        ping.store(round);
        SignalEvent();
        while (pong.load() < round)
            WaitForEvent();
    }
    partner.join();
    return pong.load();
}

// Ping-pong between two threads, each waiting in WaitForEvent for the other's step.
// The clock is stopped, so nothing but SignalEvent wakes a waiter: a lost wake-up hangs.
TEST_F(StoppedMachine, NoWakeUpIsLostBetweenThreads)
{
    constexpr int Rounds = 20000;
    EXPECT_EQ(PingPongRounds(Rounds), Rounds);
    EXPECT_EQ(BiosTickCount(), 0u);
}

// A device whose descriptor the main thread's sleep watches: a pipe the test writes.
class PipeWatcher : public IdleWatcher {
  public:
    PipeWatcher()
    {
        if (pipe(Fds) != 0)
            Fds[0] = Fds[1] = -1;
    }
    ~PipeWatcher() override
    {
        RemoveIdleWatcher(this);
        for (int fd : Fds)
            if (fd >= 0)
                close(fd);
    }
    IdleWatch BeginWatch() override { return {Fds[0], -1}; }
    void EndWatch(bool readable, bool) override
    {
        char b;
        if (readable && read(Fds[0], &b, 1) == 1) {
            ReadOnMain.store(OnMainThread());
            Taken.fetch_add(1);
        }
    }
    int Fds[2] = {-1, -1};
    std::atomic<int> Taken{0};
    std::atomic<bool> ReadOnMain{false};
};

// The ping-pong again with the main thread asleep in poll beside a watched descriptor:
// SignalEvent's wake-up reaches it there as on the futex, none lost.
TEST_F(StoppedMachine, NoWakeUpIsLostWhileTheMainThreadWatchesADescriptor)
{
    PipeWatcher watcher;
    ASSERT_GE(watcher.Fds[0], 0);
    ASSERT_TRUE(AddIdleWatcher(&watcher));
    constexpr int Rounds = 20000;
    EXPECT_EQ(PingPongRounds(Rounds), Rounds);
    EXPECT_EQ(watcher.Taken.load(), 0);

    // Input on the descriptor ends the sleep with no SignalEvent, and is taken on this thread.
    std::thread writer([&] { EXPECT_EQ(write(watcher.Fds[1], "k", 1), 1); });
    while (watcher.Taken.load() == 0)
        WaitForEvent();
    writer.join();
    EXPECT_TRUE(watcher.ReadOnMain.load());

    // Removed from another thread while the main thread sleeps beside it: the sleep lets
    // it go, and the remover does not wait for an event that never comes.
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        RemoveIdleWatcher(&watcher);
        removed.store(true);
        SignalEvent();
    });
    while (!removed.load())
        WaitForEvent();
    remover.join();
}

// A device that asks the sleep to watch its input on one pipe and room for its output on
// another, which starts full.
class TwoPipeWatcher : public IdleWatcher {
  public:
    TwoPipeWatcher()
    {
        if (pipe(In) != 0 || pipe(Out) != 0)
            return;
        fcntl(Out[1], F_SETFL, O_NONBLOCK);
        char fill[4096] = {};
        while (write(Out[1], fill, sizeof fill) > 0) {
        }
        Ready = true;
    }
    ~TwoPipeWatcher() override
    {
        RemoveIdleWatcher(this);
        for (int fd : {In[0], In[1], Out[0], Out[1]})
            if (fd >= 0)
                close(fd);
    }
    IdleWatch BeginWatch() override { return {In[0], Out[1]}; }
    void EndWatch(bool readable, bool writable) override
    {
        if (readable)
            Readable.store(true);
        if (writable && OnMainThread())
            WritableOnMain.store(true);
    }
    int In[2] = {-1, -1};
    int Out[2] = {-1, -1};
    bool Ready = false;
    std::atomic<bool> Readable{false};
    std::atomic<bool> WritableOnMain{false};
};

// Room on the watched output ends the sleep with no SignalEvent, on its own: the input
// beside it is not said to be ready.
TEST_F(StoppedMachine, RoomOnAWatchedOutputEndsTheSleepAndIsUsedOnTheMainThread)
{
    TwoPipeWatcher watcher;
    ASSERT_TRUE(watcher.Ready);
    ASSERT_TRUE(AddIdleWatcher(&watcher));
    std::thread drainer([&] {
        char buffer[65536];
        while (read(watcher.Out[0], buffer, sizeof buffer) == sizeof buffer) {
        }
    });
    while (!watcher.WritableOnMain.load())
        WaitForEvent();
    EXPECT_FALSE(watcher.Readable.load());
    close(watcher.Out[1]);   // the drainer's read ends
    watcher.Out[1] = -1;
    RemoveIdleWatcher(&watcher);
    drainer.join();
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
