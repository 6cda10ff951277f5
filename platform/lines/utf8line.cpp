#include "platform/lines/utf8line.h"
#include <algorithm>
#include "platform/codepage/cp437.h"

namespace {

constexpr uint8_t Esc = 0x1B;
constexpr uint8_t Unknown = '?';
constexpr char HomeCursor[] = "\x1b[H";

}   // namespace

Utf8OutStep Utf8OutTransition(Utf8OutState state, uint8_t byte)
{
    // An ESC anywhere starts a new sequence, as it does on the terminal.
    if (byte == Esc)
        return {Utf8OutState::Esc, Utf8OutEvent::None};
    switch (state) {
    case Utf8OutState::Data: break;
    case Utf8OutState::Esc:
        if (byte == '[')
            return {Utf8OutState::Csi, Utf8OutEvent::None};
        break;
    case Utf8OutState::Csi:
        if (byte == '2')
            return {Utf8OutState::Csi2, Utf8OutEvent::None};
        if (byte == '6')
            return {Utf8OutState::Csi6, Utf8OutEvent::None};
        break;
    case Utf8OutState::Csi2:
        if (byte == 'J')
            return {Utf8OutState::Data, Utf8OutEvent::ClearedScreen};
        break;
    case Utf8OutState::Csi6:
        if (byte == 'n')
            return {Utf8OutState::Data, Utf8OutEvent::AskedCursor};
        break;
    }
    return {Utf8OutState::Data, Utf8OutEvent::None};
}

void AppendLineUtf8(std::vector<uint8_t>& out, uint8_t byte)
{
    if (byte == 0) {
        out.push_back(' ');
        return;
    }
    if (byte < 0x80) {
        out.push_back(byte);
        return;
    }
    std::string_view glyph = Cp437ToUtf8(byte);
    out.insert(out.end(), glyph.begin(), glyph.end());
}

namespace {

// A sequence's first byte: the continuation bytes it announces, its payload bits and the
// smallest code point its length may carry. C0, C1 and F5-FF never start one.
bool StartSequence(uint8_t byte, Utf8InState& state)
{
    if (byte >= 0xC2 && byte <= 0xDF) {
        state = {1, uint32_t(byte & 0x1F), 0x80};
        return true;
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        state = {2, uint32_t(byte & 0x0F), 0x800};
        return true;
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        state = {3, uint32_t(byte & 0x07), 0x10000};
        return true;
    }
    return false;
}

// The CP437 form of a whole code point; "?" for an overlong form, a surrogate or a code
// point past Unicode, which no valid UTF-8 holds.
Utf8InStep Cp437For(const Utf8InState& done)
{
    Utf8InStep step{{}, 1, {Unknown, 0, 0}};
    const uint32_t code = done.Value;
    if (code < done.Min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        step.Broken = true;
        step.Fit = Cp437Fit::None;
        return step;
    }
    const Cp437Form form = Cp437FormOf(char32_t(code));
    step.Count = form.Count;
    std::copy(form.Bytes, form.Bytes + MaxCp437Form, step.Bytes);
    step.Fit = form.Fit;
    return step;
}

Utf8InStep FreshByte(uint8_t byte)
{
    Utf8InStep step{{}, 0, {0, 0, 0}};
    if (byte < 0x80) {
        step.Count = 1;
        step.Bytes[0] = byte;
        return step;
    }
    if (StartSequence(byte, step.Next))
        return step;
    step.Count = 1;
    step.Bytes[0] = Unknown;   // a stray continuation byte, or one that starts nothing
    step.Broken = true;
    step.Fit = Cp437Fit::None;
    return step;
}

}   // namespace

Utf8InStep Utf8InTransition(Utf8InState state, uint8_t byte)
{
    if (state.Need == 0)
        return FreshByte(byte);
    if ((byte & 0xC0) != 0x80) {
        // The sequence broke off: one "?" for it, and this byte starts over.
        Utf8InStep step = FreshByte(byte);
        step.Bytes[1] = step.Bytes[0];
        step.Bytes[0] = Unknown;
        step.Count = uint8_t(step.Count + 1);
        step.Broken = true;
        step.Fit = Cp437Fit::None;
        return step;
    }
    Utf8InState next = state;
    next.Value = (next.Value << 6) | uint32_t(byte & 0x3F);
    next.Need = uint8_t(next.Need - 1);
    if (next.Need > 0)
        return {next, 0, {0, 0, 0}};
    return Cp437For(next);
}

Utf8Codec::Utf8Codec(Utf8Mode mode)
    : Mode(mode), Found(mode == Utf8Mode::Auto ? Utf8Finding::Watching : Utf8Finding::Cp437)
{
}

bool Utf8Codec::Translating() const
{
    return Mode == Utf8Mode::On || Finding() == Utf8Finding::Utf8;
}

void Utf8Codec::Encode(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out)
{
    // The finding changes on the reader's side, at a moment of its own: taking it once
    // for the whole piece is as right as taking it for every byte.
    bool translating = Translating();
    out.reserve(out.size() + (translating ? 3 * count : count));
    for (size_t i = 0; i < count; ++i) {
        Utf8OutStep step = Utf8OutTransition(Out, bytes[i]);
        Out = step.Next;
        if (translating)
            AppendLineUtf8(out, bytes[i]);
        else
            out.push_back(bytes[i]);
        if (step.Event == Utf8OutEvent::ClearedScreen && translating)
            out.insert(out.end(), HomeCursor, HomeCursor + sizeof HomeCursor - 1);
        if (step.Event == Utf8OutEvent::AskedCursor && Finding() == Utf8Finding::Watching) {
            // Right behind the door's own query, so the terminal answers the door first.
            out.insert(out.end(), Utf8Probe, Utf8Probe + sizeof Utf8Probe - 1);
            Found.store(Utf8Finding::Probing, std::memory_order_release);
            translating = false;
        }
    }
}

void Utf8Codec::DecodeTranslating(uint8_t byte, std::vector<uint8_t>& out)
{
    Utf8InStep step = Utf8InTransition(In, byte);
    In = step.Next;
    out.insert(out.end(), step.Bytes, step.Bytes + step.Count);
}

void Utf8Codec::Decode(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out)
{
    out.reserve(out.size() + count + 1);
    size_t i = 0;
    while (i < count) {
        // While probing, each byte may end the search; after it, the finding holds.
        if (Finding() == Utf8Finding::Probing) {
            WatchForReport(bytes[i++], out);
            continue;
        }
        if (!Translating()) {
            out.insert(out.end(), bytes + i, bytes + count);
            return;
        }
        for (; i < count; ++i) {
            if (bytes[i] < 0x80 && In.Need == 0)
                out.push_back(bytes[i]);
            else
                DecodeTranslating(bytes[i], out);
        }
    }
}

// Reads the caller's input for cursor reports while the probe is out. The first report
// answers the door's own query and goes on to it; the second answers the probe and is
// taken out. Anything else after the door's report means no answer is coming.
void Utf8Codec::WatchForReport(uint8_t byte, std::vector<uint8_t>& out)
{
    // Until the door's own report has come, nothing is held back: that report goes on to
    // the door as it is, and a terminal that answers no query at all (no ANSI) must not
    // have its lone ESC key held until it types again.
    if (ReportsSeen == 0) {
        out.push_back(byte);
        NoteFirstReport(byte);
        return;
    }
    if (HeldCount == 0) {
        if (byte == Esc) {
            Held[HeldCount++] = byte;
            return;
        }
        out.push_back(byte);
        if (ReportsSeen > 0)
            Found.store(Utf8Finding::Cp437, std::memory_order_release);
        return;
    }
    bool isDigit = byte >= '0' && byte <= '9';
    if (HeldCount == 1 ? byte == '[' : ((isDigit || byte == ';') && HeldCount < CprMaxBytes - 1)) {
        Held[HeldCount++] = byte;
        return;
    }
    if (HeldCount >= 2 && byte == 'R') {
        Held[HeldCount++] = byte;
        EndReport(true, out);
        return;
    }
    EndReport(false, out);
    if (Finding() == Utf8Finding::Probing)
        WatchForReport(byte, out);
    else
        Decode(&byte, 1, out);
}

// The same reading of a report as WatchForReport's, counting its bytes without holding
// them; the report's end counts it as the door's.
void Utf8Codec::NoteFirstReport(uint8_t byte)
{
    bool isDigit = byte >= '0' && byte <= '9';
    if (HeldCount == 0) {
        HeldCount = byte == Esc ? 1 : 0;
        return;
    }
    if (HeldCount == 1 ? byte == '[' : ((isDigit || byte == ';') && HeldCount < CprMaxBytes - 1)) {
        ++HeldCount;
        return;
    }
    if (HeldCount >= 2 && byte == 'R') {
        HeldCount = 0;
        ReportsSeen = 1;
        return;
    }
    HeldCount = byte == Esc ? 1 : 0;
}

void Utf8Codec::EndReport(bool isReport, std::vector<uint8_t>& out)
{
    size_t held = HeldCount;
    HeldCount = 0;
    if (!isReport || ReportsSeen == 0) {
        out.insert(out.end(), Held, Held + held);
        if (isReport)
            ReportsSeen = 1;
        else if (ReportsSeen > 0)
            Found.store(Utf8Finding::Cp437, std::memory_order_release);
        return;
    }
    // ESC [ row ; column R: the column is the number after the semicolon.
    int column = 0;
    bool afterSemicolon = false;
    for (size_t i = 2; i + 1 < held; ++i) {
        if (Held[i] == ';') {
            afterSemicolon = true;
            column = 0;
        } else if (afterSemicolon) {
            column = column * 10 + (Held[i] - '0');
        }
    }
    Found.store(column == Utf8ProbeColumn ? Utf8Finding::Utf8 : Utf8Finding::Cp437,
                std::memory_order_release);
}
