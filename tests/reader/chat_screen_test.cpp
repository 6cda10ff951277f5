// The sysop's chat as the caller receives it: who types what, and the bytes that go
// out, for each rule of the split screen.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include "reader/session/calllog.h"
#include "reader/session/chat.h"
#include "tests/reader/chat_script.h"

namespace {

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string RowClears(int first, int last)
{
    std::string out;
    for (int row = first; row <= last; ++row)
        out += RowClear(row);
    return out;
}

// SetUp gives the caller this many ticks and Chat() expects exactly as many left at the end, so a
// single tick taken from the caller fails the test.
constexpr int32_t PlentyOfTime = 60 * 1092;

// Runs a scripted chat and compares the bytes sent to the caller. The steps are played through
// SysopChat, SentBytes collects what goes out, and the port is closed before the base class takes
// its own state down.
class ChatTest : public SessionTest {
  protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        OpenDeviceLessPort();
        TimeLeftTicks.store(PlentyOfTime);
    }
    void TearDown() override
    {
        ClosePortForTest();
        SessionTest::TearDown();
    }
    // Runs a whole chat; returns what the caller received after the start bar.
    std::string Chat(std::vector<ChatStep> steps, bool rip = false)
    {
        CallerHasRip = rip;
        SetChatScript(std::move(steps));
        uint32_t ticksBefore = BiosTickCount();
        int exitCode = RunUntilHalt(SysopChat);
        EXPECT_EQ(exitCode, -1) << "the chat ended the program";
        EXPECT_EQ(ChatScriptStepsTaken(), ChatScript.size()) << "the chat ended early";
        EXPECT_FALSE(ChatActive.load());
        // The clock went on ticking, but the caller's time stood still.
        EXPECT_GT(BiosTickCount(), ticksBefore);
        EXPECT_EQ(TimeLeftTicks.load(), PlentyOfTime);
        // SentBytes is not cleared here, so a test that runs several chats clears it before each
        // one; otherwise this prefix would match the first chat and the result would hold the
        // later ones as well.
        std::string prefix =
            (rip ? std::string("\r\n!|w0000270O12\r\n") : std::string()) + StartBar("Test Caller");
        EXPECT_EQ(SentBytes.substr(0, prefix.size()), prefix);
        // substr throws when the start lies past the end, so output shorter than the prefix gives
        // an empty string and the test fails on a comparison instead.
        return SentBytes.size() < prefix.size() ? std::string() : SentBytes.substr(prefix.size());
    }
};

struct ChatCase {
    const char* what;
    std::vector<ChatStep> steps;
    std::string expected;
};

TEST_F(ChatTest, WhoTypesWhatAndWhatTheCallerReceives)
{
    // The sysop types in rows 1 to 11 and the caller from row 13, with the bar in row 12. A move
    // comes when typing changes halves and names the place that half had reached: after hi the
    // sysop stands at 1,3, so c follows SysopMove(1, 3) and the next return goes to 1,4. Eleven
    // returns take the sysop from row 1 to 12, or the caller from 13 to 24, and the next byte
    // clears that half. Seventy letters leave the cursor in column 71, where a blank becomes a new
    // line; 69 leave it in column 70, where it stays a blank.
    const std::vector<ChatCase> cases = {
        {"the sysop's text, then Ctrl-Z, which is sent before the chat ends",
         {Sysop("Hi\x1a")},
         "Hi\x1a"},
        {"the halves take turns, each resuming where it left off",
         {Sysop("hi"), Caller("ab"), Sysop("c"), Caller("d"), Sysop("\x1a")},
         "hi" + CallerMove(13, 1) + "ab" + SysopMove(1, 3) + "c" + CallerMove(13, 3) + "d" +
             SysopMove(1, 4) + "\x1a"},
        {"a carriage return from either side takes a line feed with it",
         {Sysop("a\r"), Caller("b\r"), Sysop("\x1a")},
         "a\r\n" + CallerMove(13, 1) + "b\r\n" + SysopMove(2, 1) + "\x1a"},
        {"the sysop at row 12: the next key clears rows 1 to 11 and types at 1,1",
         {Sysop(Repeat("x\r", 11) + "y\x1a")},
         Repeat("x\r\n", 11) + RowClears(1, 9) + "\x1b[10;1H\x1b[K\x1b[11;1H\x1b[K\x1b[1;1H" +
             "y\x1a"},
        {"the caller at row 24: the next byte clears rows 13 to 24 and shows at 13,1",
         {Caller(Repeat("x\r", 11) + "y"), Sysop("\x1a")},
         CallerMove(13, 1) + Repeat("x\r\n", 11) + RowClears(13, 24) + "\x1b[13;1H" + "y" +
             SysopMove(1, 1) + "\x1a"},
        {"a blank from the sysop past column 70 becomes a new line",
         {Sysop(std::string(70, 'a') + " b\x1a")},
         std::string(70, 'a') + "\r\nb\x1a"},
        {"a blank from the sysop at column 70 stays a blank",
         {Sysop(std::string(69, 'a') + " b\x1a")},
         std::string(69, 'a') + " b\x1a"},
        {"a blank from the caller past column 70 becomes a new line",
         {Caller(std::string(70, 'a') + " b"), Sysop("\x1a")},
         CallerMove(13, 1) + std::string(70, 'a') + "\r\nb" + SysopMove(1, 1) + "\x1a"},
        {"a backspace from either side erases the character",
         {Sysop("ab\b"), Caller("x\b"), Sysop("\x1a")},
         "ab\b \b" + CallerMove(13, 1) + "x\b \b" + SysopMove(1, 2) + "\x1a"},
        {"Ctrl-S locks the caller out (the cursor still moves) and unlocks",
         {Sysop("\x13"), Caller("abc"), Sysop("\x13"), Caller("d"), Sysop("\x1a")},
         // The unlock text restores the cursor saved by the lock text, at 1,1.
         UserLockedNote + CallerMove(13, 1) + NoteErase + "d" + SysopMove(1, 1) + "\x1a"},
        {"the escape filter hides the caller's ESC until Ctrl-W turns it off",
         {Caller("\x1b[1m"), Sysop("\x17"), Caller("\x1b[0m"), Sysop("\x1a")},
         CallerMove(13, 1) + "[1m" + "\x1b[0m" + SysopMove(1, 1) + "\x1a"},
        {"Ctrl-W twice turns the filter back on",
         {Sysop("\x17\x17"), Caller("\x1b!"), Sysop("\x1a")},
         CallerMove(13, 1) + "!" + SysopMove(1, 1) + "\x1a"},
        {"the sysop's ESC is always sent", {Sysop("\x1b[0m\x1a")}, "\x1b[0m\x1a"},
        {"Ctrl-X: the sysop types as the caller; the caller-side Ctrl-X ends it unseen",
         {Sysop("\x18hi\x18k\x1a")},
         CallerMove(13, 1) + "hi" + SysopMove(1, 1) + "k\x1a"},
        {"in user-window mode the sysop's Ctrl-Z is the caller's and does not end",
         {Sysop("\x18"
                "a\x1a\x18\x1a")},
         CallerMove(13, 1) + "a\x1a" + SysopMove(1, 1) + "\x1a"},
        {"the caller's Ctrl-Z is shown and never ends the chat",
         {Caller("a\x1a"), Sysop("b\x1a")},
         CallerMove(13, 1) + "a\x1a" + SysopMove(1, 1) + "b\x1a"},
        {"the caller's first byte is not shown when it is Ctrl-A, Q, W or Z",
         {Caller("\x1a"), Sysop("x"), Caller("\x11"), Sysop("y"), Caller("\x17"), Sysop("z"),
          Caller("\x01"), Sysop("\x1a")},
         CallerMove(13, 1) + SysopMove(1, 1) + "x" + CallerMove(13, 1) + SysopMove(1, 2) + "y" +
             CallerMove(13, 1) + SysopMove(1, 3) + "z" + CallerMove(13, 1) + SysopMove(1, 4) +
             "\x1a"},
        {"Ctrl-L redraws and puts both halves back at their start",
         {Sysop("ab"), Caller("cd"), Sysop("\x0c"), Caller("e"), Sysop("\x1a")},
         // Ctrl-L is not typing: the redraw comes without a move to the sysop's half.
         "ab" + CallerMove(13, 1) + "cd" + RedrawBar("Test Caller") + CallerMove(13, 1) + "e" +
             SysopMove(1, 1) + "\x1a"},
        {"Ctrl-Q: the away note until the sysop's next key, which is not sent",
         {Sysop("\x11"), Sysop("x"), Sysop("\x1a")},
         SysopAwayNote + NoteErase + "\x1a"},
        {"an extended key is typed into the chat as 0 and its scan code",
         {Sysop(std::string("\0\x3e", 2) + "\x1a")},
         std::string("\0\x3e\x1a", 3)},
    };
    for (const ChatCase& c : cases) {
        SCOPED_TRACE(c.what);
        SentBytes.clear();
        EXPECT_EQ(Chat(c.steps), c.expected);
    }
}

TEST_F(ChatTest, RipCallersGetTheTextWindowFirst)
{
    EXPECT_EQ(Chat({Sysop("\x1a")}, true), "\x1a");
}

TEST_F(ChatTest, LocalScreenShowsBothHalvesInTheirColours)
{
    UserName = "Ann";
    SentBytes.clear();
    SetChatScript({Sysop("Hello"), Caller("World"), Sysop("\x1a")});
    ASSERT_EQ(RunUntilHalt(SysopChat), -1);
    EXPECT_EQ(ScreenRowText(1), "Hello\x1a");
    EXPECT_EQ(ScreenRowText(12), "SysOp\xC4\xC4\xC4\xD9  Ann\xC4\xC4\xC4\xBF");
    EXPECT_EQ(ScreenRowText(13), "World");
    EXPECT_EQ(ScreenCell(1, 1).Attr, LightGreen);
    EXPECT_EQ(ScreenCell(13, 1).Attr, Yellow);
    // An attribute holds the background in its high four bits and the foreground in the low four:
    // blue 1 and light gray 7 give 0x17.
    EXPECT_EQ(ScreenCell(12, 1).Attr, (Blue << 4) | LightGray);
    EXPECT_EQ(ScreenCell(12, 80).Attr, (Blue << 4) | LightGray) << "the bar fills row 12";
}

TEST_F(ChatTest, SysopKeyWaitingWithACallerByteLosesNeither)
{
    // Both arrive in one step: the sysop's key goes first, the caller's byte after it.
    SetChatScript({});
    {
        InterruptGuard guard;
        QueueFromCaller("c");
    }
    PushKeys("s");
    SetChatScript({Sysop("\x1a")});
    ASSERT_EQ(RunUntilHalt(SysopChat), -1);
    // The s leaves the sysop's half at 1,2, which is where the closing Ctrl-Z returns after the
    // caller's c.
    EXPECT_EQ(SentBytes,
              StartBar("Test Caller") + "s" + CallerMove(13, 1) + "c" + SysopMove(1, 2) + "\x1a");
}

// A stand-in receiver that notes each start and its command line.
class ChatReceiverTest : public ChatTest {
  protected:
    void SetUp() override
    {
        ChatTest::SetUp();
        // Each start appends its arguments as one line to a file in the current directory, so two
        // starts give two lines.
        Scratch.Put("dsz.com", "#!/bin/sh\necho \"$@\" >> started\n");
        std::filesystem::permissions(Scratch.Path / "dsz.com", std::filesystem::perms::owner_all);
    }
    // A receiver that never ran leaves no file; the stream then fails to open and the result is
    // the empty string the cases expect for no start.
    std::string Started()
    {
        std::ifstream in(Scratch.Path / "started");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    ScratchDir Scratch{"lectern-session", ScratchDir::Enter::Yes};
};

struct ReceiverCase {
    const char* what;
    std::vector<ChatStep> steps;
    std::string started;
};

TEST_F(ChatReceiverTest, TheZmodemStartFromTheCallerRunsTheReceiver)
{
    // The literal is split because a \x escape takes every hex digit that follows, and B00 would
    // become part of it.
    const std::string start = "**\x18"
                              "B00";
    // The match needs all six bytes in a row. The a in front is the byte that moves the cursor to
    // the caller's half and is not compared; without it the first star would be lost. In the fifth
    // case the receiver runs after the first start, the first star of the second is used up by the
    // new count, so that start fails, and the third, after the x, counts: two lines.
    const std::vector<ReceiverCase> cases = {
        {"in the caller's half: one start", {Caller("a" + start), Sysop("\x1a")}, "rz\n"},
        {"split over several arrivals",
         {Caller("a**"), Caller("\x18"), Caller("B00"), Sysop("\x1a")},
         "rz\n"},
        {"the byte that moves the cursor to the caller's half is not compared",
         {Caller(start), Sysop("\x1a")},
         ""},
        {"a broken start does not count",
         {Caller("a**\x18"
                 "B0x0"),
          Sysop("\x1a")},
         ""},
        {"the byte right after a start only begins the count again",
         {Caller("a" + start + start + "x" + start), Sysop("\x1a")},
         "rz\nrz\n"},
        {"with the caller locked out nothing starts",
         {Caller("a"), Sysop("\x13"), Caller(start), Sysop("\x13\x1a")},
         ""},
    };
    for (const ReceiverCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The script appends, so lines left by an earlier case would count as starts of this one.
        // Removing a file that is not there is no error.
        std::filesystem::remove(Scratch.Path / "started");
        SentBytes.clear();
        Chat(c.steps);
        EXPECT_EQ(Started(), c.started);
    }
}

TEST_F(ChatReceiverTest, TheStartIsShownAndTheChatGoesOnAfterTheReceiver)
{
    // The start itself is shown like other text. No second CallerMove comes ahead of the later
    // text, since the cursor is still in the caller's half when the receiver ends.
    EXPECT_EQ(Chat({Caller("a**\x18"
                           "B00"),
                    Caller("after"), Sysop("\x1a")}),
              CallerMove(13, 1) +
                  "a**\x18"
                  "B00" +
                  "after" + SysopMove(1, 1) + "\x1a");
    EXPECT_EQ(Started(), "rz\n");
}

TEST_F(ChatTest, NoReceiverInTheDirectoryIsNoTrouble)
{
    // Entering an empty directory means no dsz.com is found there; the start and the ! after it
    // must still reach the caller.
    ScratchDir empty("lectern-session", ScratchDir::Enter::Yes);
    EXPECT_EQ(Chat({Caller("a**\x18"
                           "B00!"),
                    Sysop("\x1a")}),
              CallerMove(13, 1) +
                  "a**\x18"
                  "B00!" +
                  SysopMove(1, 1) + "\x1a");
}

}   // namespace

TEST_F(ChatReceiverTest, TheCallLogHasTheChatAndTheUpload)
{
    // The log in the current directory, as in the library.
    unsetenv("LECTERN_LOG");
    OpenCallLog();
    Chat({Caller("a**\x18"
                 "B00"),
          Sysop("\x1a")});
    std::ifstream in(Scratch.Path / "LECTERN.LOG");
    std::vector<std::string> events;
    // getline stops at the line feed and keeps the carriage return, which is why the expected
    // lines end in \r. The part of each line before node is cut off and not compared.
    for (std::string line; std::getline(in, line);)
        events.push_back(line.substr(line.find(" node ")));
    EXPECT_EQ(events,
              (std::vector<std::string>{" node 0 Test Caller: chat start\r",
                                        " node 0 Test Caller: upload, the receiver ended with 0\r",
                                        " node 0 Test Caller: chat end\r"}));
    // OpenCallLog reads the variable, so none must be set before the call and can go afterwards;
    // the log opened for this test is then not carried into the next one.
    setenv("LECTERN_LOG", "none", 1);
    OpenCallLog();
    unsetenv("LECTERN_LOG");
}
