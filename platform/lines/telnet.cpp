/*
 * Strips telnet commands from received bytes and escapes the ones sent. The decoder runs each byte
 * through a pure transition function and keeps only the resulting state between calls, so a
 * command split across two reads still parses. Encoding and the greeting keep no state and just
 * append to the caller's vector.
 */
#include "platform/lines/telnet.h"

TelnetStep TelnetTransition(TelnetState state, uint8_t byte)
{
    switch (state) {
    case TelnetState::Cr:
        // Telnet's end of line is CR LF, and a bare CR is sent as CR NUL: both are one CR.
        if (byte == 0 || byte == '\n')
            return {TelnetState::Data, false, 0};
        // Any other byte follows the Data rules: a second CR is emitted too, and an IAC still
        // opens a command.
        [[fallthrough]];
    case TelnetState::Data:
        if (byte == TelnetIac)
            return {TelnetState::Iac, false, 0};
        // Emitted at once, so a CR ending a read is not held back for its partner.
        if (byte == '\r')
            return {TelnetState::Cr, true, byte};
        return {TelnetState::Data, true, byte};
    case TelnetState::Iac:
        if (byte == TelnetIac)
            return {TelnetState::Data, true, TelnetIac};
        if (byte >= TelnetWill && byte <= TelnetDont)
            return {TelnetState::Option, false, 0};
        if (byte == TelnetSb)
            return {TelnetState::Sub, false, 0};
        return {TelnetState::Data, false, 0};   // a two-byte command (NOP, AYT, GA, ...)
    // The option byte is dropped whatever its value, even 255, and no reply is produced.
    case TelnetState::Option: return {TelnetState::Data, false, 0};
    case TelnetState::Sub:
        if (byte == TelnetIac)
            return {TelnetState::SubIac, false, 0};
        return {TelnetState::Sub, false, 0};
    case TelnetState::SubIac:
        if (byte == TelnetSe)
            return {TelnetState::Data, false, 0};
        return {TelnetState::Sub, false, 0};   // IAC IAC (or a stray IAC x) inside SB
    }
    return {TelnetState::Data, false, 0};
}

size_t TelnetDecoder::Decode(const uint8_t* in, size_t count, uint8_t* out)
{
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        TelnetStep step = TelnetTransition(Current, in[i]);
        Current = step.Next;
        // At most one byte out per byte in, so `written` never passes `i`.
        if (step.Emit)
            out[written++] = step.Byte;
    }
    return written;
}

void TelnetEncode(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out)
{
    for (size_t i = 0; i < count; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == TelnetIac)
            out.push_back(TelnetIac);
    }
}

void TelnetGreeting(std::vector<uint8_t>& out)
{
    // These IACs are real commands, so they must not go through TelnetEncode, which would double
    // them.
    const uint8_t greeting[] = {TelnetIac, TelnetWill, TelnetOptEcho,
                                TelnetIac, TelnetWill, TelnetOptSuppressGoAhead,
                                TelnetIac, TelnetDo,   TelnetOptSuppressGoAhead};
    out.insert(out.end(), greeting, greeting + sizeof greeting);
}
