// Link character I/O over the UART driver's rings: the main program's side. Ring
// positions and counts change only with interrupts disabled.
#include "reader/link/link.h"
#include <algorithm>
#include "platform/machine/clock.h"
#include "platform/console/console.h"
#include "platform/machine/cpu.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/idle.h"
#include "platform/machine/ports.h"
#include "platform/uart/uart.h"
#include "reader/link/queues.h"
#include "reader/link/send_capture.h"
#include "reader/terminal/ansi.h"

// A line that takes no byte for this long (clear-to-send withheld, a modem that has
// gone away) is treated as a lost carrier: the session ends as one would.
constexpr uint64_t TransmitStallMs = 60000;

static SendCaptureHook SendCapture = nullptr;

void SetSendCapture(SendCaptureHook hook) { SendCapture = hook; }

bool CarrierPresent()
{
    if (!PortOpen)
        return false;
    return (InPort(uint16_t(PortBase + UART_MSR)) & UART_MSR_DCD) != 0;
}

bool ReceiveQueueEmpty() { return !(PortOpen && RxCount.load(std::memory_order_relaxed) != 0); }

bool TransmitHasRoom()
{
    return !(PortOpen && TxCount.load(std::memory_order_relaxed) >= TransmitQueueSize);
}

uint8_t ReceiveByte()
{
    if (!PortOpen) {
        if (LocalKeyboardInput && KeyPressed())
            return ReadKey();
        return 0;
    }
    if (RxCount.load(std::memory_order_relaxed) == 0)
        return 0;

    uint8_t b = 0;
    {
        InterruptGuard guard;
        b = TakeReceived();
    }
    // The carrier is tested only here, after a byte came: the modem's "NO CARRIER"
    // is what brings the news.
    if (!CarrierPresent())
        Halt(0);
    return b;
}

void HaltWhenCallIsOver()
{
    HaltOnEndingSignal();
    // Without the port (local mode) there is no carrier to lose.
    if (PortOpen && !CarrierPresent())
        Halt(0);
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

// Clear-to-send is looked at again before each burst, as the handler looks at it before
// each byte it moves: a caller's modem that withholds it stops the line within this many
// bytes, far fewer than the host line's own buffers hold.
constexpr size_t TransmitBurstBytes = 64;

// Queues one byte for the handler, which moves it to THR when THR is empty.
static void QueueTransmit(uint8_t b)
{
    InterruptGuard guard;
    bool cts = (InPort(uint16_t(PortBase + UART_MSR)) & UART_MSR_CTS) != 0;
    PutTransmit(b);
    // Without clear-to-send the byte waits; the driver resumes when CTS comes back.
    if (cts) {
        uint16_t ier = uint16_t(PortBase + UART_IER);
        OutPort(ier, uint8_t(InPort(ier) | UART_IER_THRI));
    }
}

// Nearly always THR is empty with nothing queued ahead: the bytes go straight into THR,
// a burst at a time, as a polled driver's would, without the interrupt lock or a
// THR-empty interrupt for every byte. Only this program queues bytes, and the handler
// lowers the count only after its byte is in THR: with the count at 0 no queued byte can
// come after these. What THR does not take is queued behind them.
static void Transmit(const uint8_t* bytes, size_t count)
{
    size_t at = 0;
    while (at < count) {
        WaitForTransmitRoom();
        if (TxCount.load(std::memory_order_acquire) == 0 &&
            (InPort(uint16_t(PortBase + UART_MSR)) & UART_MSR_CTS) != 0) {
            size_t burst = std::min(count - at, TransmitBurstBytes);
            size_t taken = OutPortBurst(uint16_t(PortBase + UART_TX), bytes + at, burst);
            at += taken;
            if (taken == burst)
                continue;
        }
        QueueTransmit(bytes[at++]);
    }
}

// The local copy first, so the sysop's screen is never behind the caller.
static void Mirror(std::string_view bytes)
{
    if (LocalEcho)
        AnsiShow(bytes);
    if (SendCapture) {
        for (char c : bytes)
            SendCapture(uint8_t(c));
    }
}

void SendByte(uint8_t b)
{
    Mirror(std::string_view(reinterpret_cast<const char*>(&b), 1));
    if (PortOpen)
        Transmit(&b, 1);
}

void SendRun(std::string_view bytes)
{
    Mirror(bytes);
    if (PortOpen)
        Transmit(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void SendString(std::string_view s)
{
    if (s.size() > 255)
        s = s.substr(0, 255);
    SendRun(s);
}
