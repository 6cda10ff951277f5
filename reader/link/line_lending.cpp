// Lending the caller's line. The reader only waits for the program; what needs care is
// the line around it: what the door has already queued must reach the caller before the
// program takes the line, and what the caller types while the port is closed must still
// be there when the door opens it again.
#include "reader/link/line_lending.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/idle.h"
#include "platform/machine/ports.h"
#include "platform/programs/program.h"
#include "platform/uart/uart.h"
#include "reader/link/link.h"
#include "reader/link/port_table.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"

namespace {

// A caller that takes nothing for this long is not waited for any longer: the program
// starts anyway and what was queued is lost with the line.
constexpr uint64_t TransmitDrainLimitMs = 10000;

// The caller's bytes taken out of the driver's ring and the UART while the port is
// closed; as many as the ring holds, since that is all the door could have had.
struct HeldCallerBytes {
    uint8_t Bytes[ReceiveQueueSize] = {};
    uint16_t Count = 0;
};

HeldCallerBytes Held = {};

// Without this, ClosePort would strand the last bytes of what the door sent last in
// the transmit ring, and OpenPort would throw them away.
void WaitForTransmitDrain()
{
    uint64_t start = MachineMs();
    while (PortOpen && TxCount.load(std::memory_order_relaxed) != 0 && CarrierPresent()) {
        if (MachineMs() - start >= TransmitDrainLimitMs)
            return;
        WaitForEvent();
    }
}

void HoldByte(uint8_t b)
{
    if (Held.Count < ReceiveQueueSize)
        Held.Bytes[Held.Count++] = b;
}

// After ClosePort the interrupt handler is gone: the ring is still, and the UART keeps
// what had arrived before the line was paused.
void HoldCallerBytes(uint16_t base)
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

// OpenPort starts with empty rings and flushes the UART's FIFO; the held bytes go in
// first, ahead of anything the line delivers once it reads again.
void ReturnHeldBytes()
{
    if (!PortOpen) {
        Held.Count = 0;
        return;
    }
    InterruptGuard guard;
    for (uint16_t i = 0; i < Held.Count; ++i)
        if (!PutReceived(Held.Bytes[i]))
            break;   // as many as the ring holds
    Held.Count = 0;
}

}   // namespace

int RunOnCallerLine(std::string_view program, std::string_view commandLine)
{
    WaitForTransmitDrain();
    uint16_t base = PortOpen ? PortBase : 0;
    int lineFd = PauseCallerLine(base);
    int code = RunProgramOnLine(program, commandLine, lineFd);
    ResumeCallerLine(base);
    return code;
}

int RunWithPortClosed(std::string_view program, std::string_view commandLine, uint16_t comPort,
                      int terminalFd)
{
    uint16_t base = PortOpen ? PortBase : 0;
    if (base != 0) {
        WaitForTransmitDrain();
        // The line stops reading while the port is closed: what the caller types waits
        // in the host, and a program may use the line as on DOS.
        (void)PauseCallerLine(base);
        ClosePort();
        HoldCallerBytes(base);
    }
    int code = terminalFd >= 0 ? RunProgramOnTerminal(program, commandLine, terminalFd)
                               : RunProgramOnLine(program, commandLine, -1);
    // The status is not looked at: a port that fails now leaves the door without a
    // line, as it would have been on DOS.
    if (comPort > 0) {
        uint16_t openStatus = 0;
        OpenComPort(comPort, openStatus);
    }
    ReturnHeldBytes();
    ResumeCallerLine(base);
    return code;
}
