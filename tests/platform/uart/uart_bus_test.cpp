// UARTs on the machine's port bus and IRQ lines: where AddUart puts them, what an empty
// base reads, OUT2 gating the interrupt through the 8259, and which thread runs the handler.
#include <atomic>
#include <thread>
#include <vector>
#include "platform/machine/cpu.h"
#include "platform/machine/idle.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"
#include "platform/uart/uart.h"
#include "platform/uart/uart_device.h"
#include "platform/machine/vectors.h"
#include "tests/platform/uart/uart_fake_line.h"
#include "tests/support/machine_fixture.h"

namespace {

class UartOnTheBus : public MachineTest {
  protected:
    void TearDown() override
    {
        RemoveAllUarts();
        MachineTest::TearDown();
    }
};

TEST_F(UartOnTheBus, RegistersAnswerAtTheBaseAndAnEmptyBaseReadsFF)
{
    auto* line = new FakeLine;
    ASSERT_TRUE(AddUart(0x3F8, 4, line));
    EXPECT_EQ(UartLine(0x3F8), line);
    OutPort(0x3F8 + UART_IER, 0xFF);
    EXPECT_EQ(InPort(0x3F8 + UART_IER), 0x0F);
    OutPort(0x3F8 + UART_SCR, 0x42);
    EXPECT_EQ(InPort(0x3F8 + UART_SCR), 0x42);
    OutPort(0x3F8 + UART_TX, 'A');
    FlushUartTransmitters();   // as the program does whenever it idles
    EXPECT_EQ(line->Sent, (std::vector<uint8_t>{'A'}));
    OutPort(0x3F8 + UART_TX, 'B');
    (void)LendUartLine(0x3F8);
    EXPECT_EQ(line->Sent, (std::vector<uint8_t>{'A', 'B'}))
        << "who is lent the line gets it after what was sent";
    ResumeUartLine(0x3F8);
    EXPECT_EQ(UartLine(0x3F8), line);
    for (uint16_t offset = 0; offset < 8; ++offset)
        EXPECT_EQ(InPort(0x2F8 + offset), 0xFF) << "no UART at 2F8, offset " << offset;
    EXPECT_FALSE(AddUart(0x3F8, 3, new FakeLine)) << "the base is taken";
    EXPECT_FALSE(AddUart(0x3FC, 3, new FakeLine)) << "the ports overlap";
    RemoveUart(0x3F8);
    EXPECT_EQ(UartLine(0x3F8), nullptr);
    EXPECT_EQ(InPort(0x3F8 + UART_IER), 0xFF);
}

TEST_F(UartOnTheBus, Out2GatesTheIrqLine)
{
    ASSERT_TRUE(AddUart(0x3F8, 4, new FakeLine));
    {
        InterruptGuard guard;
        OutPort(PicMaskPort, 0xFF);   // nothing delivered: the request bit stays to be seen
    }
    OutPort(0x3F8 + UART_IER, UART_IER_THRI);
    EXPECT_EQ(PicRequestBits() & 0x10, 0) << "OUT2 off: the line stays low";
    OutPort(0x3F8 + UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
    EXPECT_EQ(PicRequestBits() & 0x10, 0x10) << "OUT2 on with THR empty pending";
}

std::atomic<int> Interrupts{0};
std::atomic<int> LastIir{0};

void Com1Handler()
{
    LastIir = InPort(0x3F8 + UART_IIR);
    ++Interrupts;
    OutPort(PicCommandPort, PicEoi);
}

// COM1 with `handler` on IRQ 4's vector, DTR, RTS and OUT2 up and the IRQ unmasked; null
// when the UART cannot be added. UnhookCom1 masks the IRQ and puts the vector back.
InterruptHandler SavedCom1Vector = nullptr;

FakeLine* HookCom1(InterruptHandler handler)
{
    auto* line = new FakeLine;
    if (!AddUart(0x3F8, 4, line))
        return nullptr;
    Interrupts = 0;
    SavedCom1Vector = GetVector(0x0C);
    SetVector(0x0C, handler);
    OutPort(0x3F8 + UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
    InterruptGuard guard;
    OutPort(PicMaskPort, uint8_t(InPort(PicMaskPort) & ~0x10));
    return line;
}

void UnhookCom1()
{
    {
        InterruptGuard guard;
        OutPort(PicMaskPort, uint8_t(InPort(PicMaskPort) | 0x10));
    }
    SetVector(0x0C, SavedCom1Vector);
}

TEST_F(UartOnTheBus, AReceivedByteInterruptsThroughTheVector)
{
    FakeLine* line = HookCom1(Com1Handler);
    ASSERT_NE(line, nullptr);
    OutPort(0x3F8 + UART_IER, UART_IER_RDI);
    EXPECT_EQ(line->Offer({'k'}), 1u);
    for (int i = 0; i < 100000 && Interrupts == 0; ++i)
        WaitForEvent();
    EXPECT_GE(Interrupts.load(), 1);
    EXPECT_EQ(LastIir.load(), UART_IIR_RDI);
    EXPECT_EQ(InPort(0x3F8 + UART_RX), 'k');
    UnhookCom1();
}

std::atomic<std::thread::id> HandlerThread{};

void Com1HandlerNotingItsThread()
{
    HandlerThread.store(std::this_thread::get_id());
    Com1Handler();
}

// A line that refused a block says it has room again from a thread of its own (the main
// program's asleep, or the line's): that thread runs the handler that fills the
// transmitter again, with no hand-over to the interrupt thread.
TEST_F(UartOnTheBus, RoomOnARefusedLineRunsTheTransmitHandlerOnTheThreadThatFoundIt)
{
    FakeLine* line = HookCom1(Com1HandlerNotingItsThread);
    ASSERT_NE(line, nullptr);
    {
        std::lock_guard lock(line->Mutex);
        line->Full = true;
    }
    // A whole block the line refuses and a byte that waits in THR behind it.
    for (size_t i = 0; i <= Uart16550::TransmitBlockBytes; ++i)
        OutPort(0x3F8 + UART_TX, uint8_t('a' + i % 26));
    OutPort(0x3F8 + UART_IER, UART_IER_THRI);
    EXPECT_EQ(Interrupts.load(), 0) << "THR is full: nothing to interrupt for";
    {
        std::lock_guard lock(line->Mutex);
        line->Full = false;
    }
    std::thread::id finder;
    std::thread lineThread([&] {
        finder = std::this_thread::get_id();
        line->Sink->TransmitRoom();
    });
    lineThread.join();
    for (int i = 0; i < 100000 && Interrupts == 0; ++i)
        WaitForEvent();
    EXPECT_EQ(LastIir.load(), UART_IIR_THRI);
    EXPECT_EQ(HandlerThread.load(), finder) << "the handler ran on another thread";
    OutPort(0x3F8 + UART_IER, 0);
    UnhookCom1();
}

}   // namespace
