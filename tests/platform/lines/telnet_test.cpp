// The telnet codec: its transitions, whole inputs, and every input split at every offset.
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "platform/lines/telnet.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240,
                  NOP = 241, GA = 249;

// Runs one decoder over the input, ending a piece at each cut, so state left by one piece must
// carry into the next. Cuts must ascend and stay within the input; equal cuts give an empty piece.
Bytes DecodeInPieces(const Bytes& input, const std::vector<size_t>& cuts)
{
    TelnetDecoder decoder;
    Bytes out;
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    // The end of the input closes the last piece, so an empty list of cuts decodes everything in
    // one call.
    ends.push_back(input.size());
    for (size_t end : ends) {
        // This limits what one piece may decode to, not its length. The longest stream below is 79
        // bytes in one piece but gives only 34, so longer cases need a larger buffer.
        uint8_t buffer[64];
        size_t n = decoder.Decode(input.data() + start, end - start, buffer);
        EXPECT_LE(n, end - start);
        out.insert(out.end(), buffer, buffer + n);
        start = end;
    }
    return out;
}

struct TransitionCase {
    TelnetState From;
    uint8_t Byte;
    TelnetState To;
    int Emitted;   // -1: nothing
};

TEST(TelnetTransitions, Table)
{
    using S = TelnetState;
    // A CR is emitted at once and Cr only remembers to drop one NUL or LF after it. Option takes
    // whatever byte comes next, even IAC, as the option's number. In Sub a bare SE is data; only
    // IAC SE ends it, and IAC IAC stays inside.
    const TransitionCase cases[] = {
        {S::Data, 'a', S::Data, 'a'},   {S::Data, 0, S::Data, 0},
        {S::Data, IAC, S::Iac, -1},     {S::Data, '\r', S::Cr, '\r'},
        {S::Data, '\n', S::Data, '\n'}, {S::Cr, 0, S::Data, -1},
        {S::Cr, '\n', S::Data, -1},     {S::Cr, '\r', S::Cr, '\r'},
        {S::Cr, 'x', S::Data, 'x'},     {S::Cr, IAC, S::Iac, -1},
        {S::Iac, IAC, S::Data, 0xFF},   {S::Iac, WILL, S::Option, -1},
        {S::Iac, WONT, S::Option, -1},  {S::Iac, DO, S::Option, -1},
        {S::Iac, DONT, S::Option, -1},  {S::Iac, SB, S::Sub, -1},
        {S::Iac, NOP, S::Data, -1},     {S::Iac, GA, S::Data, -1},
        {S::Iac, SE, S::Data, -1},      {S::Iac, 'a', S::Data, -1},
        {S::Option, IAC, S::Data, -1},  {S::Option, 1, S::Data, -1},
        {S::Sub, 'x', S::Sub, -1},      {S::Sub, SE, S::Sub, -1},
        {S::Sub, IAC, S::SubIac, -1},   {S::SubIac, SE, S::Data, -1},
        {S::SubIac, IAC, S::Sub, -1},   {S::SubIac, 'x', S::Sub, -1},
    };
    for (const auto& c : cases) {
        TelnetStep step = TelnetTransition(c.From, c.Byte);
        SCOPED_TRACE("state " + std::to_string(int(c.From)) + " byte " + std::to_string(c.Byte));
        EXPECT_EQ(step.Next, c.To);
        EXPECT_EQ(step.Emit, c.Emitted >= 0);
        // Byte is compared only when something is emitted, since -1 stands for no byte at all.
        if (c.Emitted >= 0) {
            EXPECT_EQ(step.Byte, c.Emitted);
        }
    }
}

struct DecodeCase {
    const char* Name;
    Bytes In;
    Bytes Out;
};

const std::vector<DecodeCase>& DecodeCases()
{
    // Two rows are easy to misread. In IAC WONT IAC IAC DONT 24 the first IAC after WONT is the
    // option, and the next one starts DONT. In CR, IAC NOP, LF the command takes the state from Cr
    // through Iac to Data, so the LF is kept.
    static const std::vector<DecodeCase> cases = {
        {"plain text", {'h', 'i', 0, 0x80}, {'h', 'i', 0, 0x80}},
        {"IAC IAC is one 0xFF",
         {'a', IAC, IAC, 'b', IAC, IAC, IAC, IAC},
         {'a', 0xFF, 'b', 0xFF, 0xFF}},
        {"options are taken out",
         {IAC, WILL, 1, 'a', IAC, DO, 3, IAC, WONT, IAC, IAC, DONT, 24, 'b'},
         {'a', 'b'}},
        {"two-byte commands are taken out", {IAC, NOP, 'a', IAC, GA, IAC, 244, 'b'}, {'a', 'b'}},
        {"sub-negotiation is taken out", {'a', IAC, SB, 24, 0, 'V', 'T', IAC, SE, 'b'}, {'a', 'b'}},
        {"IAC IAC and SE inside sub-negotiation",
         {IAC, SB, 31, IAC, IAC, SE, 0, 80, IAC, SE, 'z'},
         {'z'}},
        {"CR NUL is CR", {'a', '\r', 0, 'b'}, {'a', '\r', 'b'}},
        {"CR LF is CR", {'a', '\r', '\n', 'b'}, {'a', '\r', 'b'}},
        {"CR CR LF", {'\r', '\r', '\n'}, {'\r', '\r'}},
        {"CR then data", {'\r', 'x', '\n'}, {'\r', 'x', '\n'}},
        {"a lone LF stays", {'\n', '\n'}, {'\n', '\n'}},
        {"CR IAC IAC", {'\r', IAC, IAC, '\n'}, {'\r', 0xFF, '\n'}},
        {"CR then a negotiation then LF", {'\r', IAC, NOP, '\n'}, {'\r', '\n'}},
        {"an unterminated sub-negotiation swallows the rest",
         {'a', IAC, SB, 1, 2, 3, 'x', 'y'},
         {'a'}},
        {"a sequence cut at the end", {'a', IAC, WILL}, {'a'}},
    };
    return cases;
}

TEST(TelnetDecode, WholeInputs)
{
    for (const auto& c : DecodeCases())
        EXPECT_EQ(DecodeInPieces(c.In, {}), c.Out) << c.Name;
}

TEST(TelnetDecode, EveryInputSplitAtEveryOffset)
{
    for (const auto& c : DecodeCases()) {
        // The cuts at 0 and at the full size make an empty piece, which must change nothing.
        for (size_t cut = 0; cut <= c.In.size(); ++cut)
            EXPECT_EQ(DecodeInPieces(c.In, {cut}), c.Out) << c.Name << ", cut at " << cut;
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < c.In.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(DecodeInPieces(c.In, everyByte), c.Out) << c.Name << ", byte by byte";
    }
}

TEST(TelnetDecode, EveryOffsetOfAllCasesInOneStream)
{
    Bytes all, expected;
    for (const auto& c : DecodeCases()) {
        // The streams are joined end to end, so a case may stay only if it leaves the decoder in
        // Data. These two are found by their names; renaming them would bring them back in.
        if (std::string(c.Name).find("unterminated") != std::string::npos ||
            std::string(c.Name).find("cut at the end") != std::string::npos)
            continue;   // they change the state for what follows
        all.insert(all.end(), c.In.begin(), c.In.end());
        expected.insert(expected.end(), c.Out.begin(), c.Out.end());
    }
    // The first cut visits every offset. The second moves on by 7 from there, which keeps the
    // number of decodes down and still gives middle pieces of many lengths, starting with an empty
    // one.
    for (size_t a = 0; a <= all.size(); ++a)
        for (size_t b = a; b <= all.size(); b += 7)
            ASSERT_EQ(DecodeInPieces(all, {a, b}), expected) << "cuts " << a << ", " << b;
}

TEST(TelnetEncode, DoublesEveryFF)
{
    const Bytes in = {'a', 0xFF, 0xFF, '\r', 0, 0xFF};
    Bytes out;
    TelnetEncode(in.data(), in.size(), out);
    // The encoder leaves CR and NUL as they are: six bytes with three 0xFF become nine.
    EXPECT_EQ(out, (Bytes{'a', 0xFF, 0xFF, 0xFF, 0xFF, '\r', 0, 0xFF, 0xFF}));
}

TEST(TelnetEncode, GreetingAsksForCharacterMode)
{
    Bytes out;
    TelnetGreeting(out);
    // Option 1 is echo and option 3 is suppress go-ahead: the line offers both and asks the client
    // for the second as well.
    EXPECT_EQ(out, (Bytes{IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 3}));
}

TEST(TelnetRoundTrip, RandomBytesWithRunsOfFF)
{
    // The fixed seed gives the same bytes and the same pieces on each run, so a failure can be
    // repeated.
    std::mt19937 random(12345);
    Bytes data;
    while (data.size() < 65536) {
        if (random() % 16 == 0)
            data.insert(data.end(), random() % 9 + 1, 0xFF);
        else
            data.push_back(uint8_t(random()));
    }
    // A client sends a bare CR as CR NUL; our decoder gives the data back exactly.
    Bytes wire;
    // The NUL after each CR is needed because the data may hold CR LF or CR NUL by chance. Without
    // it the decoder would drop the second byte; with it, CR LF travels as CR NUL LF and comes
    // back whole.
    for (uint8_t b : data) {
        wire.push_back(b);
        if (b == 0xFF)
            wire.push_back(0xFF);
        if (b == '\r')
            wire.push_back(0);
    }
    TelnetDecoder decoder;
    Bytes back;
    size_t pos = 0;
    while (pos < wire.size()) {
        // Pieces are 1 to 100 bytes, so the output fits the 128-byte buffer.
        size_t n = std::min<size_t>(wire.size() - pos, random() % 100 + 1);
        uint8_t buffer[128];
        size_t got = decoder.Decode(wire.data() + pos, n, buffer);
        back.insert(back.end(), buffer, buffer + got);
        pos += n;
    }
    EXPECT_EQ(back, data);
}

}   // namespace
