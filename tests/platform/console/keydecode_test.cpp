// Host key sequences to PC keys.
#include <gtest/gtest.h>
#include <string>
#include "platform/console/keydecode.h"

namespace {

// Builds the two-byte form of an extended key: a NUL followed by the scan code, so Ext(0x48) is
// the bytes 00 48. The NUL comes from the count-and-character constructor because a string made
// from the literal "\0" would stop at the NUL and be empty.
std::string Ext(uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// Both strings are std::string, not char pointers, so that a NUL inside them keeps its place and
// counts in the comparison. Pc is the whole output once the Host bytes are in and the final
// timeout has passed.
struct KeyCase {
    const char* Name;
    std::string Host;
    std::string Pc;
};

// Two tests walk this table, so a new row is checked both in one piece and at every split. Rows
// with a trailing x show where swallowing stops: the x must come out as a key. A hex escape takes
// in every hex digit behind it, so a host sequence whose ESC is followed directly by a letter from
// A to F needs its literal split in two.
const KeyCase KeyCases[] = {
    {"plain letter", "a", "a"},
    {"Enter", "\r", "\r"},
    {"DEL is backspace", "\x7f", "\b"},
    {"BS stays backspace", "\b", "\b"},
    {"NUL is Ctrl-@", std::string(1, '\0'), Ext(0x03)},
    {"8-bit bytes pass through", "\xc3\xa9", "\xc3\xa9"},
    {"xterm F1", "\x1bOP", Ext(0x3B)},
    {"xterm F2", "\x1bOQ", Ext(0x3C)},
    {"xterm F3", "\x1bOR", Ext(0x3D)},
    {"xterm F4", "\x1bOS", Ext(0x3E)},
    {"VT220 F1", "\x1b[11~", Ext(0x3B)},
    {"VT220 F2", "\x1b[12~", Ext(0x3C)},
    {"VT220 F3", "\x1b[13~", Ext(0x3D)},
    {"VT220 F4", "\x1b[14~", Ext(0x3E)},
    {"F5", "\x1b[15~", Ext(0x3F)},
    {"F6", "\x1b[17~", Ext(0x40)},
    {"F7", "\x1b[18~", Ext(0x41)},
    {"F8", "\x1b[19~", Ext(0x42)},
    {"F9", "\x1b[20~", Ext(0x43)},
    {"F10", "\x1b[21~", Ext(0x44)},
    {"Linux F1", "\x1b[[A", Ext(0x3B)},
    {"Linux F2", "\x1b[[B", Ext(0x3C)},
    {"Linux F3", "\x1b[[C", Ext(0x3D)},
    {"Linux F4", "\x1b[[D", Ext(0x3E)},
    {"Linux F5", "\x1b[[E", Ext(0x3F)},
    {"Up", "\x1b[A", Ext(0x48)},
    {"Down", "\x1b[B", Ext(0x50)},
    {"Right", "\x1b[C", Ext(0x4D)},
    {"Left", "\x1b[D", Ext(0x4B)},
    {"application Up", "\x1bOA", Ext(0x48)},
    {"application Down", "\x1bOB", Ext(0x50)},
    {"application Right", "\x1bOC", Ext(0x4D)},
    {"application Left", "\x1bOD", Ext(0x4B)},
    {"Home CSI H", "\x1b[H", Ext(0x47)},
    {"Home 1~", "\x1b[1~", Ext(0x47)},
    {"Home 7~", "\x1b[7~", Ext(0x47)},
    {"Home SS3 H", "\x1bOH", Ext(0x47)},
    {"End CSI F", "\x1b[F", Ext(0x4F)},
    {"End 4~", "\x1b[4~", Ext(0x4F)},
    {"End 8~", "\x1b[8~", Ext(0x4F)},
    {"End SS3 F", "\x1bOF", Ext(0x4F)},
    {"PgUp", "\x1b[5~", Ext(0x49)},
    {"PgDn", "\x1b[6~", Ext(0x51)},
    {"Ins", "\x1b[2~", Ext(0x52)},
    {"Del", "\x1b[3~", Ext(0x53)},
    {"xterm modifiers are dropped", "\x1b[1;5A", Ext(0x48)},
    {"modified tilde key", "\x1b[3;2~", Ext(0x53)},
    {"modified SS3 key", "\x1bO2P", Ext(0x3B)},
    {"lone ESC at the timeout", "\x1b", "\x1b"},
    {"ESC then a letter", "\x1bx", "\x1bx"},
    {"ESC ESC then a key", "\x1b\x1b[A", "\x1b" + Ext(0x48)},
    {"keys around a sequence", "a\x1b[Bb", "a" + Ext(0x50) + "b"},
    {"two sequences back to back", "\x1b[5~\x1b[6~", Ext(0x49) + Ext(0x51)},
    {"unknown tilde code is swallowed", "\x1b[99~x", "x"},
    {"unknown CSI final is swallowed", "\x1b[Zx", "x"},
    {"unknown SS3 final is swallowed", "\x1bOzx", "x"},
    {"unknown Linux form is swallowed", "\x1b[[Zx", "x"},
    {"terminal reports are swallowed", "\x1b[?1;2cx", "x"},
    {"cursor position report is swallowed", "\x1b[12;40Rx", "x"},
    {"over-long sequence is swallowed to its end", "\x1b[" + std::string(100, '1') + "~x", "x"},
    {"sequence cut by a control byte", "\x1b[1\r", "\r"},
    {"sequence cut by ESC starts anew", "\x1b[1\x1b[A", Ext(0x48)},
    {"unfinished sequence at the timeout is dropped", "\x1b[1", ""},
    {"unfinished SS3 at the timeout is dropped", "\x1bO", ""},
};

TEST(KeyDecoding, HostSequencesBecomePcKeys)
{
    // The end of the string has to count as a timeout here, or the lone ESC row would give nothing
    // instead of the ESC key.
    for (const KeyCase& c : KeyCases)
        EXPECT_EQ(DecodeHostKeys(c.Host), c.Pc) << c.Name;
}

// The terminal's bytes may arrive in any pieces; a pause shorter than the ESC timeout
// inside a sequence must not change what it means.
TEST(KeyDecoding, SplitAtEveryOffsetGivesTheSameKeys)
{
    for (const KeyCase& c : KeyCases) {
        // Both ends are included, so the first piece may be empty or the whole sequence. No
        // Timeout is called at the split, because a pause shorter than the limit never reaches the
        // decoder.
        for (size_t split = 0; split <= c.Host.size(); ++split) {
            // A new decoder for each split keeps a half-read sequence from leaking into the next
            // round.
            KeyDecoder decoder;
            std::string keys;
            for (size_t i = 0; i < split; ++i)
                decoder.Feed(static_cast<uint8_t>(c.Host[i]), keys);
            std::string firstPart = keys;
            for (size_t i = split; i < c.Host.size(); ++i)
                decoder.Feed(static_cast<uint8_t>(c.Host[i]), keys);
            decoder.Timeout(keys);
            EXPECT_EQ(keys, c.Pc) << c.Name << " split at " << split;
            // Keys handed out before the pause must still be the start of the final output. For
            // PgUp then PgDn split at 4, the first sequence is complete, so its two bytes may
            // already be out and must stay.
            EXPECT_EQ(keys.compare(0, firstPart.size(), firstPart), 0)
                << c.Name << ": keys taken back";
        }
    }
}

TEST(KeyDecoding, TimeoutOnlyMattersInsideASequence)
{
    KeyDecoder decoder;
    std::string keys;
    EXPECT_FALSE(decoder.WantsTimeout());
    decoder.Feed('a', keys);
    // A plain key leaves nothing pending, so the Timeout call that follows must add no byte.
    EXPECT_FALSE(decoder.WantsTimeout());
    decoder.Timeout(keys);
    EXPECT_EQ(keys, "a");
    decoder.Feed(0x1b, keys);
    EXPECT_TRUE(decoder.WantsTimeout());
    EXPECT_EQ(keys, "a");   // the ESC waits for the rest
    decoder.Timeout(keys);
    EXPECT_EQ(keys, "a\x1b");
    EXPECT_FALSE(decoder.WantsTimeout());
    // After the timeout, '[' 'A' are plain keys: the ESC was already the ESC key.
    decoder.Feed('[', keys);
    // Had the ESC still been pending, these two bytes would have completed the Up sequence and
    // given 00 48.
    decoder.Feed('A', keys);
    EXPECT_EQ(keys, "a\x1b[A");
}

}   // namespace
