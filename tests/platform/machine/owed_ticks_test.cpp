// The Real clock's declared waits: the ticks a wait does not need are held back and owed,
// then all delivered, one handler run each and in order, before the program goes on; a
// wait that declares nothing gets every tick on time. Time passes here as the host's:
// each test waits for a condition with a bound far beyond what it needs, and a helper
// thread that wakes the waiter sleeps only as the stimulus (the silence being measured).
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include "platform/boot/machine.h"
#include "platform/machine/clock.h"
#include "platform/machine/idle.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/vectors.h"
#include "tests/support/machine_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
const auto TickPeriod = std::chrono::nanoseconds(int64_t(1e9 / TickHz));
constexpr auto GiveUpAfter = std::chrono::seconds(20);

// What the program's 1Ch hook saw, tick by tick: the BIOS count at each run and the
// thread it ran on.
constexpr int MaxSeen = 4096;
std::atomic<uint32_t> SeenCount[MaxSeen];
std::atomic<bool> SeenOnInterruptThread[MaxSeen];
std::atomic<int> Seen{0};

void RecordTick()
{
    int at = Seen.load();
    if (at < MaxSeen) {
        SeenCount[at].store(BiosTickCount());
        SeenOnInterruptThread[at].store(OnInterruptThread());
    }
    Seen.store(at + 1);
}

class OwedTicks : public MachineTest {
  protected:
    OwedTicks() : MachineTest(ClockMode::Real) {}
    void SetUp() override
    {
        MachineTest::SetUp();
        Seen.store(0);
        SetVector(UserTickVector, RecordTick);
        // From a tick just handled, so that each test starts at a known place.
        uint32_t start = BiosTickCount();
        while (BiosTickCount() == start)
            WaitForEvent();
    }

    // Waits with `declared` ticks declared each round until another thread has woken it
    // after `silence` of the host's time; the host time the wait took.
    static Clock::duration DeclaredWaitWokenAfter(uint32_t declared, Clock::duration silence)
    {
        std::atomic<bool> woken{false};
        Clock::time_point start = Clock::now();
        std::thread waker([&] {
            std::this_thread::sleep_until(start + silence);
            woken.store(true);
            SignalEvent();
        });
        while (!woken.load()) {
            NeedTickWithin(declared);
            WaitForEvent();
        }
        Clock::duration took = Clock::now() - start;
        waker.join();
        return took;
    }

    // Every tick from `from` on ran once and in order: the hook saw the counts from+1 up.
    static void ExpectEachTickOnceInOrder(int fromRecord, uint32_t fromCount, uint32_t toCount)
    {
        ASSERT_LE(Seen.load(), MaxSeen);
        ASSERT_EQ(uint32_t(Seen.load() - fromRecord), toCount - fromCount);
        for (int i = fromRecord; i < Seen.load(); ++i)
            ASSERT_EQ(SeenCount[i].load(), fromCount + uint32_t(i - fromRecord) + 1) << "run " << i;
    }
};

TEST_F(OwedTicks, AreAllDeliveredInOrderOnTheWaitersThreadBeforeItGoesOn)
{
    int record = Seen.load();
    uint32_t before = BiosTickCount();
    constexpr int64_t Silence = 40;
    Clock::duration took = DeclaredWaitWokenAfter(1000, Silence * TickPeriod);
    uint32_t after = BiosTickCount();

    // Every tick due when the waiter was woken, and none that was not due when it looked
    // (one either side for where the wait began within its tick).
    EXPECT_GE(int64_t(after - before), Silence - 1);
    EXPECT_LE(int64_t(after - before), took / TickPeriod + 1);
    ExpectEachTickOnceInOrder(record, before, after);
    // None on time: at most the one already requested when the wait began.
    int onTime = 0;
    for (int i = record; i < Seen.load(); ++i)
        onTime += SeenOnInterruptThread[i].load() ? 1 : 0;
    EXPECT_LE(onTime, 1);
}

TEST_F(OwedTicks, TheDeclaredTickEndsTheWaitWithTheOnesBeforeIt)
{
    int record = Seen.load();
    uint32_t before = BiosTickCount();
    int rounds = 0;
    Clock::time_point giveUp = Clock::now() + GiveUpAfter;
    while (BiosTickCount() < before + 20 && Clock::now() < giveUp) {
        NeedTickWithin(20 - (BiosTickCount() - before));
        WaitForEvent();
        ++rounds;
    }
    ASSERT_GE(BiosTickCount(), before + 20);
    ExpectEachTickOnceInOrder(record, before, BiosTickCount());
    // Woken for the declared tick, not for each of the twenty (the first may be the
    // tick already requested when the wait began).
    EXPECT_LE(rounds, 3);
}

TEST_F(OwedTicks, AWaitThatDeclaresNothingGetsEveryTickOnTimeAgain)
{
    DeclaredWaitWokenAfter(1000, 5 * TickPeriod);
    // The interrupt thread slept for the thousandth tick; the declaration is over now.
    int record = Seen.load();
    uint32_t before = BiosTickCount();
    Clock::time_point giveUp = Clock::now() + GiveUpAfter;
    while (BiosTickCount() < before + 3 && Clock::now() < giveUp)
        WaitForEvent();
    ASSERT_GE(BiosTickCount(), before + 3) << "periodic ticks did not come back";
    ExpectEachTickOnceInOrder(record, before, BiosTickCount());
    for (int i = record; i < Seen.load(); ++i)
        EXPECT_TRUE(SeenOnInterruptThread[i].load()) << "tick run " << i << " was held back";
}

TEST_F(OwedTicks, AShorterDeclarationMadeWhileTheClockSleepsLongerIsKept)
{
    // A long declared wait puts the interrupt thread to sleep for its deadline; the next
    // wait declares five ticks and must get them then, not at the old deadline.
    DeclaredWaitWokenAfter(1000, 5 * TickPeriod);
    uint32_t before = BiosTickCount();
    Clock::time_point giveUp = Clock::now() + GiveUpAfter;
    while (BiosTickCount() < before + 5 && Clock::now() < giveUp) {
        NeedTickWithin(5 - (BiosTickCount() - before));
        WaitForEvent();
    }
    EXPECT_GE(BiosTickCount(), before + 5);
}

// A key ends a declared wait and the program works on without waiting for longer than the
// stalled-clock rule allows (the interrupt thread was left asleep, not woken for it): the
// ticks of that stretch are owed, not dropped, and due at the next wait's return, whether
// that wait declares, or declares nothing and returns at once on an event already there.
TEST_F(OwedTicks, TicksOfTheWorkAfterADeclaredWaitComeWithTheNextWait)
{
    for (bool nextDeclares : {false, true}) {
        SCOPED_TRACE(nextDeclares ? "next wait declares" : "next wait declares nothing");
        DeclaredWaitWokenAfter(1000, 3 * TickPeriod);
        int record = Seen.load();
        uint32_t before = BiosTickCount();
        Clock::time_point workStart = Clock::now();
        std::this_thread::sleep_for(12 * TickPeriod);   // the work: no wait, no tick taken
        int64_t worked = (Clock::now() - workStart) / TickPeriod;
        if (nextDeclares) {
            // Asleep in it, or at least once in it when the waker was quicker.
            std::atomic<bool> woken{false};
            std::thread waker([&] {
                std::this_thread::sleep_for(TickPeriod);
                woken.store(true);
                SignalEvent();
            });
            do {
                NeedTickWithin(1000);
                WaitForEvent();
            } while (!woken.load());
            waker.join();
        } else {
            SignalEvent();
            WaitForEvent();
        }
        EXPECT_GE(int64_t(BiosTickCount() - before), worked - 1) << "ticks were dropped or late";
        ExpectEachTickOnceInOrder(record, before, BiosTickCount());
    }
}

// The test clocks ignore declarations: the Fast clock still moves at most one tick a
// wait, and a wait with nothing else to end it takes the next one.
TEST(TestClocks, IgnoreDeclarations)
{
    MachineStartForTest(ClockMode::Fast);
    uint32_t last = BiosTickCount();
    while (BiosTickCount() < 5) {
        NeedTickWithin(100);
        WaitForEvent();
        EXPECT_LE(BiosTickCount(), last + 1);
        last = BiosTickCount();
    }
    MachineStop();
}

}   // namespace
