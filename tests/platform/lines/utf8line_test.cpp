// The UTF-8 line codec: its transitions as tables, split writes, the auto mode's probe
// and its answers, and the codec on a real line beside telnet.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "platform/lines/hostline.h"
#include "platform/lines/telnet.h"
#include "platform/lines/utf8line.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string S(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The codec is the caller's and keeps its state between calls, which is what lets the tests feed
// it one byte at a time.
std::string Encode(Utf8Codec& codec, const std::string& text)
{
    Bytes out;
    codec.Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
    return S(out);
}

std::string Decode(Utf8Codec& codec, const std::string& text)
{
    Bytes out;
    codec.Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
    return S(out);
}

// Checks single steps of the state machine that watches the door's output. It follows only ESC [ 2
// J and ESC [ 6 n; anything else falls back to Data, except that an ESC starts a new sequence
// wherever the rows try it.
TEST(Utf8OutTransition, WatchesForTheClearAndTheCursorQuery)
{
    using St = Utf8OutState;
    using Ev = Utf8OutEvent;
    struct Row {
        const char* what;
        St from;
        uint8_t byte;
        St to;
        Ev event;
    } rows[] = {
        {"text stays text", St::Data, 'A', St::Data, Ev::None},
        {"ESC starts a sequence", St::Data, 0x1B, St::Esc, Ev::None},
        {"ESC [ is a CSI", St::Esc, '[', St::Csi, Ev::None},
        {"ESC and another letter is done", St::Esc, 'c', St::Data, Ev::None},
        {"ESC ESC starts again", St::Esc, 0x1B, St::Esc, Ev::None},
        {"CSI 2", St::Csi, '2', St::Csi2, Ev::None},
        {"CSI 6", St::Csi, '6', St::Csi6, Ev::None},
        {"CSI 1 is nothing watched", St::Csi, '1', St::Data, Ev::None},
        {"CSI 2 J clears the screen", St::Csi2, 'J', St::Data, Ev::ClearedScreen},
        {"CSI 2 K is a line", St::Csi2, 'K', St::Data, Ev::None},
        {"CSI 2 ; is a cursor move", St::Csi2, ';', St::Data, Ev::None},
        {"CSI 6 n asks for the cursor", St::Csi6, 'n', St::Data, Ev::AskedCursor},
        {"CSI 6 m is a colour", St::Csi6, 'm', St::Data, Ev::None},
        {"an ESC cancels CSI 2 midway", St::Csi2, 0x1B, St::Esc, Ev::None},
        {"an ESC cancels CSI 6 midway", St::Csi6, 0x1B, St::Esc, Ev::None},
        {"a glyph cancels a CSI", St::Csi, 0xC4, St::Data, Ev::None},
    };
    for (const Row& r : rows) {
        Utf8OutStep step = Utf8OutTransition(r.from, r.byte);
        EXPECT_EQ(step.Next, r.to) << r.what;
        EXPECT_EQ(step.Event, r.event) << r.what;
    }
}

TEST(Utf8Codec, WhatTheDoorSendsBecomesUtf8)
{
    // The expected bytes are the UTF-8 of each CP437 glyph: C9 is the corner U+2554, so E2 95 94,
    // and FF is the no-break space U+00A0, so C2 A0. A whole-screen clear gets ESC [ H added after
    // its J; the near misses below it check that no other sequence does.
    struct Row {
        const char* what;
        std::string in;
        std::string out;
    } rows[] = {
        {"ASCII as it is", "Hello, caller", "Hello, caller"},
        {"controls stay controls", "\r\n\a\b\x1b[0m\x16\x08\x02\x02",
         "\r\n\a\b\x1b[0m\x16\x08\x02\x02"},
        {"DEL stays a control", "\x7f", "\x7f"},
        {"NUL is a blank, as a PC shows it", std::string("a\0b", 3), "a b"},
        {"box drawing", "\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
        {"accented letters", "\x82\x8A", "\xC3\xA9\xC3\xA8"},
        {"block and no-break space", "\xDB\xFF", "\xE2\x96\x88\xC2\xA0"},
        {"a clear homes the cursor", "\x1b[2J", "\x1b[2J\x1b[H"},
        {"a clear with text around it", "a\x1b[2Jb", "a\x1b[2J\x1b[Hb"},
        {"a clear of the line does not", "\x1b[2K", "\x1b[2K"},
        {"a move to row 2 does not", "\x1b[2;5H", "\x1b[2;5H"},
        {"a clear from the cursor does not", "\x1b[J", "\x1b[J"},
    };
    for (const Row& r : rows) {
        Utf8Codec whole(Utf8Mode::On);
        EXPECT_EQ(Encode(whole, r.in), r.out) << r.what;
        // A second codec takes the same text a byte at a time. The pieces must join to the same
        // output, so a sequence may not depend on arriving in one call.
        Utf8Codec split(Utf8Mode::On);
        std::string pieces;
        for (char c : r.in)
            pieces += Encode(split, std::string(1, c));
        EXPECT_EQ(pieces, r.out) << r.what << ", a byte at a time";
    }
}

TEST(Utf8Codec, WhatTheCallerTypesBecomesCp437ANearFormOrAQuestionMark)
{
    // Take C3 A9: its bits give U+00E9, which is 82 in CP437. A bad sequence costs one question
    // mark for each piece that is refused: C0 can start nothing, so C0 AF gives two, while E0 80
    // AF is read to its end and gives one. The byte that breaks a sequence is not lost but read
    // afresh, so an arrow key after a cut-off character still arrives whole.
    struct Row {
        const char* what;
        std::string in;
        std::string out;
    } rows[] = {
        {"ASCII as it is", "q\r", "q\r"},
        {"an arrow key's sequence", "\x1b[A", "\x1b[A"},
        {"e acute", "\xC3\xA9", "\x82"},
        {"a box line", "\xE2\x94\x80", "\xC4"},
        {"no-break space: a space (0xFF is telnet's command byte)", "\xC2\xA0", " "},
        {"a curly quote: the near form", "\xE2\x80\x9C", "\""},
        {"the euro sign: three bytes for three", "\xE2\x82\xAC", "EUR"},
        {"the copyright sign: three bytes for two", "\xC2\xA9", "(c)"},
        {"a combining mark shows nothing", "e\xCC\x81", "e"},
        {"a letter no table names", "\xD0\x96", "?"},
        {"a four-byte character", "\xF0\x9F\x98\x80", "?"},
        {"a smiley's glyph is no control", "\xE2\x98\xBA", "?"},
        {"an overlong slash", "\xC0\xAF", "??"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "?"},
        {"a surrogate", "\xED\xA0\x80", "?"},
        {"past Unicode", "\xF4\x90\x80\x80", "?"},
        {"a stray continuation byte", "\x80", "?"},
        {"a byte that starts nothing", "\xFF", "?"},
        {"a sequence broken by a letter",
         "\xC3"
         "A",
         "?A"},
        {"a sequence broken by ESC", "\xE2\x94\x1b[B", "?\x1b[B"},
        {"a sequence broken by another", "\xC3\xC3\xA9", "?\x82"},
    };
    for (const Row& r : rows) {
        Utf8Codec whole(Utf8Mode::On);
        EXPECT_EQ(Decode(whole, r.in), r.out) << r.what;
        // Here an unfinished character has to be held over to the next call, and nothing may still
        // be held when the input ends.
        Utf8Codec split(Utf8Mode::On);
        std::string pieces;
        for (char c : r.in)
            pieces += Decode(split, std::string(1, c));
        EXPECT_EQ(pieces, r.out) << r.what << ", a byte at a time";
    }
}

// The greeting's query as the door sends it, then the answers of a terminal.
const std::string Query = "\r\n\r\n\x16\x08\x02\x02\x1b[6n\x1b[!\r";

// Follows an auto codec from Watching to Probing on the output side alone; no answer has arrived,
// so text still goes out untranslated.
TEST(Utf8Codec, AutoProbesRightAfterTheDoorsQuery)
{
    Utf8Codec codec(Utf8Mode::Auto);
    EXPECT_TRUE(codec.Enabled());
    EXPECT_EQ(Encode(codec, "Lectern V1.0\r\n\x1b[2J"), "Lectern V1.0\r\n\x1b[2J")
        << "nothing is translated before the terminal is known";
    EXPECT_EQ(codec.Finding(), Utf8Finding::Watching);
    // The probe goes directly after the door's own cursor query and before the ESC [ ! that
    // follows. A terminal answering in order then sends the door's report first, the probe's
    // second and any RIP answer last, which is the order the decoding side relies on.
    EXPECT_EQ(Encode(codec, Query),
              "\r\n\r\n\x16\x08\x02\x02\x1b[6n" + std::string(Utf8Probe) + "\x1b[!\r");
    EXPECT_EQ(codec.Finding(), Utf8Finding::Probing);
    // A second cursor query while probing goes out unchanged. Another probe would bring one more
    // report than the codec expects.
    EXPECT_EQ(Encode(codec, "\x1b[6n"), "\x1b[6n") << "one probe only";
}

TEST(Utf8Codec, AutoDecidesOnTheProbesAnswer)
{
    // The first cursor report belongs to the door and passes; the second belongs to the probe and
    // is taken out. In these rows its column decides: 2 means UTF-8 and 3 means CP437. If
    // something else follows the first report, the finding falls back to CP437 and any bytes held
    // back are passed on. A lone ESC passes at once, yet a report completed in the next piece
    // still counts as the first.
    struct Row {
        const char* what;
        std::vector<std::string> answers;   // as they arrive, in pieces
        std::string passed;                 // what reaches the door
        Utf8Finding finding;
    } rows[] = {
        {"a UTF-8 terminal", {"\x1b[2;2R\x1b[5;2R"}, "\x1b[2;2R", Utf8Finding::Utf8},
        {"a CP437 terminal", {"\x1b[5;1R\x1b[5;3R"}, "\x1b[5;1R", Utf8Finding::Cp437},
        {"answers split anywhere",
         {"\x1b[", "24;1", "R\x1b", "[24", ";2R"},
         "\x1b[24;1R",
         Utf8Finding::Utf8},
        {"a RIP answer after the probe's",
         {"\x1b[2;2R\x1b[5;2RRIPSCRIP015400"},
         "\x1b[2;2RRIPSCRIP015400",
         Utf8Finding::Utf8},
        {"keys before any answer pass", {"q\x1b[A"}, "q\x1b[A", Utf8Finding::Probing},
        {"a lone ESC before any answer passes at once", {"\x1b"}, "\x1b", Utf8Finding::Probing},
        {"the door's report split after its ESC, then the probe's",
         {"\x1b", "[24;1R", "\x1b[24;2R"},
         "\x1b[24;1R",
         Utf8Finding::Utf8},
        {"no second answer: text after the first",
         {"\x1b[3;1Rx"},
         "\x1b[3;1Rx",
         Utf8Finding::Cp437},
        {"no second answer: another sequence",
         {"\x1b[3;1R\x1b[B"},
         "\x1b[3;1R\x1b[B",
         Utf8Finding::Cp437},
        {"a report too long to be one",
         {"\x1b[1;1R\x1b[123456789;2R"},
         "\x1b[1;1R\x1b[123456789;2R",
         Utf8Finding::Cp437},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Utf8Codec codec(Utf8Mode::Auto);
        // Sending the query puts the codec into Probing; without this step it would not be
        // expecting an answer. The output is checked in the test above.
        Encode(codec, Query);
        std::string passed;
        for (const std::string& piece : r.answers)
            passed += Decode(codec, piece);
        EXPECT_EQ(passed, r.passed);
        EXPECT_EQ(codec.Finding(), r.finding);
    }
}

TEST(Utf8Codec, AfterTheFindingBothWaysFollowIt)
{
    Utf8Codec utf8(Utf8Mode::Auto);
    Encode(utf8, Query);
    // Both reports come in one call, and the finding holds from then on. The first column is 2
    // here as well as below, so only the second report tells the two codecs apart.
    Decode(utf8, "\x1b[2;2R\x1b[2;2R");
    EXPECT_EQ(Encode(utf8, "\xC4\x1b[2J"), "\xE2\x94\x80\x1b[2J\x1b[H");
    EXPECT_EQ(Decode(utf8, "\xC3\xA9"), "\x82");

    Utf8Codec cp437(Utf8Mode::Auto);
    Encode(cp437, Query);
    Decode(cp437, "\x1b[2;2R\x1b[2;3R");
    // With CP437 found, bytes pass unchanged both ways: the box line stays C4, and the clear gets
    // no cursor home.
    EXPECT_EQ(Encode(cp437, "\xC4\x1b[2J"), "\xC4\x1b[2J");
    EXPECT_EQ(Decode(cp437, "\x82"), "\x82");

    Utf8Codec off(Utf8Mode::Off);
    EXPECT_FALSE(off.Enabled());
}

TEST(EndpointOptions, TheUtf8OptionsAndTheirFaults)
{
    // Options may come in either order but not twice, and utf8 and utf8=auto count as the same
    // option. Names must match exactly, case included. In the refused rows the telnet and utf8
    // columns are only fillers, as the loop checks just the error.
    struct Row {
        const char* endpoint;
        bool ok;
        bool telnet;
        Utf8Mode utf8;
        const char* error;
    } rows[] = {
        {"fd:3", true, false, Utf8Mode::Off, ""},
        {"fd:3,utf8", true, false, Utf8Mode::On, ""},
        {"fd:3,utf8=auto", true, false, Utf8Mode::Auto, ""},
        {"fd:3,telnet,utf8", true, true, Utf8Mode::On, ""},
        {"fd:3,utf8=auto,telnet", true, true, Utf8Mode::Auto, ""},
        {"fd:3,utf8=on", false, false, Utf8Mode::Off, "unknown option \"utf8=on\""},
        {"fd:3,UTF8", false, false, Utf8Mode::Off, "unknown option \"UTF8\""},
        {"fd:3,utf8,utf8=auto", false, false, Utf8Mode::Off, "\"utf8=auto\" given twice"},
        {"fd:3,telnet,telnet", false, false, Utf8Mode::Off, "\"telnet\" given twice"},
        {",utf8", false, false, Utf8Mode::Off, "empty"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.endpoint);
        std::string_view kind;
        EndpointOptions options;
        std::string error;
        EXPECT_EQ(ParseEndpoint(r.endpoint, kind, options, error), r.ok);
        if (!r.ok) {
            EXPECT_NE(error.find(r.error), std::string::npos) << error;
            continue;
        }
        // A fixed value is enough because every accepted row uses fd:3; a row with another
        // endpoint needs its own column.
        EXPECT_EQ(kind, "fd:3");
        EXPECT_EQ(options.Telnet, r.telnet);
        EXPECT_EQ(options.Utf8, r.utf8);
    }
    // A bad option is a fault of the setting, found when it is read, not a missing port.
    SerialSetting out[4];
    // The setting is refused by its text alone, so descriptor 3 need not be open.
    size_t count = 0;
    std::string error;
    EXPECT_FALSE(ParseSerialSetting("3F8:4=fd:3,utf-8", out, 4, count, error));
    EXPECT_NE(error.find("unknown option \"utf-8\""), std::string::npos) << error;
}

// Gathers what a line delivers so that the test can wait for it. Received and WaitFor both take
// the mutex, so delivery may come from another thread.
class CollectingSink : public LineSink {
  public:
    size_t ReceiveRoom() override { return 4096; }
    void Received(const uint8_t* bytes, size_t count) override
    {
        std::lock_guard lock(Mutex);
        Got.append(reinterpret_cast<const char*>(bytes), count);
    }
    void ModemLinesChanged(ModemLines) override {}
    void TransmitRoom() override {}
    // Waits until the whole of Got equals the text, not just until it appears in it. One byte too
    // many therefore fails, but only after the full 30 seconds.
    bool WaitFor(const std::string& text)
    {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < giveUp) {
            {
                // The lock ends with this inner block, before the sleep, so that Received can add
                // bytes between two looks.
                std::lock_guard lock(Mutex);
                if (Got == text)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::mutex Mutex;
    std::string Got;
};

// Reads until at least the wanted number of bytes is in. It may return more, as one read takes
// whatever is there, or fewer if the other end closes or 30 seconds pass, so callers must compare
// the text itself.
std::string ReadAtLeast(int fd, size_t wanted)
{
    std::string got;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.size() < wanted && std::chrono::steady_clock::now() < giveUp) {
        pollfd p{fd, POLLIN, 0};
        // The short wait brings the loop back to its time limit even when nothing arrives.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
    }
    return got;
}

// Checks the order of the two codecs on a real descriptor. Going out, text becomes UTF-8 before
// telnet doubles any 0xFF; coming in, telnet's bytes are removed before the UTF-8 is read.
TEST(Utf8Line, BesideTelnetOnASocket)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::string error;
    auto line = OpenHostLine("fd:" + std::to_string(fds[0]) + ",telnet,utf8", error);
    ASSERT_NE(line, nullptr) << error;
    CollectingSink sink;
    ASSERT_TRUE(line->Start(&sink));

    // Three box glyphs, a clear and the no-break space: this touches translation, the added cursor
    // home and the one byte that telnet would otherwise double.
    const std::string door = "\xC9\xCD\xBB\x1b[2J\xFF";
    line->Send(reinterpret_cast<const uint8_t*>(door.data()), door.size());
    Bytes greeting;
    TelnetGreeting(greeting);
    // The no-break space is C2 A0 in UTF-8: no 0xFF left for telnet to double.
    const std::string expected =
        S(greeting) + "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\x1b[2J\x1b[H\xC2\xA0";
    // The telnet greeting must come before the door's first byte.
    EXPECT_EQ(ReadAtLeast(fds[1], expected.size()), expected);

    // Telnet's own bytes come out first, then the UTF-8 is read, split over two writes.
    const std::string first = "\xFF\xFB\x01\xC3";
    // The explicit length keeps the NUL and the q, which a plain C string would cut off. A9
    // completes the e acute, giving 82; CR NUL becomes CR; q passes as it is.
    const std::string second("\xA9\r\0q", 4);
    ASSERT_EQ(write(fds[1], first.data(), first.size()), ssize_t(first.size()));
    ASSERT_EQ(write(fds[1], second.data(), 4), 4);
    EXPECT_TRUE(sink.WaitFor("\x82\rq")) << sink.Got;
    // The sink is declared after the line and so is destroyed before it. The line has to be
    // stopped while the sink still exists.
    line->Stop();
    close(fds[1]);
}

}   // namespace
