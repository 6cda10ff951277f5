// The UART driver as written, running on the emulated 16550A (and 16450) through the
// port bus, the 8259 and the interrupt thread.
#include <climits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "platform/machine/cpu.h"
#include "platform/machine/exitchain.h"
#include "platform/boot/machine.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"
#include "platform/uart/uart.h"
#include "platform/uart/uart_device.h"
#include "platform/machine/vectors.h"
#include "reader/link/link.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "tests/reader/driver_line.h"
#include "tests/support/machine_fixture.h"

namespace {

constexpr uint16_t Com1 = 0x3F8;
// The 8259 maps IRQ n to vector 8 + n here, so IRQ 4 lands on 0x0C; its mask bit is 1 << 4 = 0x10.
// The other tests follow the same sum: IRQ 3 is 0x0B, IRQ 5 is 0x0D, IRQ 7 is 0x0F.
constexpr uint8_t Com1Vector = 0x0C;
constexpr uint8_t Com1IrqBit = 0x10;

uint8_t Reg(uint16_t base, uint8_t offset) { return InPort(uint16_t(base + offset)); }

// Does nothing when called; its address is the marker that shows whether the vector was left alone
// or put back.
void PreviousHandler() {}

// Ring positions and contents are the handler's too: read them as the main program
// must, with interrupts disabled.
template <typename T> T Locked(const T& variable)
{
    // The return value is copied before the guard is destroyed, so the copy is taken with
    // interrupts still off.
    InterruptGuard guard;
    return variable;
}

// Slots count from 1. The text is read as one straight piece, so slot + count - 1 must not pass
// ReceiveQueueSize; a run that wraps has to be checked slot by slot.
std::string ReceivedText(uint16_t slot, size_t count)
{
    InterruptGuard guard;
    return std::string(reinterpret_cast<const char*>(&ReceiveQueue[slot]), count);
}

// What SendByte does once the ring has room.
void QueueByte(uint8_t byte)
{
    // The wait has to come before the guard: with interrupts disabled the handler could not drain
    // the ring and room would never appear.
    ASSERT_TRUE(WaitFor([] { return TxCount.load() < TransmitQueueSize; }));
    InterruptGuard guard;
    PutTransmit(byte);
    // Enabling the THR-empty interrupt while THR is empty raises it at once, which is what starts
    // the handler. The byte is already in the ring by then, and the guard keeps the handler from
    // running between the two steps.
    OutPort(PortBase + UART_IER, InPort(PortBase + UART_IER) | UART_IER_THRI);
}

// What ReceiveByte does with a byte waiting.
uint8_t TakeByte()
{
    // There is no check for an empty ring here, so a test first waits until RxCount shows a byte.
    InterruptGuard guard;
    return TakeReceived();
}

// While DLAB is set, offsets 0 and 1 are the divisor latch instead of the data and
// interrupt-enable registers. Interrupts stay off until LCR is back, or the handler would read
// divisor bytes as received data. For 300 baud the latch holds 0x80 and 0x01, which gives 384.
uint16_t ReadDivisor(uint16_t base)
{
    InterruptGuard guard;
    uint8_t lcr = Reg(base, UART_LCR);
    OutPort(base + UART_LCR, lcr | UART_LCR_DLAB);
    uint16_t divisor = uint16_t(Reg(base, UART_DLL) | (Reg(base, UART_DLM) << 8));
    OutPort(base + UART_LCR, lcr);
    return divisor;
}

class DriverTest : public MachineTest {
  protected:
    // The port flag and the rings are globals that outlive a test, so each test starts by clearing
    // what the last one left, once the base class has set up the machine.
    void SetUp() override
    {
        MachineTest::SetUp();
        PortOpen = false;
        ResetReceiveQueue();
        ResetTransmitQueue();
    }
    void TearDown() override
    {
        // Closing writes to the UART's registers, so it comes before the UARTs are removed and the
        // machine goes down. On a port that is already closed it does nothing.
        ClosePort();
        RemoveAllUarts();
        MachineTest::TearDown();
    }

    // The tests keep using the returned line after AddUart has been given it, and never delete it
    // themselves.
    DriverTestLine* AddLine(uint16_t base = Com1, int irq = 4,
                            UartModel model = UartModel::Uart16550A)
    {
        auto* line = new DriverTestLine;
        EXPECT_TRUE(AddUart(base, irq, line, model));
        return line;
    }

    // Zero for irq and base leaves the choice to the port number: Open(1) ends at 0x3F8 on vector
    // 0x0C, while Open(1, 5, 0x2E8) takes the values given.
    uint16_t Open(uint16_t port = 1, uint8_t irq = 0, uint16_t base = 0)
    {
        uint16_t status = 0xFFFF;
        OpenPort(port, status, irq, base);
        return status;
    }

    // The line may take only part of what it is offered. `done` lives outside the lambda, so each
    // retry goes on after the last byte taken and nothing is offered twice.
    void Offer(DriverTestLine* line, const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        ASSERT_TRUE(WaitFor([&] {
            done += line->Offer(bytes.data() + done, bytes.size() - done);
            return done == bytes.size();
        }));
    }
};

TEST_F(DriverTest, RefusedOpensLeaveEverythingAlone)
{
    struct Case {
        const char* what;
        uint16_t port;
        uint8_t irq;
        uint16_t base;
        uint16_t status;
    } cases[] = {
        {"port 0", 0, 0, 0, OpenStatusBadPort},
        {"port 5", 5, 0, 0, OpenStatusBadPort},
        {"port 5 even with a base and an IRQ", 5, 4, Com1, OpenStatusBadPort},
        {"port 65535", 65535, 0, 0, OpenStatusBadPort},
        {"a base with no UART behind it", 1, 0, 0x100, OpenStatusNoUart},
        {"IRQ 7, past the vector table", 1, 7, 0, OpenStatusNoUart},
        {"IRQ 255", 1, 255, 0, OpenStatusNoUart},
    };
    // With a working UART at COM1, the IRQ 7 and IRQ 255 cases can only be refused for their IRQ,
    // and the port 5 case with a base only for its number.
    AddLine();
    SetVector(Com1Vector, PreviousHandler);
    const InterruptHandler irq7Vector = GetVector(0x0F);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read afresh for each case, so a refused open that touched the mask is caught in the case
        // that did it.
        uint8_t mask = InPort(PicMaskPort);
        EXPECT_EQ(Open(c.port, c.irq, c.base), c.status);
        EXPECT_FALSE(PortOpen);
        EXPECT_EQ(GetVector(Com1Vector), PreviousHandler);
        EXPECT_EQ(GetVector(0x0F), irq7Vector);
        EXPECT_EQ(InPort(PicMaskPort), mask);
    }
}

TEST_F(DriverTest, SecondOpenIsRefusedAndLeavesTheOpenPortAlone)
{
    AddLine();
    // The second UART makes port 2 one that could be opened, so its refusal comes from the port
    // already open and not from missing hardware.
    AddLine(0x2F8, 3);
    ASSERT_EQ(Open(1), OpenStatusOpened);
    InterruptHandler com2Vector = GetVector(0x0B);
    uint8_t mask = InPort(PicMaskPort);
    EXPECT_EQ(Open(2), OpenStatusAlreadyOpen);
    EXPECT_EQ(Open(1), OpenStatusAlreadyOpen);
    EXPECT_TRUE(PortOpen);
    EXPECT_EQ(PortBase, Com1);
    EXPECT_EQ(GetVector(0x0B), com2Vector);
    EXPECT_EQ(InPort(PicMaskPort), mask);
    EXPECT_EQ(Reg(Com1, UART_IER), UART_IER_RDI | UART_IER_MSI);
}

TEST_F(DriverTest, OpenProgramsTheUart)
{
    struct Case {
        const char* what;
        uint8_t mcrBefore;
        // Open keeps only DTR from the old value and sets RTS and OUT2: after = (before & 0x01) |
        // 0x0A. So 0x17 becomes 0x0B and 0x0E becomes 0x0A. OUT2 matters because on a PC it gates
        // the UART's interrupt line.
        uint8_t mcrAfter;
    } cases[] = {
        {"DTR off stays off", 0x00, 0x0A},
        {"DTR on stays on", 0x01, 0x0B},
        {"OUT1 and loop-back go off", 0x17, 0x0B},
        {"RTS and OUT2 set, DTR off", 0x0E, 0x0A},
    };
    AddLine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutPort(Com1 + UART_MCR, c.mcrBefore);
        OutPort(Com1 + UART_LCR, 0x1F);   // 8 bits, 2 stop bits, even parity
        // All IRQs start masked, so the check below shows that open clears bit 4 alone: 0xFF
        // becomes 0xEF.
        OutPort(PicMaskPort, 0xFF);
        SetVector(Com1Vector, PreviousHandler);
        ASSERT_EQ(Open(1), OpenStatusOpened);
        EXPECT_TRUE(PortOpen);
        EXPECT_EQ(PortBase, Com1);
        EXPECT_EQ(Reg(Com1, UART_MCR), c.mcrAfter);
        EXPECT_EQ(Reg(Com1, UART_LCR), UART_LCR_WLEN8);
        EXPECT_EQ(Reg(Com1, UART_IER), UART_IER_RDI | UART_IER_MSI);
        EXPECT_EQ(Reg(Com1, UART_IIR) & UART_IIR_FIFO_ENABLED, UART_IIR_FIFO_ENABLED);
        EXPECT_EQ(GetVector(Com1Vector), UartInterrupt);
        EXPECT_EQ(InPort(PicMaskPort), uint8_t(0xFF & ~Com1IrqBit));
        // Needed before the next case, since an open on an open port is refused.
        ClosePort();
    }
}

TEST_F(DriverTest, OpenLeavesTheDivisorAsTheUartHeldIt)
{
    AddLine();
    {
        InterruptGuard guard;
        OutPort(Com1 + UART_LCR, UART_LCR_DLAB | UART_LCR_WLEN8);
        OutPort(Com1 + UART_DLL, 3);
        OutPort(Com1 + UART_DLM, 0);
        // Clearing DLAB last makes offsets 0 and 1 the data and interrupt-enable registers again
        // before the driver opens the port.
        OutPort(Com1 + UART_LCR, UART_LCR_WLEN8);
    }
    ASSERT_EQ(Open(1), OpenStatusOpened);
    EXPECT_EQ(ReadDivisor(Com1), 3);
}

TEST_F(DriverTest, ReceivedBytesFillTheRingInOrder)
{
    DriverTestLine* line = AddLine();
    ASSERT_EQ(Open(1), OpenStatusOpened);
    Offer(line, {'h', 'e', 'l', 'l', 'o'});
    ASSERT_TRUE(WaitFor([] { return RxCount.load() == 5; }));
    EXPECT_EQ(ReceivedText(1, 5), "hello");
    // RxHead is the next slot to fill and RxTail the next to take. Five bytes fill slots 1 to 5,
    // so the head stands at 6, and one take moves the tail from 1 to 2.
    EXPECT_EQ(Locked(RxHead), 6);
    EXPECT_EQ(TakeByte(), 'h');
    EXPECT_EQ(Locked(RxTail), 2);
    ResetReceiveQueue();
    EXPECT_EQ(RxCount.load(), 0);
    EXPECT_EQ(Locked(RxHead), 1);
    EXPECT_EQ(Locked(RxTail), 1);
}

TEST_F(DriverTest, ReceiveRingWrapsFrom16000To1)
{
    DriverTestLine* line = AddLine();
    ASSERT_EQ(Open(1), OpenStatusOpened);
    {
        InterruptGuard guard;
        // RxCount stays 0, so the ring is still empty, only standing at slot 15999. Then 'a' goes
        // to 15999, 'b' to 16000 and 'c' to slot 1, leaving the head at 2.
        RxHead = RxTail = ReceiveQueueSize - 1;
    }
    Offer(line, {'a', 'b', 'c'});
    ASSERT_TRUE(WaitFor([] { return RxCount.load() == 3; }));
    EXPECT_EQ(Locked(ReceiveQueue[ReceiveQueueSize - 1]), 'a');
    EXPECT_EQ(Locked(ReceiveQueue[ReceiveQueueSize]), 'b');
    EXPECT_EQ(Locked(ReceiveQueue[1]), 'c');
    EXPECT_EQ(Locked(RxHead), 2);
    EXPECT_EQ(TakeByte(), 'a');
    EXPECT_EQ(TakeByte(), 'b');
    EXPECT_EQ(Locked(RxTail), 1);
    EXPECT_EQ(TakeByte(), 'c');
}

TEST_F(DriverTest, FullReceiveRingDropsUntilAByteIsTaken)
{
    DriverTestLine* line = AddLine();
    ASSERT_EQ(Open(1), OpenStatusOpened);
    std::vector<uint8_t> fill(ReceiveQueueSize);
    for (size_t i = 0; i < fill.size(); ++i)
        fill[i] = uint8_t(i * 7);
    Offer(line, fill);
    ASSERT_TRUE(WaitFor([] { return RxCount.load() == ReceiveQueueSize; }));
    // Head and tail are equal in a full ring just as in an empty one; only RxCount tells the two
    // apart.
    EXPECT_EQ(Locked(RxHead), Locked(RxTail));

    Offer(line, {0xEE});
    // Data-ready going off shows that the handler read the byte from the UART although it had no
    // room for it. The count and head stay as they were, so 0xEE is dropped and overwrites
    // nothing.
    ASSERT_TRUE(WaitFor([] { return (InPort(Com1 + UART_LSR) & UART_LSR_DR) == 0; }));
    EXPECT_EQ(RxCount.load(), ReceiveQueueSize);
    EXPECT_EQ(Locked(RxHead), 1);

    // Taking the oldest byte frees slot 1. The next byte, 0x77, goes there and comes out last,
    // after the other 15999.
    EXPECT_EQ(TakeByte(), fill[0]);
    Offer(line, {0x77});
    ASSERT_TRUE(WaitFor([] { return RxCount.load() == ReceiveQueueSize; }));
    EXPECT_EQ(Locked(ReceiveQueue[1]), 0x77);
    for (size_t i = 1; i < fill.size(); ++i)
        ASSERT_EQ(TakeByte(), fill[i]) << "byte " << i;
    EXPECT_EQ(TakeByte(), 0x77);
}

TEST_F(DriverTest, TransmitRingIsSentInOrderAndWrapsAt16)
{
    struct Case {
        const char* what;
        uint16_t start;
        size_t count;
    } cases[] = {
        {"a few bytes from slot 1", 1, 3},
        {"across the wrap from slot 15", 15, 20},
        {"more than the ring holds", 1, 100},
    };
    DriverTestLine* line = AddLine();
    ASSERT_EQ(Open(1), OpenStatusOpened);
    size_t sentBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            InterruptGuard guard;
            // Head and tail may be moved together only while the ring is empty, which the end of
            // each case makes sure of.
            TxHead = TxTail = c.start;
        }
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < c.count; ++i) {
            bytes.push_back(uint8_t(0xF0 + i));
            // QueueByte waits for room, which is how 100 bytes get through a ring of 16 slots.
            QueueByte(bytes.back());
        }
        ASSERT_TRUE(WaitFor([&] { return line->SentBytes().size() == sentBefore + c.count; }));
        std::vector<uint8_t> sent = line->SentBytes();
        // The line's record runs on over all cases, so only the part after sentBefore belongs to
        // this one.
        EXPECT_EQ(std::vector<uint8_t>(sent.begin() + long(sentBefore), sent.end()), bytes);
        sentBefore = sent.size();
        EXPECT_EQ(TxCount.load(), 0);
        // Slots run from 1 to 16, so the sum is done from 0 and shifted back. From slot 15 with 20
        // bytes: (14 + 20) % 16 + 1 = 3.
        EXPECT_EQ(Locked(TxTail), (c.start - 1 + c.count) % TransmitQueueSize + 1);
        // With the ring empty the handler stops the transmitter interrupt.
        EXPECT_TRUE(WaitFor([] { return (InPort(Com1 + UART_IER) & UART_IER_THRI) == 0; }));
    }
}

TEST_F(DriverTest, CtsOffHoldsBytesUntilItReturns)
{
    DriverTestLine* line = AddLine();
    ASSERT_EQ(Open(1), OpenStatusOpened);
    line->SetCts(false);
    // Nine bytes fit the ring of 16, so QueueByte never has to wait for room while nothing can
    // leave.
    const std::vector<uint8_t> bytes = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (uint8_t b : bytes)
        QueueByte(b);
    ASSERT_TRUE(WaitFor([] { return (InPort(Com1 + UART_IER) & UART_IER_THRI) == 0; }));
    EXPECT_TRUE(line->SentBytes().empty());
    EXPECT_EQ(TxCount.load(), bytes.size());

    // The test does not touch IER after this, so the change of CTS alone must get the handler
    // sending again, through the modem-status interrupt.
    line->SetCts(true);
    ASSERT_TRUE(WaitFor([&] { return line->SentBytes().size() == bytes.size(); }));
    EXPECT_EQ(line->SentBytes(), bytes);
    EXPECT_EQ(TxCount.load(), 0);
}

// Bytes sent one by one, and the same bytes sent as a run.
struct Sender {
    const char* What;
    // A plain function pointer, so the lambda must capture nothing and SendRun can be stored as it
    // is.
    void (*Send)(std::string_view bytes);
};
const Sender Senders[] = {
    {"SendByte",
     [](std::string_view bytes) {
         for (char c : bytes)
             SendByte(uint8_t(c));
     }},
    {"SendRun", SendRun},
};

TEST_F(DriverTest, SentBytesGoStraightIntoThrButNeverOvertakeQueuedOnes)
{
    DriverTestLine* line = AddLine();
    ASSERT_EQ(Open(1), OpenStatusOpened);
    LocalEcho = false;
    std::string all;
    for (const Sender& sender : Senders) {
        SCOPED_TRACE(sender.What);
        sender.Send("ab");
        EXPECT_EQ(TxCount.load(), 0) << "straight into THR";
        EXPECT_EQ(Reg(Com1, UART_IER) & UART_IER_THRI, 0) << "no THR-empty interrupt for them";

        line->SetCts(false);
        // The driver must be able to see CTS off before the next send, or "cd" could still go
        // straight into THR and the count of 2 would fail.
        ASSERT_TRUE(WaitFor([] { return (Reg(Com1, UART_MSR) & UART_MSR_CTS) == 0; }));
        sender.Send("cd");
        EXPECT_EQ(TxCount.load(), 2) << "without clear-to-send they wait in the ring";
        line->SetCts(true);
        // Whatever the handler has taken by now, these go after the queued ones.
        sender.Send("efg");
        // The line keeps the bytes of earlier senders, so the expected text grows too: 7 bytes
        // after SendByte, 14 after SendRun.
        all += "abcdefg";
        ASSERT_TRUE(WaitFor([&] { return line->SentBytes().size() == all.size(); }));
        EXPECT_EQ(line->SentBytes(), std::vector<uint8_t>(all.begin(), all.end()));
        // The ring empty and the handler quiet again, for the next sender.
        ASSERT_TRUE(WaitFor(
            [] { return TxCount.load() == 0 && (InPort(Com1 + UART_IER) & UART_IER_THRI) == 0; }));
    }
    LocalEcho = true;
}

TEST_F(DriverTest, WhatAFullLineDoesNotTakeOfARunWaitsInTheRingInOrder)
{
    DriverTestLine* line = AddLine();
    ASSERT_EQ(Open(1), OpenStatusOpened);
    LocalEcho = false;
    line->SetFull(true);
    // Of the 200 bytes beyond the block, one waits in THR and 16 in the ring. The other 183 have
    // no place yet, so SendRun must wait.
    std::string bytes(Uart16550::TransmitBlockBytes + 200, ' ');
    // The pattern repeats every 23 bytes, which does not divide evenly into laps of the 16-slot
    // ring, so bytes moved by a whole lap would show.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char('A' + i % 23);
    // The block fills, the next byte waits in THR, the ring fills behind it; then the run
    // waits for room, which comes once the line takes the block.
    std::thread far([&] {
        // SendRun blocks the main thread, so the line has to be freed from another. EXPECT rather
        // than ASSERT lets this thread go on to free it even if the ring never filled.
        EXPECT_TRUE(WaitFor([] { return TxCount.load() == TransmitQueueSize; }));
        line->SetFull(false);
    });
    SendRun(bytes);
    far.join();
    ASSERT_TRUE(WaitFor([&] { return line->SentBytes().size() == bytes.size(); }));
    EXPECT_EQ(line->SentBytes(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    LocalEcho = true;
}

TEST_F(DriverTest, ACallerWhoNeverReadsEndsTheCallAfterTheStallTime)
{
    DriverTestLine* line = AddLine();
    ASSERT_EQ(Open(1), OpenStatusOpened);
    LocalEcho = false;
    line->SetFull(true);
    // Far more than the UART and the ring hold: SendByte comes to wait for room, and the
    // no-progress rule ends the call as a lost carrier would.
    EXPECT_EQ(RunUntilHalt([] {
                  for (int i = 0; i < 1000000; ++i)
                      SendByte('z');
              }),
              0);
    // The halt has stopped the machine and the UART with its line: only the ring is left.
    EXPECT_EQ(TxCount.load(), TransmitQueueSize) << "the ring filled behind the busy THR";
    LocalEcho = true;
}

TEST_F(DriverTest, SetBaudRateProgramsTheDivisor)
{
    struct Case {
        int32_t rate;
        // The divisor is 115200 / rate, rounded down: 33600 gives 3. Rates below 2, negative ones
        // included, get the 57600 of rate 2, since 115200 does not fit in 16 bits. Rates above
        // 115200 get 1, never 0.
        uint16_t divisor;
    } cases[] = {
        {0, 57600},  {1, 57600},  {-1, 57600}, {-9600, 57600}, {INT32_MIN, 57600},
        {2, 57600},  {3, 38400},  {300, 384},  {2400, 48},     {9600, 12},
        {14400, 8},  {19200, 6},  {33600, 3},  {38400, 3},     {57600, 2},
        {115200, 1}, {115201, 1}, {200000, 1}, {INT32_MAX, 1},
    };
    AddLine();
    ASSERT_EQ(Open(1), OpenStatusOpened);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        SetBaudRate(c.rate);
        EXPECT_EQ(ReadDivisor(Com1), c.divisor);
        // This also shows that DLAB is off again after each change of rate.
        EXPECT_EQ(Reg(Com1, UART_LCR), UART_LCR_WLEN8);
    }
}

TEST_F(DriverTest, DtrFollowsLowerAndRaise)
{
    AddLine();
    // Open keeps DTR as it finds it, so it is set beforehand. MCR then goes 0x0B, 0x0A, 0x0B: only
    // bit 0 moves.
    OutPort(Com1 + UART_MCR, UART_MCR_DTR);
    ASSERT_EQ(Open(1), OpenStatusOpened);
    LowerDtr();
    EXPECT_EQ(Reg(Com1, UART_MCR), UART_MCR_RTS | UART_MCR_OUT2);
    RaiseDtr();
    EXPECT_EQ(Reg(Com1, UART_MCR), UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
}

TEST_F(DriverTest, ClosePortRestoresWhatOpenFound)
{
    struct Case {
        const char* what;
        uint8_t mcrBefore;
        // Close starts from the value before the open, sets DTR and clears RTS, whatever LowerDtr
        // did meanwhile: (before | 0x01) & ~0x02, so 0x0E becomes 0x0D.
        uint8_t mcrAfter;
        uint8_t ierBefore;
        // Close puts back only bit 4 of the mask. With bit 6 flipped during the call, 0xB8 ends as
        // 0xF8 and 0x00 as 0x40.
        uint8_t maskBefore;
    } cases[] = {
        {"opened with DTR off: DTR on, RTS off after", 0x00, 0x01, 0x00, 0xFF},
        {"DTR and RTS on: RTS off after", 0x03, 0x01, 0x05, 0xB8},
        // Not THR-empty here: with the IRQ unmasked before the open, restoring IER with
        // bit 1 would interrupt at once, as on a PC, into the handler still on the vector.
        {"RTS, OUT1, OUT2: kept but RTS", 0x0E, 0x0D, 0x0D, 0x00},
    };
    DriverTestLine* line = AddLine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutPort(Com1 + UART_MCR, c.mcrBefore);
        OutPort(Com1 + UART_IER, c.ierBefore);
        OutPort(PicMaskPort, c.maskBefore);
        SetVector(Com1Vector, PreviousHandler);
        ASSERT_EQ(Open(1), OpenStatusOpened);
        SetBaudRate(2400);
        LowerDtr();
        Offer(line, {'x'});
        ASSERT_TRUE(WaitFor([] { return RxCount.load() == 1; }));
        // Another IRQ's bit changes while the port is open; closing must keep that.
        OutPort(PicMaskPort, InPort(PicMaskPort) ^ 0x40);

        ClosePort();
        EXPECT_FALSE(PortOpen);
        EXPECT_EQ(Reg(Com1, UART_MCR), c.mcrAfter);
        EXPECT_EQ(Reg(Com1, UART_IER), c.ierBefore);
        EXPECT_EQ(InPort(PicMaskPort), uint8_t((c.maskBefore ^ 0x40)));
        EXPECT_EQ(GetVector(Com1Vector), PreviousHandler);
        // The rate is not put back: 48 is the divisor for the 2400 set while the port was open.
        EXPECT_EQ(ReadDivisor(Com1), 48);
        EXPECT_EQ(Reg(Com1, UART_LCR), UART_LCR_WLEN8);
        EXPECT_EQ(RxCount.load(), 1);   // the rings are not emptied
        // The byte left over would otherwise satisfy the next case's wait for a count of 1 before
        // its own byte had come.
        ResetReceiveQueue();
    }
}

TEST_F(DriverTest, ClosedPortIgnoresEveryOperation)
{
    AddLine();
    OutPort(Com1 + UART_MCR, 0x03);
    OutPort(Com1 + UART_IER, 0x05);
    OutPort(PicMaskPort, 0xB8);
    uint16_t divisor = ReadDivisor(Com1);
    SetVector(Com1Vector, PreviousHandler);
    ClosePort();
    SetBaudRate(300);
    LowerDtr();
    RaiseDtr();
    EXPECT_EQ(Reg(Com1, UART_MCR), 0x03);
    EXPECT_EQ(Reg(Com1, UART_IER), 0x05);
    EXPECT_EQ(InPort(PicMaskPort), 0xB8);
    EXPECT_EQ(ReadDivisor(Com1), divisor);
    EXPECT_EQ(GetVector(Com1Vector), PreviousHandler);

    // And after a close, too.
    ASSERT_EQ(Open(1), OpenStatusOpened);
    ClosePort();
    LowerDtr();
    SetBaudRate(300);
    // The open turned 0x03 into 0x0B and the close left 0x01. LowerDtr on the closed port must not
    // clear that DTR bit.
    EXPECT_EQ(Reg(Com1, UART_MCR), 0x01);
    EXPECT_EQ(ReadDivisor(Com1), divisor);
}

TEST_F(DriverTest, OtherBaseAndIrqUseTheirVectorAndMaskBit)
{
    DriverTestLine* line = AddLine(0x2E8, 5);
    OutPort(PicMaskPort, 0xFF);
    const InterruptHandler com1Vector = GetVector(Com1Vector);
    const InterruptHandler irq5Vector = GetVector(0x0D);
    // A given base and IRQ replace those of the port, but the number must still be a valid one.
    // IRQ 5 has mask bit 0x20, so 0xFF becomes 0xDF.
    ASSERT_EQ(Open(1, 5, 0x2E8), OpenStatusOpened);
    EXPECT_EQ(PortBase, 0x2E8);
    EXPECT_EQ(GetVector(0x0D), UartInterrupt);
    EXPECT_EQ(GetVector(Com1Vector), com1Vector);
    EXPECT_EQ(InPort(PicMaskPort), 0xDF);
    Offer(line, {'k'});
    ASSERT_TRUE(WaitFor([] { return RxCount.load() == 1; }));
    EXPECT_EQ(TakeByte(), 'k');
    ClosePort();
    EXPECT_EQ(InPort(PicMaskPort), 0xFF);
    EXPECT_EQ(GetVector(0x0D), irq5Vector);
}

TEST_F(DriverTest, A16450WithoutFifosWorksTheSame)
{
    DriverTestLine* line = AddLine(Com1, 4, UartModel::Uart16450);
    ASSERT_EQ(Open(1), OpenStatusOpened);
    EXPECT_EQ(Reg(Com1, UART_IIR) & UART_IIR_FIFO_ENABLED, 0);
    // A 16450 holds a single received byte, so the three get through only as the handler reads
    // each one.
    Offer(line, {'o', 'k', '!'});
    ASSERT_TRUE(WaitFor([] { return RxCount.load() == 3; }));
    EXPECT_EQ(TakeByte(), 'o');
    QueueByte('z');
    ASSERT_TRUE(WaitFor([&] { return line->SentBytes().size() == 1; }));
    EXPECT_EQ(line->SentBytes()[0], 'z');
}

// A global because an exit procedure takes no arguments and returns nothing; it is cleared before
// each case.
bool PreviousExitRan = false;
void PreviousExit() { PreviousExitRan = true; }

TEST_F(DriverTest, EveryWayOutClosesThePortThroughTheExitChain)
{
    struct Case {
        const char* what;
        int code;
        void (*end)();
    } cases[] = {
        {"Halt 0", 0, [] { Halt(0); }},
        {"Halt 3", 3, [] { Halt(3); }},
        {"a run-time file error", DosDiskWriteError, [] { RunError(DosDiskWriteError); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Halt stops the machine, so each way out starts a fresh one.
        MachineStop();
        MachineStartForTest(Mode);
        AddLine();
        PreviousExitRan = false;
        // This must come before SerialInit, which puts SerialExit at the head of the chain and has
        // to find PreviousExit there to pass control on to it.
        SetExitProc(PreviousExit);
        OutPort(PicMaskPort, 0xFF);
        SetVector(Com1Vector, PreviousHandler);
        SerialInit();
        EXPECT_EQ(GetExitProc(), SerialExit);
        EXPECT_TRUE(LocalEcho);
        EXPECT_TRUE(LocalKeyboardInput);
        ASSERT_EQ(Open(1), OpenStatusOpened);
        EXPECT_EQ(RunUntilHalt(c.end), c.code);
        EXPECT_FALSE(PortOpen);
        EXPECT_TRUE(PreviousExitRan);
        EXPECT_EQ(GetVector(Com1Vector), PreviousHandler);
        EXPECT_EQ(InPort(PicMaskPort), 0xFF);
        // Each exit procedure is taken off the chain as it runs, so an empty chain shows that none
        // was left out.
        EXPECT_EQ(GetExitProc(), nullptr);
    }
    // The last case ended in a halt, so a fresh machine is started for TearDown to work on.
    MachineStop();
    MachineStartForTest(Mode);
}

}   // namespace
