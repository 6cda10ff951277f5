// Link character I/O: the bytes the reader sends and takes. Sending is the local mirror
// and the UART driver's Transmit; receiving takes from the driver's receive ring, whose
// positions and count change only with interrupts disabled.
#include "reader/link/link.h"
#include "platform/console/console.h"
#include "platform/machine/cpu.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/signals.h"
#include "reader/link/queues.h"
#include "reader/link/send_capture.h"
#include "reader/link/uart_driver.h"
#include "reader/terminal/ansi.h"

static SendCaptureHook SendCapture = nullptr;

void SetSendCapture(SendCaptureHook hook) { SendCapture = hook; }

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
    HaltOnPendingSignal();
    // Without the port (local mode) there is no carrier to lose.
    if (PortOpen && !CarrierPresent())
        Halt(0);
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
    Transmit(&b, 1);
}

// The mirror of a Ctrl-N plays the ANSI music collected before it, and takes the tune's
// time: a run is cut before each, so that what comes before the music reaches the caller
// before the tune plays, as it does byte by byte.
constexpr char MusicEnd = 0x0E;

void SendRun(std::string_view bytes)
{
    while (!bytes.empty()) {
        std::string_view piece = bytes.substr(0, bytes.find(MusicEnd, 1));
        Mirror(piece);
        Transmit(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        bytes.remove_prefix(piece.size());
    }
}

void SendString(std::string_view s)
{
    if (s.size() > 255)
        s = s.substr(0, 255);
    SendRun(s);
}
