#include <gtest/gtest.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/files/keptfiles.h"
#include "platform/console/console.h"
#include "platform/machine/cpu.h"
#include "platform/machine/vectors.h"
#include "platform/uart/uart.h"
#include "platform/uart/uart_device.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "reader/session/clock.h"
#include "reader/session/display.h"
#include "reader/session/state.h"
#include "reader/terminal/music_trace.h"
#include "tests/reader/driver_line.h"
#include "tests/reader/session_fixture.h"

namespace {

class DisplayFiles : public SessionTest {
  protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        MinuteWarningGiven = true;
        TimeLeftTicks = 100000;
    }
    void TearDown() override
    {
        SetVector(UserTickVector, nullptr);
        SavedTickVector = nullptr;
        ClosePortForTest();
        SessionTest::TearDown();
    }
    ScratchDir Dir{"lectern-session", ScratchDir::Enter::Yes};
};

struct RunCase {
    const char* what;
    std::string bytes;
    bool inEscape;
    size_t length;
    bool pauseFollows;
    bool inEscapeAfter;
};

TEST(DisplayRuns, WhereARunEnds)
{
    const std::string long70(70, 'x');
    const std::vector<RunCase> cases = {
        {"nothing", "", false, 0, false, false},
        {"plain text up to the end", "plain", false, 5, false, false},
        {"at most 64 bytes", long70, false, 64, false, false},
        {"exactly 64 bytes", std::string(64, 'y'), false, 64, false, false},
        {"right after a sequence's final letter", "ab\x1b[1;33mcd", false, 9, false, false},
        {"a lower-case final letter too", "\x1b[2jrest", false, 4, false, false},
        {"a sequence not ended yet", "ab\x1b[1;3", false, 7, false, true},
        {"the rest of a sequence begun before", "3mtext", true, 2, false, false},
        {"before the pause byte",
         "before\x01"
         "after",
         false, 6, true, false},
        {"a pause byte first",
         "\x01"
         "after",
         false, 0, true, false},
        {"a pause inside a sequence keeps it open",
         "\x1b[1;\x01"
         "33m",
         false, 4, true, true},
        {"a sequence ending past 64 bytes ends the run at 64", std::string(62, 'z') + "\x1b[1m",
         false, 64, false, true},
        {"the music sequence's M ends it, not its string", "\x1b[ML4 CDEC\x0e", false, 3, false,
         false},
        {"bytes of 80h and over are plain text", "\x80\xc4\xda\xff\xb3 lines", false, 11, false,
         false},
        {"control bytes other than the two are plain text",
         "a\r\nb\x07"
         "c\x1c",
         false, 7, false, false},
        {"an escape deep in the text, off a word's start", "abcdefghijk\x1b[0mrest", false, 15,
         false, false},
        {"a pause after a NUL and the byte above the escape",
         std::string("ab\0\x1c\x1c\x1cxy\x01z", 10), false, 8, true, false},
        {"a pause as the 64th byte", std::string(63, 'p') + "\x01", false, 63, true, false},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        DisplayRun run = NextDisplayRun(c.bytes, c.inEscape);
        EXPECT_EQ(run.Length, c.length);
        EXPECT_EQ(run.PauseFollows, c.pauseFollows);
        EXPECT_EQ(run.InEscape, c.inEscapeAfter);
    }
}

struct VariantCase {
    bool Ansi;
    bool Rip;
    const char* Shown;
};

class DisplayVariant : public DisplayFiles, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(DisplayVariant, TheCallersTerminalChoosesTheFile)
{
    Dir.Put("ANSI/BOOKMENU.ASC", "plain");
    Dir.Put("ANSI/BOOKMENU.ANS", "ansi");
    Dir.Put("ANSI/BOOKMENU.RIP", "rip");
    CallerHasAnsi = GetParam().Ansi;
    CallerHasRip = GetParam().Rip;
    ShowDisplayFile("BOOKMENU");
    EXPECT_EQ(SentBytes, GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(Terminals, DisplayVariant,
                         ::testing::Values(VariantCase{true, true, "rip"},
                                           VariantCase{true, false, "ansi"},
                                           VariantCase{false, false, "plain"},
                                           VariantCase{false, true, "plain"}));

TEST_F(DisplayFiles, NamesAreFoundWhateverTheirCaseOnDisk)
{
    Dir.Put("ansi/bookmenu.asc", "found");
    ShowDisplayFile("BOOKMENU");
    EXPECT_EQ(SentBytes, "found");
}

TEST_F(DisplayFiles, AMissingFileIsReportedToTheCaller)
{
    ShowDisplayFile("WHATISIT");
    EXPECT_EQ(SentBytes, "\r\n\r\nError! WHATISIT is missing, please tell the SysOp."
                         "\r\nIf you know what this was supposed to say, "
                         "\r\nplease continue normally.\r\n");
}

// A display file changed between two displays: the second shows it as it is then, whether
// its bytes were kept (a file long unchanged) or not (one written a moment ago).
class DisplayAgain : public DisplayFiles, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override
    {
        DisplayFiles::SetUp();
        ForgetKeptFiles();
        if (GetParam())
            KeptFilesClockAheadNs = 3600'000'000'000LL;   // what is written counts as settled
    }
    void TearDown() override
    {
        KeptFilesClockAheadNs = 0;
        ForgetKeptFiles();
        DisplayFiles::TearDown();
    }
    std::string ShownTwice(void (*change)(const ScratchDir& dir))
    {
        ShowDisplayFile("WHATISIT");
        std::string first = SentBytes;
        SentBytes.clear();
        change(Dir);
        ShowDisplayFile("WHATISIT");
        return first + "|" + SentBytes;
    }
};

TEST_P(DisplayAgain, EditedToTheSameSize)
{
    Dir.Put("ANSI/WHATISIT.ASC", "first text");
    EXPECT_EQ(ShownTwice([](const ScratchDir& dir) {
                  dir.Put("ANSI/WHATISIT.ASC", "other text");
                  // A time of its own: the test's clock is ahead of the file system's.
                  struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
                  utimensat(AT_FDCWD, "ANSI/WHATISIT.ASC", times, 0);
              }),
              "first text|other text");
}

TEST_P(DisplayAgain, Removed)
{
    Dir.Put("ANSI/WHATISIT.ASC", "first text");
    EXPECT_EQ(ShownTwice([](const ScratchDir&) { unlink("ANSI/WHATISIT.ASC"); }),
              "first text|\r\n\r\nError! WHATISIT is missing, please tell the SysOp."
              "\r\nIf you know what this was supposed to say, "
              "\r\nplease continue normally.\r\n");
}

TEST_P(DisplayAgain, ADirectoryInItsPlaceIsMissing)
{
    Dir.Put("ANSI/WHATISIT.ASC", "first text");
    std::string shown = ShownTwice([](const ScratchDir&) {
        unlink("ANSI/WHATISIT.ASC");
        mkdir("ANSI/WHATISIT.ASC", 0777);
    });
    EXPECT_EQ(shown.substr(0, shown.find('|') + 1), "first text|");
    EXPECT_NE(shown.find("Error! WHATISIT is missing"), std::string::npos);
}

TEST_P(DisplayAgain, FoundAgainInAnotherCase)
{
    Dir.Put("ANSI/WHATISIT.ASC", "first text");
    EXPECT_EQ(ShownTwice([](const ScratchDir& dir) {
                  unlink("ANSI/WHATISIT.ASC");
                  dir.Put("ANSI/whatisit.asc", "lower case");
              }),
              "first text|lower case");
}

INSTANTIATE_TEST_SUITE_P(KeptOrNot, DisplayAgain, ::testing::Bool());

// What the caller's line had when the local speaker was first asked for a tone.
DriverTestLine* MusicLine = nullptr;
std::string SentWhenTheTuneBegan;
constexpr const char* BeforeTheMusic = "\x1b[2J\x1b[1;1Hbefore\x1b[ML4 CDEC";
constexpr char MusicEnd = 0x0E;

void NoteFirstTone(MusicEvent event, uint32_t)
{
    if (event != MusicEvent::Tone || !SentWhenTheTuneBegan.empty())
        return;
    // The tune plays on the stepped clock in no time at all: without this wait a sender
    // that held the bytes back until after the tune would be missed.
    (void)MusicLine->WaitForSent(std::string_view(BeforeTheMusic).size());
    std::vector<uint8_t> sent = MusicLine->SentBytes();
    SentWhenTheTuneBegan.assign(sent.begin(), sent.end());
    // The key for the pause byte at the end.
    static const uint8_t Key = 'k';
    (void)MusicLine->Offer(&Key, 1);
}

TEST_F(DisplayFiles, WhatComesBeforeMusicReachesTheCallerBeforeTheTunePlays)
{
    Dir.Put("ANSI/WHATISIT.ANS", std::string(BeforeTheMusic) + MusicEnd + "after\x01");
    CallerHasAnsi = true;
    MusicLine = new DriverTestLine;
    ASSERT_TRUE(AddUart(0x3F8, 4, MusicLine));
    uint16_t status = 0xFFFF;
    OpenPort(1, status, 0, 0);
    ASSERT_EQ(status, OpenStatusOpened);
    SentWhenTheTuneBegan.clear();
    SetMusicTrace(NoteFirstTone);

    ShowDisplayFile("WHATISIT");
    SetMusicTrace(nullptr);
    FlushUartTransmitters();
    std::vector<uint8_t> sent = MusicLine->SentBytes();
    ClosePort();
    RemoveAllUarts();

    EXPECT_EQ(SentWhenTheTuneBegan, BeforeTheMusic);
    EXPECT_EQ(std::string(sent.begin(), sent.end()),
              std::string(BeforeTheMusic) + MusicEnd + "after");
    EXPECT_EQ(LastKey, 'k');
}

TEST_F(DisplayFiles, AFileOverSeveralBlocksIsSentWhole)
{
    std::string content;
    for (int i = 0; i < 2500; ++i)
        content.push_back(char('a' + i % 26));
    Dir.Put("ANSI/BIG.ASC", content);
    ShowDisplayFile("BIG");
    EXPECT_EQ(SentBytes, content);
    EXPECT_EQ(LastKey, uint8_t(content.back()));
}

// Through the UART and its line, as a caller gets it: a file larger than a read, a send and
// the UART's block, of every byte but the pause, with sequences cut by each of those.
TEST_F(DisplayFiles, ALargeFileReachesTheLineByteForByte)
{
    std::string content;
    for (uint32_t i = 0; content.size() < 3 * Uart16550::TransmitBlockBytes + 1000; ++i) {
        content += "\x1b[" + std::to_string(i % 47) + ";3" + std::to_string(i % 8) + "m";
        for (uint32_t k = 0; k < i % 97; ++k) {
            char c = char((i * 31 + k * 7) % 256);
            content.push_back(c == '\x01' ? ' ' : c);
        }
        content += "\r\n";
    }
    Dir.Put("ANSI/LARGE.ANS", content);
    CallerHasAnsi = true;
    LocalEcho = false;   // the screen has its own tests; a NUL or a bell here is only a byte
    auto* line = new DriverTestLine;
    ASSERT_TRUE(AddUart(0x3F8, 4, line));
    uint16_t status = 0xFFFF;
    OpenPort(1, status, 0, 0);
    ASSERT_EQ(status, OpenStatusOpened);

    ShowDisplayFile("LARGE");
    FlushUartTransmitters();
    ASSERT_TRUE(line->WaitForSent(content.size()));
    std::vector<uint8_t> sent = line->SentBytes();
    ClosePort();
    RemoveAllUarts();
    LocalEcho = true;

    EXPECT_TRUE(std::string(sent.begin(), sent.end()) == content)
        << sent.size() << " bytes sent of " << content.size();
    EXPECT_EQ(LastKey, '\n');
}

TEST_F(DisplayFiles, AnEmptyFileSendsNothing)
{
    Dir.Put("ANSI/EMPTY.ASC", "");
    LastKey = 'z';
    ShowDisplayFile("EMPTY");
    EXPECT_EQ(SentBytes, "");
}

// A tick handler that types for the caller once the display waits: the clock only
// moves in a wait, so the bytes arrive when the pause has begun.
std::string TypedOnTick;

void TypeOnTick()
{
    if (TypedOnTick.empty())
        return;
    OpenDeviceLessPort();
    QueueFromCaller(TypedOnTick);
    TypedOnTick.clear();
}

TEST_F(DisplayFiles, ThePauseByteWaitsForAKeyThatIsNotShown)
{
    Dir.Put("ANSI/PAUSE.ASC", "before\x01"
                              "after");
    TypedOnTick = "k";
    SavedTickVector = TypeOnTick;
    SetVector(UserTickVector, TimerTick);
    ShowDisplayFile("PAUSE");
    EXPECT_EQ(SentBytes, "beforeafter");
    EXPECT_EQ(ScreenRowText(1), "beforeafter");
    EXPECT_EQ(RxCount.load(), 0);
    EXPECT_EQ(LastKey, 'r');
}

TEST_F(DisplayFiles, InputStopsTheDisplayOnlyAfterASequenceIsComplete)
{
    // The caller types two keys during the pause inside the colour sequence: the pause
    // takes one, the other stops the display after the sequence's final letter.
    Dir.Put("ANSI/COLOUR.ANS", "\x1b[1;\x01"
                               "33mvisible text");
    CallerHasAnsi = true;
    TypedOnTick = "ab";
    SavedTickVector = TypeOnTick;
    SetVector(UserTickVector, TimerTick);
    ShowDisplayFile("COLOUR");
    EXPECT_EQ(SentBytes, "\x1b[1;33m");
    EXPECT_EQ(LastKey, 'm');
    EXPECT_EQ(RxCount.load(), 1);   // left for the menu
}

TEST_F(DisplayFiles, InputTypedAtAPauseInPlainTextStopsTheDisplayRightAfterIt)
{
    // Far into a block and its runs: the byte after the pause is looked at all the same.
    std::string before(200, 'b');
    Dir.Put("ANSI/PAUSE2.ASC", before + "\x01" + std::string(3000, 'a'));
    TypedOnTick = "xy";
    SavedTickVector = TypeOnTick;
    SetVector(UserTickVector, TimerTick);
    ShowDisplayFile("PAUSE2");
    EXPECT_EQ(SentBytes, before);
    EXPECT_EQ(RxCount.load(), 1);   // left for the menu
}

TEST_F(DisplayFiles, WaitingInputStopsTheDisplayBeforeItsFirstByte)
{
    Dir.Put("ANSI/MENU.ASC", "menu text");
    OpenDeviceLessPort();
    {
        InterruptGuard guard;
        QueueFromCaller("L");
    }
    LastKey = 0;
    ShowDisplayFile("MENU");
    EXPECT_EQ(SentBytes, "");
    EXPECT_EQ(RxCount.load(), 1);
}

// A key that comes while the display is under way, from the caller or the sysop, once
// `KeyAt` bytes have gone to the caller.
size_t KeyAt = 0;
bool KeyIsLocal = false;

void KeyWhileSending(uint8_t b)
{
    CaptureSent(b);
    if (SentBytes.size() != KeyAt)
        return;
    if (KeyIsLocal) {
        PushKeys("q");
    } else {
        InterruptGuard guard;
        QueueFromCaller("k");
    }
}

struct KeyMidwayCase {
    const char* what;
    std::string content;
    bool local;
    std::string expected;   // what the caller gets: a prefix of the content
};

// What was sent goes out whole; from there a caller's key stops the display within a run,
// after the final letter of a sequence it finds begun, and a sysop's key at once.
TEST_F(DisplayFiles, AKeyThatComesMidwayStopsTheDisplaySoon)
{
    const std::string text(10000, 't');
    const std::string rows = [] {
        std::string all;
        while (all.size() < 10000)
            all += "\x1b[1;33mA coloured row of the menu.\x1b[0m\r\n";
        return all;
    }();
    // A sequence of 110 bytes that is still open where the first send ends.
    const std::string longSequence = "\x1b[" + std::string(107, '1') + "m";
    const std::string open = std::string(4090, 'o') + longSequence + "after";
    const std::vector<KeyMidwayCase> cases = {
        {"plain text stops where the key is seen", text, false, text.substr(0, 4096)},
        {"coloured rows stop outside a sequence", rows, false, ""},
        {"a sequence begun is finished first", open, false, open.substr(0, 4090 + 110)},
        {"a local key stops it even inside a sequence", open, true, open.substr(0, 4096)},
    };
    for (const KeyMidwayCase& c : cases) {
        SCOPED_TRACE(c.what);
        Dir.Put("ANSI/MIDWAY.ANS", c.content);
        CallerHasAnsi = true;
        OpenDeviceLessPort();
        SentBytes.clear();
        KeyAt = 1;   // the first send is already under way when the key comes
        KeyIsLocal = c.local;
        SetSendCapture(KeyWhileSending);
        ShowDisplayFile("MIDWAY");
        SetSendCapture(CaptureSent);

        ASSERT_GE(SentBytes.size(), 4096u);
        ASSERT_LT(SentBytes.size(), c.content.size());
        EXPECT_EQ(SentBytes, c.content.substr(0, SentBytes.size()));
        if (!c.expected.empty()) {
            EXPECT_EQ(SentBytes, c.expected);
        }
        if (!c.local) {
            // Within a run of where the key was seen (or at the end of a sequence), and
            // never inside a sequence.
            if (c.expected.empty()) {
                EXPECT_LE(SentBytes.size(), 4096u + 64u);
            }
            size_t esc = SentBytes.rfind('\x1b');
            EXPECT_TRUE(
                esc == std::string::npos ||
                SentBytes.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                                        esc) != std::string::npos);
            EXPECT_EQ(RxCount.load(), 1);   // left for the menu
        } else {
            EXPECT_TRUE(KeyPressed());
            (void)ReadKey();
        }
        EXPECT_EQ(LastKey, uint8_t(SentBytes.back()));
        ClosePortForTest();
    }
}

TEST_F(DisplayFiles, ALocalKeyStopsTheDisplayAtOnce)
{
    std::string content = "\x1b[1;33m" + std::string(3000, 'x');
    Dir.Put("ANSI/LONG.ANS", content);
    CallerHasAnsi = true;
    TypedOnTick = "";
    PushKeys("q");
    ShowDisplayFile("LONG");
    EXPECT_EQ(SentBytes, "");
    EXPECT_TRUE(KeyPressed());
}

TEST_F(DisplayFiles, ARipCallerGetsTheNoteOnTheLocalScreenOnly)
{
    Dir.Put("ANSI/BOOKMENU.RIP", "!|*\r\n");
    CallerHasAnsi = true;
    CallerHasRip = true;
    Window(1, 1, 80, 24);
    TextAttr(0x07);
    ShowDisplayFile("BOOKMENU");
    EXPECT_EQ(SentBytes, "!|*\r\n");
    EXPECT_EQ(ScreenRow(10).substr(33, 16), " RIP: BOOKMENU  ");
    EXPECT_EQ(ScreenCell(10, 34).Attr, 0x1E);
    EXPECT_EQ(GetTextAttr(), 0x07);
}

}   // namespace
