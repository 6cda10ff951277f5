// The telnet protocol as a pure byte-stream codec, for host lines with ",telnet": the
// decoder takes negotiations and commands out of what a client sends, the encoder doubles
// 0xFF on the way out. No I/O here: the line feeds bytes in as they arrive, split anywhere.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t TelnetIac = 255;
constexpr uint8_t TelnetDont = 254;
constexpr uint8_t TelnetDo = 253;
constexpr uint8_t TelnetWont = 252;
constexpr uint8_t TelnetWill = 251;
constexpr uint8_t TelnetSb = 250;
constexpr uint8_t TelnetSe = 240;
constexpr uint8_t TelnetOptEcho = 1;
constexpr uint8_t TelnetOptSuppressGoAhead = 3;

enum class TelnetState {
    Data,     // plain data
    Cr,       // after a CR: a NUL or LF here belongs to it and is dropped
    Iac,      // after IAC
    Option,   // after IAC WILL/WONT/DO/DONT: the option byte
    Sub,      // inside IAC SB ... (content ignored, nothing buffered)
    SubIac,   // IAC inside a sub-negotiation
};

class TelnetDecoder {
  public:
    // Decodes `count` bytes into `out`, which must hold `count` bytes (the output is never
    // longer than the input). Returns the number of data bytes written.
    size_t Decode(const uint8_t* in, size_t count, uint8_t* out);
    TelnetState State() const { return Current; }

  private:
    TelnetState Current = TelnetState::Data;
};

// The next state and the data byte (if any) for one input byte; kept apart from the
// buffer handling so the transitions can be checked as a table.
struct TelnetStep {
    TelnetState Next;
    bool Emit;
    uint8_t Byte;
};
TelnetStep TelnetTransition(TelnetState state, uint8_t byte);

// Appends `count` data bytes to `out` with every 0xFF doubled.
void TelnetEncode(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);

// What a line sends when it starts: the server will echo and suppress go-ahead, and
// asks the client to suppress go-ahead too, which puts a telnet client in character mode.
void TelnetGreeting(std::vector<uint8_t>& out);
