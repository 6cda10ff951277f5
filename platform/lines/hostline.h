// The serial side of an emulated UART: a host endpoint. Each kind (serial device, stdio,
// inherited fd, TCP) sits behind this one interface; the UART calls it with its own
// lock held, and the line calls back into the UART from its own reader thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include "platform/lines/utf8line.h"

struct ModemLines {
    bool Dcd = false;
    bool Cts = false;
    bool Dsr = false;
    bool Ri = false;
};

// What a line tells the UART that owns it.
class LineSink {
  public:
    virtual ~LineSink() = default;
    // Room in the receiver right now; the line never offers more bytes than this.
    virtual size_t ReceiveRoom() = 0;
    virtual void Received(const uint8_t* bytes, size_t count) = 0;
    virtual void ModemLinesChanged(ModemLines lines) = 0;
    // The line has room again after refusing a Send.
    virtual void TransmitRoom() = 0;
};

class HostLine {
  public:
    virtual ~HostLine() = default;
    // Starts the line's reader thread; `sink` gets what arrives.
    virtual bool Start(LineSink* sink) = 0;
    virtual void Stop() = 0;
    // Queues bytes for the far end, all of them or none. A line whose queue is full takes
    // nothing and returns false, and calls the sink's TransmitRoom once it has room again:
    // the UART's transmitter stays busy meanwhile, as behind a slow modem.
    virtual bool Send(const uint8_t* bytes, size_t count) = 0;
    // DTR and RTS from the UART's modem control register.
    virtual void SetControl(bool dtr, bool rts) = 0;
    virtual ModemLines Lines() = 0;
    // The divisor's rate, for lines that have one.
    virtual void SetRate(uint32_t bitsPerSecond) = 0;
    // Whether the line runs at the divisor's rate (a serial device). A socket or a pipe
    // is as fast as the host: the UART's character timing does not apply to it.
    virtual bool HasRate() { return true; }
    // The line translates between the door's CP437 and the caller's UTF-8 (",utf8", or
    // ",utf8=auto" once it found the caller's terminal to be UTF-8).
    virtual bool TranslatesUtf8() { return false; }
    // The reader thread looks away while a child program uses the line itself.
    virtual int PauseForChild() = 0;   // returns the fd the child should use, or -1
    virtual void ResumeAfterChild() = 0;
    // Wakes any pending host wait, to notice the UART has room again.
    virtual void Poke() = 0;
};

// What the options after an endpoint's kind ask of its line: ",telnet" the telnet
// protocol, ",utf8" CP437 <-> UTF-8, ",utf8=auto" the same once the line has found the
// caller's terminal to be UTF-8. Any order, each at most once.
struct EndpointOptions {
    bool Telnet = false;
    Utf8Mode Utf8 = Utf8Mode::Off;
};
// Splits an endpoint setting into its kind and options; false with `error` naming the
// fault for an unknown or repeated option.
bool ParseEndpoint(std::string_view endpoint, std::string_view& kind, EndpointOptions& options,
                   std::string& error);

// The endpoint kind "door32" stands for the descriptor a DOOR32.SYS names, known only when
// the drop file is read: its entry gives that line's options and IRQ, and holds no line of
// its own until then. The drop file's line is COM1.
constexpr std::string_view DropFileLineKind = "door32";
constexpr uint16_t DropFileLineBase = 0x3F8;
// The endpoint's kind is "door32".
bool IsDropFileLine(std::string_view endpoint);

// Builds the line that an endpoint setting names: "/dev/ttyS0", "stdio", "fd:N",
// "tcp:HOST:PORT", each optionally followed by its options. Null with `error` set when the
// endpoint is malformed or cannot be opened.
std::unique_ptr<HostLine> OpenHostLine(std::string_view endpoint, std::string& error);

// LECTERN_SERIAL: "BASE:IRQ=ENDPOINT;..." with BASE in hexadecimal and IRQ in decimal.
// An entry's UART answers on this many ports from its base (the UART's register count).
constexpr uint16_t SerialEntryPorts = 8;
struct SerialSetting {
    uint16_t Base = 0;
    int Irq = 0;
    std::string Endpoint;
};
// Parses the whole setting; false with `error` naming the fault for a malformed one.
// At most `capacity` entries.
bool ParseSerialSetting(std::string_view text, SerialSetting out[], size_t capacity, size_t& count,
                        std::string& error);
