/*
 * Checks the session's console input and output: cursor positioning, line and key reading, and the
 * text search. Keys come either from the local keyboard through PushKeys or from the caller
 * through the receive queue, which needs a port opened first and closed at the end. Results are
 * read from SentBytes, LastKey, the local screen and RxCount, the number of caller bytes still
 * unread.
 */
#include <gtest/gtest.h>
#include <string>
#include "platform/console/console.h"
#include "platform/machine/cpu.h"
#include "reader/link/link.h"
#include "reader/session/console_io.h"
#include "reader/session/state.h"
#include "tests/reader/session_fixture.h"

namespace {

// The base set-up runs first so that these values stand afterwards. Ample time and a warning
// marked as given keep the clock from ending the session or adding bytes to SentBytes.
class ConsoleIo : public SessionTest {
  protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        MinuteWarningGiven = true;
        TimeLeftTicks = 100000;
    }
};

struct CursorCase {
    const char* Name;
    bool Avatar;
    uint8_t Row;
    uint8_t Column;
    std::string Sent;
};

class PositionCursorBytes : public ConsoleIo, public ::testing::WithParamInterface<CursorCase> {};

void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.Name; }

TEST_P(PositionCursorBytes, SentToTheCallerAndShownLocally)
{
    const CursorCase& c = GetParam();
    CallerHasAvatar = c.Avatar;
    PositionCursor(c.Row, c.Column);
    EXPECT_EQ(SentBytes, c.Sent);
    // The case with row 100 and column 255 lies off the 80 by 25 screen, so for it the local
    // cursor is not compared.
    if (c.Row <= 25 && c.Column <= 80) {
        EXPECT_EQ(WhereY(), c.Row);
        EXPECT_EQ(WhereX(), c.Column);
    }
    // Neither form leaves anything on the local screen.
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(ScreenRowText(row), "") << "row " << row;
    EXPECT_TRUE(LocalEcho);
}

// The ANSI form writes decimal digits, at most two for each number: 100 becomes 10 and 255 becomes
// 25. The AVATAR form sends 0x16, 0x08 and then row and column as single raw bytes, so row 24 and
// column 80 are 0x18 and 0x50.
INSTANTIATE_TEST_SUITE_P(
    Forms, PositionCursorBytes,
    ::testing::Values(
        CursorCase{"AnsiRow10Column1", false, 10, 1, "\x1b[10;1H"},
        CursorCase{"AnsiRow23Column75", false, 23, 75, "\x1b[23;75H"},
        CursorCase{"AnsiThreeDigitsCutToTwo", false, 100, 255, "\x1b[10;25H"},
        CursorCase{"AvatarRow10Column1", true, 10, 1, std::string("\x16\x08\x0A\x01", 4)},
        CursorCase{"AvatarRow24Column80", true, 24, 80, std::string("\x16\x08\x18\x50", 4)}),
    [](const ::testing::TestParamInfo<CursorCase>& info) { return std::string(info.param.Name); });

TEST_F(ConsoleIo, AvatarPositioningPutsTheEchoBackAsTheSysopLeftIt)
{
    CallerHasAvatar = true;
    // LocalEcho has to follow LocalScreenOn after the call; simply setting it to true would turn
    // on a screen that the sysop has switched off.
    LocalScreenOn = false;
    PositionCursor(3, 3);
    EXPECT_FALSE(LocalEcho);
}

TEST_F(ConsoleIo, ReadLineFromLocalKeysWithBackspaces)
{
    PushKeys("hi\b\b\bo\r");
    EXPECT_EQ(ReadLine(), "O");
    // The third backspace finds the line empty and echoes nothing.
    EXPECT_EQ(SentBytes, "HI\b \b\b \bO");
    EXPECT_EQ(LastKey, '\r');
}

TEST_F(ConsoleIo, ReadLineFromTheLineIsUpperCasedAndTakesEveryOtherByte)
{
    OpenDeviceLessPort();
    {
        InterruptGuard guard;
        QueueFromCaller("ab\x1b\x7f\x82\r");
    }
    // Only a to z change. Escape, 0x7F and 0x82 are stored as ordinary characters, so 0x7F does
    // not act as a backspace here.
    EXPECT_EQ(ReadLine(), "AB\x1b\x7f\x82");
    EXPECT_EQ(SentBytes.substr(0, 5), "AB\x1b\x7f\x82");
    ClosePortForTest();
}

TEST_F(ConsoleIo, ReadLineStoresAtMost255ButEchoesEveryCharacter)
{
    PushKeys(std::string(300, 'x') + "\r");
    std::string line = ReadLine();
    EXPECT_EQ(line, std::string(255, 'X'));
    // All 300 characters are echoed though 45 of them are not stored, and reading goes on until
    // the carriage return.
    EXPECT_EQ(SentBytes.size(), 300u);
}

TEST_F(ConsoleIo, WaitAnyKeyPromptsAndReturnsTheFirstByteOfASequence)
{
    OpenDeviceLessPort();
    {
        InterruptGuard guard;
        QueueFromCaller("\x1b[A");
    }
    WaitAnyKey();
    EXPECT_EQ(LastKey, 0x1B);
    EXPECT_EQ(SentBytes, "\x1b[0m[Any Key]");
    // Only the escape is taken; the remaining two bytes of the sequence stay queued for the next
    // read.
    EXPECT_EQ(RxCount.load(), 2);
    ClosePortForTest();
}

TEST_F(ConsoleIo, WaitAnyKeyLeavesALineKeyAsTyped)
{
    OpenDeviceLessPort();
    {
        InterruptGuard guard;
        QueueFromCaller("y");
    }
    WaitAnyKey();
    // Unlike ReadLine, this leaves the caller's letter in lower case.
    EXPECT_EQ(LastKey, 'y');
    ClosePortForTest();
}

struct ContainsCase {
    const char* Pattern;
    const char* Text;
    bool Found;
};

class ContainsTextTable : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(ContainsTextTable, CaseInsensitiveSubstring)
{
    EXPECT_EQ(ContainsText(GetParam().Pattern, GetParam().Text), GetParam().Found)
        << "pattern \"" << GetParam().Pattern << "\" in \"" << GetParam().Text << "\"";
}

// An empty pattern is found in any non-empty text of the table but not in an empty one. For AB in
// AAB, the search fails at the second A and has to try again from there, not from the character
// after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainsTextTable,
    ::testing::Values(ContainsCase{"BOOK", "a book list", true},
                      ContainsCase{"book", "A BOOK LIST", true}, ContainsCase{"BOOK", "", false},
                      ContainsCase{"", "", false}, ContainsCase{"", "x", true},
                      // A match that starts inside a partial match is found.
                      ContainsCase{"AB", "AAB", true}, ContainsCase{"issip", "Mississippi", true},
                      ContainsCase{"aab", "aaab", true}, ContainsCase{"list", "a book lis", false},
                      ContainsCase{"longer than text", "short", false},
                      ContainsCase{"BOOK", "a b o o k", false},
                      // Only a to z are folded: the accented letters stay as they are.
                      ContainsCase{"\x82", "caf\x82", true}, ContainsCase{"\x90", "caf\x82", false},
                      ContainsCase{"st", "last", true}, ContainsCase{"L", "l", true}));

}   // namespace
