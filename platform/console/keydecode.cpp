#include "platform/console/keydecode.h"

namespace {

void PutExtended(std::string& keys, uint8_t scan)
{
    keys.push_back('\0');
    keys.push_back(static_cast<char>(scan));
}

bool IsParamByte(uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }   // with intermediates
bool IsFinalByte(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// The letter-final keys shared by CSI and SS3 forms (ESC [ A and ESC O A are both Up).
uint8_t LetterScan(uint8_t final)
{
    switch (final) {
    case 'A': return ScanUp;
    case 'B': return ScanDown;
    case 'C': return ScanRight;
    case 'D': return ScanLeft;
    case 'H': return ScanHome;
    case 'F': return ScanEnd;
    case 'P': return ScanF1;
    case 'Q': return ScanF1 + 1;
    case 'R': return ScanF1 + 2;
    case 'S': return ScanF1 + 3;
    default: return 0;
    }
}

// The VT220 "ESC [ n ~" keys.
uint8_t TildeScan(int code)
{
    switch (code) {
    case 1:
    case 7: return ScanHome;
    case 2: return ScanIns;
    case 3: return ScanDel;
    case 4:
    case 8: return ScanEnd;
    case 5: return ScanPgUp;
    case 6: return ScanPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return static_cast<uint8_t>(ScanF1 + code - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return static_cast<uint8_t>(ScanF1 + 5 + code - 17);
    default: return 0;
    }
}

}   // namespace

void KeyDecoder::Reset()
{
    State = KeyState::Ground;
    ParamLength = 0;
}

void KeyDecoder::Ground(uint8_t byte, std::string& keys)
{
    switch (byte) {
    case 0x1B: State = KeyState::Escape; return;
    case 0x7F:   // the terminal's backspace key sends DEL; the PC key is BS
        keys.push_back('\b');
        return;
    case 0x00:   // a plain 0 would read as the start of an extended key
        PutExtended(keys, ScanCtrlAt);
        return;
    default: keys.push_back(static_cast<char>(byte)); return;
    }
}

void KeyDecoder::Feed(uint8_t byte, std::string& keys)
{
    switch (State) {
    case KeyState::Ground: Ground(byte, keys); return;
    case KeyState::Escape:
        ParamLength = 0;
        if (byte == '[') {
            State = KeyState::Csi;
            return;
        }
        if (byte == 'O') {
            State = KeyState::Ss3;
            return;
        }
        // ESC then another key (Alt-key on most terminals, or ESC typed quickly before
        // a key): the ESC key, then that key on its own.
        keys.push_back('\x1b');
        State = KeyState::Ground;
        Ground(byte, keys);
        return;
    case KeyState::Csi:
        if (byte == '[' && ParamLength == 0) {
            State = KeyState::CsiLinux;
            return;
        }
        SequenceByte(byte, keys, &KeyDecoder::FinishCsi);
        return;
    case KeyState::CsiLinux:
        State = KeyState::Ground;
        if (byte >= 'A' && byte <= 'E') {
            PutExtended(keys, static_cast<uint8_t>(ScanF1 + byte - 'A'));
            return;
        }
        if (IsFinalByte(byte))
            return;   // an unknown ESC [ [ x is swallowed
        Ground(byte, keys);
        return;
    case KeyState::Ss3: SequenceByte(byte, keys, &KeyDecoder::FinishSs3); return;
    case KeyState::Ignoring:
        if (IsParamByte(byte))
            return;
        State = KeyState::Ground;
        if (IsFinalByte(byte))
            return;
        Ground(byte, keys);
        return;
    }
}

void KeyDecoder::FinishCsi(uint8_t final, std::string& keys)
{
    // Only plain digit-and-semicolon parameters name keys; private or intermediate
    // forms (ESC [ ? ..., ESC [ > ...) are reports, not keys.
    int first = 0;
    bool firstDone = false;
    for (int i = 0; i < ParamLength; ++i) {
        char c = Params[i];
        if (c == ';') {
            firstDone = true;
            continue;
        }
        if (c < '0' || c > '9')
            return;
        if (!firstDone && first < 1000)
            first = first * 10 + (c - '0');
    }
    ParamLength = 0;
    uint8_t scan = 0;
    if (final == '~')
        scan = TildeScan(first);
    else if (first <= 1)   // ESC [ A, or xterm's ESC [ 1 ; mods A: the key, modifiers dropped
        scan = LetterScan(final);
    if (scan != 0)
        PutExtended(keys, scan);
}

void KeyDecoder::FinishSs3(uint8_t final, std::string& keys)
{
    // ESC O may carry a modifier digit (ESC O 2 P): the key, modifiers dropped.
    for (int i = 0; i < ParamLength; ++i) {
        if (Params[i] < '0' || Params[i] > '9') {
            ParamLength = 0;
            return;
        }
    }
    ParamLength = 0;
    uint8_t scan = LetterScan(final);
    if (scan != 0)
        PutExtended(keys, scan);
}

void KeyDecoder::Timeout(std::string& keys)
{
    if (State == KeyState::Escape)
        keys.push_back('\x1b');
    Reset();
}

std::string DecodeHostKeys(const std::string& bytes)
{
    KeyDecoder decoder;
    std::string keys;
    for (char c : bytes)
        decoder.Feed(static_cast<uint8_t>(c), keys);
    decoder.Timeout(keys);
    return keys;
}

void KeyDecoder::SequenceByte(uint8_t byte, std::string& keys,
                              void (KeyDecoder::*finish)(uint8_t, std::string&))
{
    if (IsParamByte(byte)) {
        if (ParamLength == KeyParamMax) {
            State = KeyState::Ignoring;
            return;
        }
        Params[ParamLength++] = static_cast<char>(byte);
        return;
    }
    State = KeyState::Ground;
    if (IsFinalByte(byte)) {
        (this->*finish)(byte, keys);
        return;
    }
    // A control or 8-bit byte cannot be part of a sequence: the sequence was cut off,
    // and the byte is a key of its own.
    Ground(byte, keys);
}
