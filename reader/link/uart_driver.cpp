// The UART driver: programs an 8250-family UART through its registers, hooks its IRQ
// through the master 8259, moves bytes between the UART and the two rings in its
// interrupt handler, and is the only part of the reader that touches the UART: sending,
// waiting for room, draining, and lending the line all happen here.
#include "reader/link/uart_driver.h"
#include <algorithm>
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/idle.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"
#include "platform/machine/vectors.h"
#include "platform/programs/program.h"
#include "platform/uart/uart.h"
#include "reader/link/port_table.h"
#include "reader/link/queues.h"

namespace {

// What OpenPort found and changed, put back by ClosePort.
struct SavedPortState {
    uint8_t InterruptEnable = 0;
    uint8_t ModemControl = 0;
    uint8_t PicMask = 0;
    uint8_t IrqMask = 0;        // 1 shifted left by the IRQ
    uint8_t VectorNumber = 0;   // 8 + IRQ
    InterruptHandler Vector = nullptr;
};

SavedPortState Saved = {};
ExitProcedure PreviousExitProc = nullptr;

// A line that takes no byte for this long (clear-to-send withheld, a modem that has
// gone away) is treated as a lost carrier: the session ends as one would.
constexpr uint64_t TransmitStallMs = 60000;

// Clear-to-send is looked at again before each burst, as the handler looks at it before
// each byte it moves: a caller's modem that withholds it stops the line within this many
// bytes, far fewer than the host line's own buffers hold (the UART's block alone holds
// many times as many), and a display file pays the look once a kilobyte, not once a line.
constexpr size_t TransmitBurstBytes = 1024;
// The most the handler takes from the receiver in one read of it: a 16550's FIFO.
constexpr size_t ReceiveBurstBytes = 16;

// A caller that takes nothing for this long is not waited for any longer before the line
// is lent: the program starts anyway and what was queued is lost with the line.
constexpr uint64_t TransmitDrainLimitMs = 10000;

// The caller's bytes taken out of the ring and the UART while the port is closed for a
// program; as many as the ring holds, since that is all the door could have had.
struct HeldCallerBytes {
    uint8_t Bytes[ReceiveQueueSize] = {};
    uint16_t Count = 0;
};

HeldCallerBytes Held = {};
uint16_t LentBase = 0;   // the UART whose line is lent; 0 = none

uint16_t Reg(uint8_t offset) { return uint16_t(PortBase + offset); }

// The clear-to-send rule, the one place it is written: a byte moves to THR only while
// the caller's modem holds CTS on, and the THR-empty interrupt is on exactly while bytes
// are queued and CTS is on. With CTS withheld the queued bytes wait; the modem-status
// interrupt brings the news when it comes back.
bool ClearToSend(uint8_t msr) { return (msr & UART_MSR_CTS) != 0; }

void ArmTransmitter(uint8_t msr)
{
    uint8_t ier = InPort(Reg(UART_IER));
    if (ClearToSend(msr) && TxCount.load(std::memory_order_relaxed) > 0)
        ier |= UART_IER_THRI;
    else
        ier &= uint8_t(~UART_IER_THRI);
    OutPort(Reg(UART_IER), ier);
}

}   // namespace

void SerialInit()
{
    LocalKeyboardInput = true;
    LocalEcho = true;
    PortOpen = false;
    PreviousExitProc = GetExitProc();
    SetExitProc(SerialExit);
}

void SerialExit()
{
    ClosePort();
    SetExitProc(PreviousExitProc);
}

void ResetReceiveQueue()
{
    InterruptGuard guard;
    ClearReceiveRing();
}

void ResetTransmitQueue()
{
    InterruptGuard guard;
    ClearTransmitRing();
}

void OpenPort(uint16_t port, uint16_t& openStatus, uint8_t irq, uint16_t base)
{
    if (PortOpen) {
        openStatus = OpenStatusAlreadyOpen;
        return;
    }
    if (port < 1 || port > StandardPorts) {
        openStatus = OpenStatusBadPort;
        return;
    }
    if (irq == 0)
        irq = DefaultIrq[port - 1];
    // Only the master 8259's IRQs 0 to 6 have a vector in the table; anything else is
    // treated as a port that does not answer, before the UART is touched.
    if (irq >= SupportedIrqs) {
        openStatus = OpenStatusNoUart;
        return;
    }
    // A base over the interrupt controller or the timer is no UART; probing there would
    // write to the machine's own devices (base 20h masks every IRQ, the clock with them).
    uint16_t chosenBase = base != 0 ? base : ComBaseAddress[port - 1];
    if (OverlapsMachineDevices(chosenBase, UartRegisterCount)) {
        openStatus = OpenStatusNoUart;
        return;
    }
    PortBase = chosenBase;
    Saved.VectorNumber = IrqVector[irq];
    Saved.IrqMask = uint8_t(1u << irq);

    // Off with the FIFOs, then the identification with bits 6-7 inverted: on a 16550A
    // with nothing pending that is 0xC1, FIFOs on with the receive trigger at 14 (bit 0
    // is the "no interrupt pending" bit read back). An 8250 or 16450 ignores both.
    OutPort(Reg(UART_FCR), uint8_t(InPort(Reg(UART_IIR)) & UART_IIR_FIFO_ENABLED));
    OutPort(Reg(UART_FCR), uint8_t(InPort(Reg(UART_IIR)) ^ UART_IIR_FIFO_ENABLED));

    // An empty base reads 0xFF: the interrupt enable register is the probe.
    Saved.InterruptEnable = InPort(Reg(UART_IER));
    OutPort(Reg(UART_IER), 0);
    if (InPort(Reg(UART_IER)) != 0) {
        openStatus = OpenStatusNoUart;
        return;
    }
    openStatus = OpenStatusOpened;
    {
        InterruptGuard guard;
        Saved.PicMask = InPort(PicMaskPort);
        OutPort(PicMaskPort, Saved.PicMask | Saved.IrqMask);
    }
    ResetTransmitQueue();
    ResetReceiveQueue();
    Saved.Vector = GetVector(Saved.VectorNumber);
    SetVector(Saved.VectorNumber, UartInterrupt);
    PortOpen = true;

    // The divisor is left alone: the line runs at what the UART held until SetBaudRate.
    OutPort(Reg(UART_LCR), UART_LCR_WLEN8);
    {
        InterruptGuard guard;
        Saved.ModemControl = InPort(Reg(UART_MCR));
        OutPort(Reg(UART_MCR),
                uint8_t((Saved.ModemControl & UART_MCR_DTR) | UART_MCR_RTS | UART_MCR_OUT2));
    }
    // The transmitter interrupt is switched on only when there is something to send.
    OutPort(Reg(UART_IER), UART_IER_RDI | UART_IER_MSI);
    {
        InterruptGuard guard;
        OutPort(PicMaskPort, uint8_t(InPort(PicMaskPort) & ~Saved.IrqMask));
    }
}

void ClosePort()
{
    if (!PortOpen)
        return;
    PortOpen = false;
    // DTR stays on after the door, so the BBS finds the call still up.
    OutPort(Reg(UART_MCR), uint8_t((Saved.ModemControl | UART_MCR_DTR) & ~UART_MCR_RTS));
    OutPort(Reg(UART_IER), Saved.InterruptEnable);
    {
        InterruptGuard guard;
        uint8_t current = InPort(PicMaskPort);
        OutPort(PicMaskPort, uint8_t((Saved.PicMask & Saved.IrqMask) | (current & ~Saved.IrqMask)));
    }
    SetVector(Saved.VectorNumber, Saved.Vector);
}

void SetBaudRate(int32_t bitsPerSecond)
{
    if (!PortOpen)
        return;
    // Clamped first, so that the division can neither fault nor overflow the latch.
    int32_t rate = bitsPerSecond;
    if (rate < 2)
        rate = 2;
    if (rate > int32_t(UartClockHz))
        rate = int32_t(UartClockHz);
    uint16_t divisor = uint16_t(int32_t(UartClockHz) / rate);
    InterruptGuard guard;
    OutPort(Reg(UART_LCR), InPort(Reg(UART_LCR)) | UART_LCR_DLAB);
    OutPort(Reg(UART_DLL), uint8_t(divisor & 0xFF));
    OutPort(Reg(UART_DLM), uint8_t(divisor >> 8));
    OutPort(Reg(UART_LCR), InPort(Reg(UART_LCR)) & uint8_t(~UART_LCR_DLAB));
}

void LowerDtr()
{
    if (!PortOpen)
        return;
    InterruptGuard guard;
    OutPort(Reg(UART_MCR), InPort(Reg(UART_MCR)) & uint8_t(~UART_MCR_DTR));
}

void RaiseDtr()
{
    if (!PortOpen)
        return;
    InterruptGuard guard;
    OutPort(Reg(UART_MCR), InPort(Reg(UART_MCR)) | UART_MCR_DTR);
}

// Runs wherever the machine delivers the IRQ: on the interrupt thread, or on the thread
// that enables interrupts again with the IRQ pending. Either way it holds the interrupt
// lock for the whole handler and never enables interrupts.
void UartInterrupt()
{
    // Bits 1-2 only: the character timeout (bit 3) is a received-data interrupt.
    constexpr uint8_t Identity = UART_IIR_ID & 0x06;
    uint8_t iir = InPort(Reg(UART_IIR));
    while ((iir & UART_IIR_NO_INT) == 0) {
        switch (iir & Identity) {
        case UART_IIR_RDI: {
            // What the FIFO holds, as a loop that reads RBR while LSR says data ready; a
            // full ring drops the byte, as the driver always has (no flow control towards
            // the caller's side).
            uint8_t bytes[ReceiveBurstBytes];
            size_t n = InPortBurst(Reg(UART_RX), bytes, sizeof bytes);
            for (size_t i = 0; i < n; ++i)
                (void)PutReceived(bytes[i]);
            break;
        }
        case UART_IIR_THRI: {
            uint8_t msr = InPort(Reg(UART_MSR));
            if (TxCount.load(std::memory_order_relaxed) > 0 && ClearToSend(msr)) {
                if ((InPort(Reg(UART_LSR)) & UART_LSR_THRE) != 0) {
                    OutPort(Reg(UART_TX), OldestTransmit());
                    DropOldestTransmit();
                }
            } else {
                ArmTransmitter(msr);   // quiet until there are bytes again or CTS comes back
            }
            break;
        }
        case UART_IIR_MSI: {
            uint8_t msr = InPort(Reg(UART_MSR));
            if ((msr & UART_MSR_DCTS) != 0)
                ArmTransmitter(msr);
            break;
        }
        case UART_IIR_RLSI:
            (void)InPort(Reg(UART_LSR));   // overrun, parity, framing, break: noted, ignored
            break;
        }
        iir = InPort(Reg(UART_IIR));
    }
    OutPort(PicCommandPort, PicEoi);
}

bool CarrierPresent()
{
    if (!PortOpen)
        return false;
    return (InPort(Reg(UART_MSR)) & UART_MSR_DCD) != 0;
}

bool TransmitHasRoom()
{
    return !(PortOpen && TxCount.load(std::memory_order_relaxed) >= TransmitQueueSize);
}

static void WaitForTransmitRoom()
{
    if (TransmitHasRoom())
        return;
    uint64_t start = MachineMs();
    while (!TransmitHasRoom()) {
        if (MachineMs() - start >= TransmitStallMs)
            Halt(0);
        WaitForEvent();
    }
}

// Queues one byte for the handler, which moves it to THR when THR is empty.
static void QueueTransmit(uint8_t b)
{
    InterruptGuard guard;
    PutTransmit(b);
    ArmTransmitter(InPort(Reg(UART_MSR)));
}

// Nearly always THR is empty with nothing queued ahead: the bytes go straight into THR,
// a burst at a time, as a polled driver's would, without the interrupt lock or a
// THR-empty interrupt for every byte. Only this program queues bytes, and the handler
// lowers the count only after its byte is in THR: with the count at 0 no queued byte can
// come after these. What THR does not take is queued behind them.
void Transmit(const uint8_t* bytes, size_t count)
{
    if (!PortOpen)
        return;
    size_t at = 0;
    while (at < count) {
        WaitForTransmitRoom();
        if (TxCount.load(std::memory_order_acquire) == 0 && ClearToSend(InPort(Reg(UART_MSR)))) {
            size_t burst = std::min(count - at, TransmitBurstBytes);
            size_t taken = OutPortBurst(Reg(UART_TX), bytes + at, burst);
            at += taken;
            if (taken == burst)
                continue;
        }
        QueueTransmit(bytes[at++]);
    }
}

// Without this, ClosePort would strand the last bytes of what the door sent last in
// the transmit ring, and OpenPort would throw them away.
static void WaitForTransmitDrain()
{
    uint64_t start = MachineMs();
    while (PortOpen && TxCount.load(std::memory_order_relaxed) != 0 && CarrierPresent()) {
        if (MachineMs() - start >= TransmitDrainLimitMs)
            return;
        WaitForEvent();
    }
}

static void HoldByte(uint8_t b)
{
    if (Held.Count < ReceiveQueueSize)
        Held.Bytes[Held.Count++] = b;
}

// After ClosePort the interrupt handler is gone: the ring is still, and the UART keeps
// what had arrived before the line was paused.
static void HoldCallerBytes(uint16_t base)
{
    Held.Count = 0;
    {
        InterruptGuard guard;
        while (RxCount.load(std::memory_order_relaxed) > 0)
            HoldByte(TakeReceived());
    }
    while ((InPort(uint16_t(base + UART_LSR)) & UART_LSR_DR) != 0)
        HoldByte(InPort(uint16_t(base + UART_RX)));
}

int LendLine()
{
    WaitForTransmitDrain();
    LentBase = PortOpen ? PortBase : 0;
    Held.Count = 0;
    return PauseCallerLine(LentBase);
}

void LendLineWithPortClosed()
{
    LentBase = PortOpen ? PortBase : 0;
    Held.Count = 0;
    if (LentBase == 0)
        return;
    WaitForTransmitDrain();
    // The line stops reading while the port is closed: what the caller types waits in
    // the host, and a program may use the line as on DOS.
    (void)PauseCallerLine(LentBase);
    ClosePort();
    HoldCallerBytes(LentBase);
}

// OpenPort starts with empty rings and flushes the UART's FIFO; the held bytes go in
// first, ahead of anything the line delivers once it reads again.
void TakeLineBack()
{
    if (PortOpen) {
        InterruptGuard guard;
        for (uint16_t i = 0; i < Held.Count; ++i)
            if (!PutReceived(Held.Bytes[i]))
                break;   // as many as the ring holds
    }
    Held.Count = 0;
    ResumeCallerLine(LentBase);
    LentBase = 0;
}
