// CP437 <-> UTF-8 at the caller's line, for callers on UTF-8, xterm-like terminals: the
// door keeps sending the CP437 stream it was made for, and the line turns it into what
// such a terminal shows the same way. Pure byte-stream codecs, fed as bytes arrive, split
// anywhere; no I/O here. Beside the telnet codec: on a telnet line the telnet layer is
// outermost (UTF-8 never holds the byte 0xFF).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>
#include "platform/codepage/translit.h"

// The endpoint option: none, ",utf8", or ",utf8=auto" (the line finds out by itself).
enum class Utf8Mode { Off, On, Auto };

// ---- The door to the caller ------------------------------------------------------------

// What the line watches for in the door's output: ESC [ 2 J (a terminal of the door's
// kind also homes the cursor on it; an xterm-like one does not, so ESC [ H is added) and
// ESC [ 6 n (the greeting's cursor-position query, after which the auto mode probes).
enum class Utf8OutState {
    Data,
    Esc,    // after ESC
    Csi,    // after ESC [
    Csi2,   // after ESC [ 2
    Csi6,   // after ESC [ 6
};

enum class Utf8OutEvent {
    None,
    ClearedScreen,   // this byte ended ESC [ 2 J
    AskedCursor,     // this byte ended ESC [ 6 n
};

struct Utf8OutStep {
    Utf8OutState Next;
    Utf8OutEvent Event;
};
Utf8OutStep Utf8OutTransition(Utf8OutState state, uint8_t byte);

// One CP437 byte as a UTF-8 terminal must get it: printable ASCII as it is, control bytes
// stay controls, NUL (which the PC screen shows as a blank, and the plain browser pads
// with) becomes a space, 0x80-0xFF the console's own glyphs.
void AppendLineUtf8(std::vector<uint8_t>& out, uint8_t byte);

// ---- The caller to the door ------------------------------------------------------------

// A UTF-8 sequence in progress: how many continuation bytes are still to come, the bits
// so far and the smallest code point a sequence of its length may carry (a shorter one
// is an overlong form).
struct Utf8InState {
    uint8_t Need = 0;
    uint32_t Value = 0;
    uint32_t Min = 0;
};

// The CP437 bytes for one input byte: a whole character's form (its byte, or a near form
// from the transliteration table of up to three bytes, or "?"); a broken sequence is one
// "?", and the byte that broke it is then taken as a fresh start. `Broken` tells that
// the input is no valid UTF-8 (a stray byte, a cut sequence, an overlong form, a
// surrogate); `Fit` how the character this byte ended came out.
struct Utf8InStep {
    Utf8InState Next;
    uint8_t Count;
    uint8_t Bytes[MaxCp437Form];
    bool Broken = false;
    Cp437Fit Fit = Cp437Fit::Exact;
};
Utf8InStep Utf8InTransition(Utf8InState state, uint8_t byte);

// ---- The line's codec -------------------------------------------------------------------

// The probe sent after the greeting's query in auto mode: back to column 1, a two-byte
// UTF-8 character, a cursor-position query, and the probe wiped again. A UTF-8 terminal
// answers column 2 (one column for the character), a CP437 one column 3 (two glyphs).
constexpr char Utf8Probe[] = "\r\xC3\xA9\x1b[6n\r  \r";
constexpr int Utf8ProbeColumn = 2;

// What auto mode knows about the caller's terminal.
enum class Utf8Finding {
    Watching,   // the door has not asked for the cursor yet
    Probing,    // the probe went out; waiting for its answer, the second cursor report
    Utf8,
    Cp437,
};

// The pieces of a cursor-position report (ESC [ row ; column R) the caller's input is
// read for while probing; a sequence longer than CprMaxBytes is no report.
constexpr size_t CprMaxBytes = 12;

class Utf8Codec {
  public:
    explicit Utf8Codec(Utf8Mode mode);

    bool Enabled() const { return Mode != Utf8Mode::Off; }
    bool Translating() const;
    Utf8Finding Finding() const { return Found.load(std::memory_order_acquire); }

    // The door's bytes for the host: called by one thread at a time (the line's sender).
    void Encode(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);
    // The caller's bytes for the UART, appended to `out`: called on the line's reader only.
    // The output may be longer than the input: a sequence broken across calls, a near
    // form of three bytes for a two-byte character ("(c)").
    void Decode(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);

  private:
    void DecodeTranslating(uint8_t byte, std::vector<uint8_t>& out);
    void WatchForReport(uint8_t byte, std::vector<uint8_t>& out);
    void EndReport(bool isReport, std::vector<uint8_t>& out);
    void NoteFirstReport(uint8_t byte);

    const Utf8Mode Mode;
    std::atomic<Utf8Finding> Found;
    Utf8OutState Out = Utf8OutState::Data;   // sender only
    Utf8InState In;                          // reader only
    // Reader only: a cursor report being read while probing, held back until it is known
    // whether it is the probe's answer (taken out) or anything else (passed on); before
    // the door's own report has come, only counted.
    uint8_t Held[CprMaxBytes] = {};
    size_t HeldCount = 0;
    int ReportsSeen = 0;
};
