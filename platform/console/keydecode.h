// Host key sequences to PC keys. The sysop's terminal sends escape sequences for the
// function and cursor keys (xterm, VT220 and Linux console forms); the programs expect
// what the PC BIOS gives: a plain byte for an ASCII key, and 0 then the scan code for
// an extended key. A pure state machine: bytes in, PC keys out, plus a timeout event
// that turns a lone ESC into the ESC key. It knows nothing of threads or terminals.
#pragma once
#include <cstdint>
#include <string>

// PC scan codes of the extended keys the host sequences map to.
constexpr uint8_t ScanF1 = 0x3B;   // F1 .. F10 are 0x3B .. 0x44
constexpr uint8_t ScanF2 = 0x3C;
constexpr uint8_t ScanF3 = 0x3D;
constexpr uint8_t ScanF4 = 0x3E;
constexpr uint8_t ScanF10 = 0x44;
constexpr uint8_t ScanHome = 0x47;
constexpr uint8_t ScanUp = 0x48;
constexpr uint8_t ScanPgUp = 0x49;
constexpr uint8_t ScanLeft = 0x4B;
constexpr uint8_t ScanRight = 0x4D;
constexpr uint8_t ScanEnd = 0x4F;
constexpr uint8_t ScanDown = 0x50;
constexpr uint8_t ScanPgDn = 0x51;
constexpr uint8_t ScanIns = 0x52;
constexpr uint8_t ScanDel = 0x53;
constexpr uint8_t ScanCtrlAt = 0x03;   // Ctrl-@ (a NUL from the host)

// How long an ESC waits for the rest of a sequence before it counts as the ESC key.
constexpr int KeyEscTimeoutMs = 30;

// Parameter bytes kept per sequence; a longer sequence is swallowed to its end.
constexpr int KeyParamMax = 16;

enum class KeyState {
    Ground,     // between keys
    Escape,     // ESC seen
    Csi,        // ESC [ and parameter bytes
    CsiLinux,   // ESC [ [ (Linux console F1-F5)
    Ss3,        // ESC O and parameter bytes
    Ignoring,   // an over-long sequence, swallowed up to its final byte
};

class KeyDecoder {
  public:
    // Appends to `keys` the PC keys completed by `byte`.
    void Feed(uint8_t byte, std::string& keys);
    // No byte came for KeyEscTimeoutMs: a pending ESC is the ESC key; an unfinished
    // sequence is dropped.
    void Timeout(std::string& keys);
    // True while a sequence is unfinished, so the caller should time it out.
    bool WantsTimeout() const { return State != KeyState::Ground; }
    KeyState CurrentState() const { return State; }
    void Reset();

  private:
    void FinishCsi(uint8_t final, std::string& keys);
    void FinishSs3(uint8_t final, std::string& keys);
    // A byte inside CSI or SS3: a parameter is kept, a final byte ends the sequence
    // through `finish`, anything else cuts the sequence off and is a key of its own.
    void SequenceByte(uint8_t byte, std::string& keys,
                      void (KeyDecoder::*finish)(uint8_t, std::string&));
    void Ground(uint8_t byte, std::string& keys);

    KeyState State = KeyState::Ground;
    char Params[KeyParamMax] = {};
    int ParamLength = 0;
};

// Sends every byte of `bytes` through a fresh decoder and times out at the end.
std::string DecodeHostKeys(const std::string& bytes);
