// The 8259, the vector table with the BIOS tick chain, the clock modes and the port bus.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/idle.h"
#include "platform/boot/machine.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"
#include "platform/machine/vectors.h"
#include "tests/support/machine_fixture.h"

namespace {

// What the IRQ handlers saw, in order of delivery.
std::atomic<int> Delivered[32];
// Keeps rising past 32 although only the first 32 entries are stored, so readers of Delivered must
// bound their index themselves.
std::atomic<int> DeliveredCount{0};
std::atomic<bool> HandlersSendEoi{true};

// A handler takes no arguments and can't ask which IRQ called it, so each IRQ under test gets its
// own instance with the number built in.
template <int Irq> void RecordIrq()
{
    // The load here and the store below are not one atomic step; the count is right only while no
    // two handlers overlap.
    int at = DeliveredCount.load();
    if (at < 32)
        Delivered[at].store(Irq);
    // Raised after the entry is written, so a thread that sees the new count also finds the IRQ
    // number behind it.
    DeliveredCount.store(at + 1);
    // With this off, the IRQ stays in service after the handler returns, and the test ends it by
    // hand.
    if (HandlersSendEoi.load())
        OutPort(PicCommandPort, PicEoi);
}

std::vector<int> DeliveredIrqs()
{
    std::vector<int> irqs;
    for (int i = 0; i < DeliveredCount.load() && i < 32; ++i)
        irqs.push_back(Delivered[i].load());
    return irqs;
}

// WaitForEvent may return for some other event, so the count is checked again after each return.
// There is no time limit: a delivery that never comes hangs the test.
void WaitForDeliveries(int count)
{
    while (DeliveredCount.load() < count)
        WaitForEvent();
}

class PicTest : public MachineTest {
  protected:
    // With the clock stopped, IRQ 0 is requested only when a test calls StepClock, so no stray
    // tick disturbs the register checks.
    PicTest() : MachineTest(ClockMode::Stopped) {}
    void SetUp() override
    {
        MachineTest::SetUp();
        // The records are globals and outlive a test, so what the last one left must be cleared.
        DeliveredCount.store(0);
        HandlersSendEoi.store(true);
        SetVector(IrqVectorBase + 3, RecordIrq<3>);
        SetVector(IrqVectorBase + 4, RecordIrq<4>);
        SetVector(IrqVectorBase + 5, RecordIrq<5>);
    }
};

TEST_F(PicTest, StartsWithTheSerialIrqsMaskedAndNothingPending)
{
    // 0xB8 is 1011 1000: IRQs 3, 4, 5 and 7 are masked, while the timer on IRQ 0 is open.
    EXPECT_EQ(InPort(PicMaskPort), 0xB8);
    EXPECT_EQ(PicRequestBits(), 0);
    EXPECT_EQ(PicInServiceBits(), 0);
}

struct EdgeCase {
    const char* Name;
    std::vector<bool> Levels;   // driven on IRQ 3 in turn, with IRQ 3 masked
    // Whether the request bit of IRQ 3 is set after the last level.
    bool Requested;
};

class PicEdges : public PicTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(PicEdges, OnlyARisingEdgeRequests)
{
    // With all lines masked a request stays in the request register, where it can be read, instead
    // of being delivered at once.
    OutPort(PicMaskPort, 0xFF);
    for (bool level : GetParam().Levels)
        SetIrqLine(3, level);
    EXPECT_EQ((PicRequestBits() & 0x08) != 0, GetParam().Requested);
    EXPECT_EQ(DeliveredCount.load(), 0) << "masked";
}

INSTANTIATE_TEST_SUITE_P(
    Levels, PicEdges,
    ::testing::Values(EdgeCase{"Rise", {true}, true}, EdgeCase{"StayLow", {false, false}, false},
                      // The device took back what it asked for before it was acknowledged.
                      EdgeCase{"RiseThenFallWithdrawsTheRequest", {true, false}, false},
                      EdgeCase{"RiseFallRiseRequestsAgain", {true, false, true}, true},
                      EdgeCase{"HighAgainIsNoNewEdge", {true, true}, true}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.Name); });

TEST_F(PicTest, AHighLineRequestsOnceUntilItFallsAndRisesAgain)
{
    OutPort(PicMaskPort, 0x00);
    SetIrqLine(3, true);
    WaitForDeliveries(1);
    SetIrqLine(3, true);   // still high: no edge
    EXPECT_EQ(PicRequestBits() & 0x08, 0);
    // The line has to fall before a second rise counts as a new edge.
    SetIrqLine(3, false);
    SetIrqLine(3, true);
    WaitForDeliveries(2);
    EXPECT_EQ(DeliveredIrqs(), (std::vector<int>{3, 3}));
}

TEST_F(PicTest, AMaskedRequestWaitsAndIsDeliveredOnUnmask)
{
    OutPort(PicMaskPort, 0xFF);
    SetIrqLine(4, true);
    EXPECT_EQ(PicRequestBits() & 0x10, 0x10);
    EXPECT_EQ(DeliveredCount.load(), 0);
    // 0xEF clears bit 4 alone, so IRQ 4 opens and the others stay masked. The line has not moved
    // since, so the delivery comes from the remembered request.
    OutPort(PicMaskPort, 0xEF);
    WaitForDeliveries(1);
    EXPECT_EQ(DeliveredIrqs(), (std::vector<int>{4}));
    EXPECT_EQ(PicRequestBits(), 0);
    EXPECT_EQ(PicInServiceBits(), 0) << "the handler sent EOI";
}

TEST_F(PicTest, PendingRequestsGoLowestNumberFirst)
{
    OutPort(PicMaskPort, 0xFF);
    // Raised as 5, 3, 4, so that the expected 3, 4, 5 can come neither from the order of arrival
    // nor from its reverse.
    SetIrqLine(5, true);
    SetIrqLine(3, true);
    SetIrqLine(4, true);
    EXPECT_EQ(PicRequestBits() & 0x38, 0x38);
    OutPort(PicMaskPort, 0x00);
    WaitForDeliveries(3);
    EXPECT_EQ(DeliveredIrqs(), (std::vector<int>{3, 4, 5}));
}

TEST_F(PicTest, OneIrqInServiceBlocksTheOthersUntilItsEoi)
{
    // Without its EOI, IRQ 3 stays in service and the test decides when the block ends.
    HandlersSendEoi.store(false);
    OutPort(PicMaskPort, 0x00);
    SetIrqLine(3, true);
    WaitForDeliveries(1);
    EXPECT_EQ(PicInServiceBits(), 0x08);
    SetIrqLine(4, true);
    StepClock(1);   // returns: the tick cannot be handled yet
    EXPECT_EQ(BiosTickCount(), 0u);
    // 0x11 is bit 4 for IRQ 4 and bit 0 for the timer. Even the timer, with the lowest number,
    // does not interrupt an IRQ in service.
    EXPECT_EQ(PicRequestBits() & 0x11, 0x11) << "IRQ 4 and the tick wait";
    EXPECT_EQ(DeliveredIrqs(), (std::vector<int>{3}));
    // Must come before the EOI below, which lets the waiting interrupts in: IRQ 4's handler has to
    // send its own EOI, or it would block in its turn.
    HandlersSendEoi.store(true);
    OutPort(PicCommandPort, PicEoi);
    WaitForDeliveries(2);
    while (PicRequestBits() & 0x01)
        WaitForEvent();
    EXPECT_EQ(DeliveredIrqs(), (std::vector<int>{3, 4}));
    EXPECT_EQ(BiosTickCount(), 1u) << "the held-back tick came after IRQ 4 ended";
}

TEST_F(PicTest, CommandPortReadsRegistersAndEndsInterrupts)
{
    HandlersSendEoi.store(false);
    OutPort(PicMaskPort, 0x00);
    SetIrqLine(4, true);
    WaitForDeliveries(1);
    EXPECT_EQ(PicInServiceBits(), 0x10);
    OutPort(PicCommandPort, 0x0B);   // OCW3: reads of port 0x20 give the in-service bits
    EXPECT_EQ(InPort(PicCommandPort), 0x10);
    OutPort(PicCommandPort, 0x0A);   // back to the request bits
    // The line is still high but the request bit is clear: delivery moved it from the request bits
    // to the in-service bits.
    EXPECT_EQ(InPort(PicCommandPort), 0x00);
    OutPort(PicCommandPort, 0x63);   // specific EOI for IRQ 3: not the one in service
    EXPECT_EQ(PicInServiceBits(), 0x10);
    OutPort(PicCommandPort, 0x64);   // specific EOI for IRQ 4
    EXPECT_EQ(PicInServiceBits(), 0x00);
    OutPort(PicCommandPort, PicEoi);   // with nothing in service: harmless
    EXPECT_EQ(PicInServiceBits(), 0x00);
    // The line has been high since the first delivery, so it is dropped first to make a new edge.
    SetIrqLine(4, false);
    SetIrqLine(4, true);
    WaitForDeliveries(2);
    OutPort(PicCommandPort, PicEoi);
    EXPECT_EQ(PicInServiceBits(), 0x00) << "non-specific EOI";
}

// IRQ 5 is unmasked and its line is high, so only the disabling holds it back. Two disables need
// two enables: the first leaves one outstanding, the second lets the IRQ through.
TEST_F(PicTest, InterruptsDisabledHoldDeliveryBack)
{
    OutPort(PicMaskPort, 0x00);
    DisableInterrupts();
    DisableInterrupts();   // nested: the outer enable counts
    SetIrqLine(5, true);
    EnableInterrupts();
    EXPECT_EQ(DeliveredCount.load(), 0) << "still disabled";
    EnableInterrupts();
    WaitForDeliveries(1);
    EXPECT_EQ(DeliveredIrqs(), (std::vector<int>{5}));
}

// The BIOS tick chain: a 1Ch hook that chains to the handler it replaced.
std::atomic<int> OuterHookCalls{0};
std::atomic<int> InnerHookCalls{0};
std::atomic<InterruptHandler> SavedUserTick{nullptr};

void InnerHook() { InnerHookCalls.fetch_add(1); }
void OuterHook()
{
    OuterHookCalls.fetch_add(1);
    // The replaced vector may have had no handler, in which case the chain ends here.
    InterruptHandler previous = SavedUserTick.load();
    if (previous != nullptr)
        previous();
}

struct StepCase {
    const char* Name;
    ClockMode Mode;
    uint32_t Ticks;
};

class TickChain : public ::testing::TestWithParam<StepCase> {
  protected:
    void SetUp() override { MachineStartForTest(GetParam().Mode); }
    void TearDown() override { MachineStop(); }
};

TEST_P(TickChain, EachStepRunsTheBiosHandlerAndTheHookOnce)
{
    OuterHookCalls.store(0);
    InnerHookCalls.store(0);
    SetVector(UserTickVector, InnerHook);
    // Saved before OuterHook is installed, so that a tick can't reach the outer hook while it has
    // nothing to chain to.
    SavedUserTick.store(GetVector(UserTickVector));
    SetVector(UserTickVector, OuterHook);
    uint64_t before = MachineMs();
    // The counts are checked with no wait in between, so StepClock may return only when the
    // handlers of the last tick have run.
    StepClock(GetParam().Ticks);
    EXPECT_EQ(BiosTickCount(), GetParam().Ticks);
    EXPECT_EQ(OuterHookCalls.load(), int(GetParam().Ticks));
    EXPECT_EQ(InnerHookCalls.load(), int(GetParam().Ticks));
    EXPECT_EQ(PicInServiceBits(), 0) << "the BIOS handler sent EOI";
    // A tick is 65536 timer counts at 1193182 Hz, about 54.9 ms. For 182 ticks this gives 9996 ms,
    // rounded down. The 64-bit cast is needed because the product passes 32 bits from 66 ticks on.
    EXPECT_EQ(MachineMs() - before, uint64_t(GetParam().Ticks) * 65536000u / 1193182u);
}

INSTANTIATE_TEST_SUITE_P(Modes, TickChain,
                         ::testing::Values(StepCase{"StoppedOne", ClockMode::Stopped, 1},
                                           StepCase{"StoppedTenSeconds", ClockMode::Stopped, 182},
                                           StepCase{"FastTwenty", ClockMode::Fast, 20}),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST_F(PicTest, AMaskedTimerHoldsTheTickWithoutHangingTheStep)
{
    OutPort(PicMaskPort, 0x01);
    StepClock(3);
    EXPECT_EQ(BiosTickCount(), 0u);
    // One bit can't count, so after the unmask the BIOS count goes to 1 and not to 3.
    EXPECT_EQ(PicRequestBits() & 0x01, 0x01) << "three ticks merge into one request";
    OutPort(PicMaskPort, 0x00);
    while (BiosTickCount() < 1)
        WaitForEvent();
    EXPECT_EQ(BiosTickCount(), 1u);
}

TEST_F(PicTest, SoftwareInterruptRunsOnTheCallingThread)
{
    // The handler is a plain function pointer, so its lambda can't capture; what it reads and
    // writes has to be static.
    static std::atomic<bool> onCaller{false};
    static std::thread::id caller;
    caller = std::this_thread::get_id();
    SetVector(0x60, [] { onCaller.store(std::this_thread::get_id() == caller); });
    CallInterrupt(0x60);
    EXPECT_TRUE(onCaller.load());
    CallInterrupt(0x61);   // no handler: nothing happens
}

class CountingDevice : public PortDevice {
  public:
    // The answer shows which offset the bus passed: port 0x303 on a device attached at 0x300 must
    // read 0x43.
    uint8_t In(uint16_t offset) override { return uint8_t(0x40 + offset); }
    void Out(uint16_t offset, uint8_t value) override { Written.push_back({offset, value}); }
    std::vector<std::pair<uint16_t, uint8_t>> Written;
};

TEST_F(PicTest, PortBusDispatchesRangesAndEmptyPortsReadFF)
{
    CountingDevice device;
    CountingDevice other;
    EXPECT_EQ(InPort(0x300), 0xFF);
    OutPort(0x300, 1);   // ignored
    ASSERT_TRUE(AttachPorts(0x300, 4, &device));
    // The device holds 0x300 to 0x303, so one shared port is enough to refuse the range. The next
    // attach shows that the refusal did not claim 0x304 either.
    EXPECT_FALSE(AttachPorts(0x303, 2, &other)) << "overlaps";
    EXPECT_TRUE(AttachPorts(0x304, 1, &other));
    EXPECT_EQ(InPort(0x300), 0x40);
    EXPECT_EQ(InPort(0x303), 0x43);
    EXPECT_EQ(InPort(0x304), 0x40);
    EXPECT_EQ(InPort(0x2FF), 0xFF);
    OutPort(0x302, 7);
    // One entry only: the write made before the device was attached did not reach it.
    ASSERT_EQ(device.Written.size(), 1u);
    EXPECT_EQ(device.Written[0], (std::pair<uint16_t, uint8_t>{2, 7}));
    DetachPorts(0x300);
    EXPECT_EQ(InPort(0x301), 0xFF);
    EXPECT_EQ(InPort(0x304), 0x40) << "the neighbour stays";
    // The bus was given pointers to local devices, so both are detached before they go out of
    // scope.
    DetachPorts(0x304);
    // The second port would be 0x10000, which a 16-bit port number can't reach.
    EXPECT_FALSE(AttachPorts(0xFFFF, 2, &device)) << "past the end of the bus";
}

}   // namespace
