// The UART driver: programs an 8250-family UART through its registers, hooks its IRQ
// through the master 8259, and moves bytes between the UART and the two rings in its
// interrupt handler.
#include "reader/link/uart_driver.h"
#include "platform/machine/cpu.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"
#include "platform/uart/uart.h"
#include "platform/machine/vectors.h"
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

// The interrupt identification's bits 1-2, once bits 0-2 are kept.
constexpr uint8_t KindModemStatus = 0;
constexpr uint8_t KindThrEmpty = 1;
constexpr uint8_t KindReceived = 2;
constexpr uint8_t KindLineStatus = 3;

uint16_t Reg(uint8_t offset) { return uint16_t(PortBase + offset); }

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

// Runs on the interrupt thread, which holds the interrupt lock for the whole handler;
// it never enables interrupts.
void UartInterrupt()
{
    uint8_t iir = InPort(Reg(UART_IIR)) & 0x07;
    while ((iir & UART_IIR_NO_INT) == 0) {
        switch ((iir >> 1) & 0x03) {
        case KindReceived:
            (void)PutReceived(InPort(Reg(UART_RX)));   // a full ring drops the byte
            break;
        case KindThrEmpty: {
            uint16_t count = TxCount.load(std::memory_order_relaxed);
            bool cts = (InPort(Reg(UART_MSR)) & UART_MSR_CTS) != 0;
            if (count > 0 && cts) {
                if ((InPort(Reg(UART_LSR)) & UART_LSR_THRE) != 0) {
                    OutPort(Reg(UART_TX), OldestTransmit());
                    DropOldestTransmit();
                }
            } else {
                // Quiet until the link layer has bytes again or CTS comes back.
                OutPort(Reg(UART_IER), InPort(Reg(UART_IER)) & uint8_t(~UART_IER_THRI));
            }
            break;
        }
        case KindModemStatus: {
            uint8_t msr = InPort(Reg(UART_MSR));
            if ((msr & UART_MSR_DCTS) != 0) {
                uint8_t ier = InPort(Reg(UART_IER));
                if ((msr & UART_MSR_CTS) != 0)
                    ier |= UART_IER_THRI;
                else
                    ier &= uint8_t(~UART_IER_THRI);
                OutPort(Reg(UART_IER), ier);
            }
            break;
        }
        case KindLineStatus:
            (void)InPort(Reg(UART_LSR));   // overrun, parity, framing, break: noted, ignored
            break;
        }
        iir = InPort(Reg(UART_IIR)) & 0x07;
    }
    OutPort(PicCommandPort, PicEoi);
}
