// A caller who sends nothing: warned a minute before his idle time is up, ended as a
// time-out when it is, logged as idle; the chat does not count. The clock is stepped.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <gtest/gtest.h>
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/vectors.h"
#include "reader/link/link.h"
#include "reader/session/calllog.h"
#include "reader/session/clock.h"
#include "reader/session/startup.h"
#include "tests/reader/session_fixture.h"
#include "tests/support/process_io.h"

namespace {

// Saves the cursor, writes on row 24, puts the cursor back and rings the bell. Tests compare all
// bytes sent with this string, so one stray byte fails them.
const std::string Warning = "\x1b[s\x1b[24;1H Are you still there? \x1b[u\a";
// In timer ticks: 18.2 a second times 60 seconds.
constexpr uint32_t Minute = 1092;

// Time passes here only through StepClock, and a test sees what the silence led to only by calling
// Poll, so each limit can be checked one tick before it and on it.
class IdleCaller : public SessionTest {
  protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        SetClockMode(ClockMode::Stopped);
        // Kept so that TearDown can put the earlier handler back after TimerTick has stood in its
        // place.
        SavedTickVector.store(GetVector(UserTickVector));
        SetVector(UserTickVector, TimerTick);
        MinuteWarningGiven = true;   // the time left is not what these tests look at
        // More than the longest run below, 60 minutes and a tick, so that an exit code of 2 comes
        // from the silence and not from the time running out.
        TimeLeftTicks.store(100 * int32_t(Minute));
        OpenDeviceLessPort();
        // Nothing drains a device-less port's ring, and the stopped clock would never end
        // the wait for room: each byte sent makes room for the next.
        SetSendCapture([](uint8_t b) {
            CaptureSent(b);
            DrainTransmitRing();
        });
    }
    void TearDown() override
    {
        SetVector(UserTickVector, SavedTickVector.load());
        std::string ignored;
        // The limit outlives the fixture, so it is switched off for whatever test comes next.
        SetIdleLimit("0", ignored);
        ClosePortForTest();
        SessionTest::TearDown();
    }

    void Limit(const char* minutes)
    {
        std::string error;
        // A failed ASSERT returns from this helper alone; the test that called it still goes on.
        ASSERT_TRUE(SetIdleLimit(minutes, error)) << error;
    }
    // One poll; the exit code, or -1 when the session goes on.
    int Poll()
    {
        return RunUntilHalt([] { PollSession(); });
    }
    void CallerTypes(char c)
    {
        {
            // The guard's block must close before the poll, so that the session does not run with
            // interrupts held off.
            InterruptGuard guard;
            QueueFromCaller(std::string(1, c));
        }
        EXPECT_EQ(Poll(), -1);
        // Takes the byte out again, leaving the ring empty for the silence that follows.
        ReceiveByte();
    }
};

TEST_F(IdleCaller, WarnedAMinuteBeforeAndEndedAsATimeOut)
{
    Limit("3");
    // With a limit of 3 the warning is due at 2 * 1092 = 2184 ticks; this stops at 2183.
    StepClock(2 * Minute - 1);
    EXPECT_EQ(Poll(), -1);
    EXPECT_EQ(SentBytes, "");
    StepClock(1);
    EXPECT_EQ(Poll(), -1);
    EXPECT_EQ(SentBytes, Warning);
    StepClock(Minute - 1);
    EXPECT_EQ(Poll(), -1);
    EXPECT_EQ(SentBytes, Warning) << "one warning a silence";
    StepClock(1);
    EXPECT_EQ(Poll(), 2);
}

TEST_F(IdleCaller, AByteFromTheCallerStartsTheSilenceAgain)
{
    Limit("3");
    // One step jumps over the warning's tick to 3275, one short of the end: the late poll must
    // still warn, and not end the call.
    StepClock(3 * Minute - 1);
    EXPECT_EQ(Poll(), -1);
    EXPECT_EQ(SentBytes, Warning);
    CallerTypes('x');
    SentBytes.clear();
    StepClock(2 * Minute - 1);
    EXPECT_EQ(Poll(), -1);
    EXPECT_EQ(SentBytes, "");
    StepClock(1);
    EXPECT_EQ(Poll(), -1);
    EXPECT_EQ(SentBytes, Warning) << "warned again in the next silence";
}

TEST_F(IdleCaller, AByteTakenBetweenTwoPollsCountsToo)
{
    Limit("3");
    EXPECT_EQ(Poll(), -1);
    StepClock(3 * Minute - 1);
    {
        // It arrives after one poll and is read before the next, as the input loop does.
        InterruptGuard guard;
        QueueFromCaller("x");
    }
    // The next poll finds an empty ring, so the read itself has to restart the silence. Without
    // that, the tick below would make 3276 and end the call.
    ReceiveByte();
    StepClock(1);
    EXPECT_EQ(Poll(), -1);
    EXPECT_EQ(SentBytes, "");
}

TEST_F(IdleCaller, TimeInTheChatDoesNotCount)
{
    Limit("3");
    StepClock(Minute);
    // No poll runs while the chat is on, so its ten minutes must be left out of a gap between two
    // polls.
    ChatActive.store(true);
    StepClock(10 * Minute);
    ChatActive.store(false);
    EXPECT_EQ(Poll(), -1);
    EXPECT_EQ(SentBytes, "");
    // The minute before the chat still counts: 1092 + 2183 = 3275, one tick short of the limit. A
    // silence started afresh by the chat would not end at the next tick.
    StepClock(2 * Minute - 1);
    EXPECT_EQ(Poll(), -1);
    EXPECT_EQ(Poll(), -1);
    StepClock(1);
    EXPECT_EQ(Poll(), 2);
}

TEST_F(IdleCaller, LimitsAndTheirWarnings)
{
    struct Case {
        const char* setting;
        uint32_t endsAfter;   // 0: never
        bool warned;
    } cases[] = {
        {"", 5 * Minute, true},   // the default
        {"1", Minute, false},     // no minute less one to warn at
        {"2", 2 * Minute, true},
        {"0", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("LECTERN_IDLE=") + c.setting);
        // An ending stops the machine: each case starts a fresh one.
        if (&c != cases) {
            // The framework runs the first SetUp and the last TearDown, so calling them in this
            // order between cases keeps them paired.
            TearDown();
            SetUp();
        }
        Limit(c.setting);
        // Stops one tick before the end, or runs an hour where no end is expected.
        uint32_t run = c.endsAfter ? c.endsAfter - 1 : 60 * Minute;
        StepClock(run);
        EXPECT_EQ(Poll(), -1);
        EXPECT_EQ(SentBytes, c.warned ? Warning : "");
        StepClock(1);
        EXPECT_EQ(Poll(), c.endsAfter ? 2 : -1);
    }
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(IdleCaller, OneWarningASpellPolledAtEveryTick)
{
    struct Case {
        const char* setting;
        uint32_t endsAfter;
        size_t warnings;
    } cases[] = {{"1", Minute, 0}, {"2", 2 * Minute, 1}, {"5", 5 * Minute, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("LECTERN_IDLE=") + c.setting);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        Limit(c.setting);
        // A first spell, ended by a key half a minute after the warning would come.
        uint32_t firstSpell = c.endsAfter - Minute / 2;
        for (uint32_t t = 0; t < firstSpell; ++t) {
            StepClock(1);
            ASSERT_EQ(Poll(), -1) << t;
        }
        EXPECT_EQ(Count(SentBytes, Warning), c.warnings);
        CallerTypes('x');
        int code = -1;
        uint32_t ticks = 0;
        // The bound stops the loop if the session never ends.
        while (code == -1 && ticks < 2 * c.endsAfter) {
            StepClock(1);
            ++ticks;
            code = Poll();
        }
        EXPECT_EQ(code, 2);
        EXPECT_EQ(ticks, c.endsAfter);
        EXPECT_EQ(Count(SentBytes, Warning), 2 * c.warnings) << "one a spell";
        EXPECT_EQ(SentBytes.find("minute left"), std::string::npos) << "not the time's warning";
    }
}

TEST_F(IdleCaller, AnIdleEndHandsTheTerminalBack)
{
    CallerGreeted = true;
    CallerHasAnsi = true;
    SetExitProc(SessionExit);
    Limit("2");
    StepClock(2 * Minute);
    EXPECT_EQ(Poll(), 2);
    // The single poll, coming at the limit itself, sends the overdue warning before it ends the
    // call. Resetting the scroll region homes the cursor, hence the save and restore around it;
    // the last sequence clears the colours.
    EXPECT_EQ(SentBytes, Warning + "\x1b[s\x1b[r\x1b[u\x1b[0m");
}

TEST_F(IdleCaller, ALocalSessionHasNoCallerToWaitFor)
{
    ClosePortForTest();
    Limit("2");
    StepClock(10 * Minute);
    EXPECT_EQ(Poll(), -1);
    EXPECT_EQ(SentBytes, "");
}

TEST(IdleSetting, NumbersOfMinutesOnly)
{
    // Blanks are not trimmed, and 1441 is the first number past the largest accepted, 1440, a full
    // day.
    for (const char* bad : {"x", "-1", "5 ", " 5", "1441", "99999", "5m"}) {
        std::string error;
        EXPECT_FALSE(SetIdleLimit(bad, error)) << bad;
        EXPECT_NE(error.find("LECTERN_IDLE must be a number of minutes"), std::string::npos)
            << error;
    }
    std::string error;
    EXPECT_TRUE(SetIdleLimit("1440", error));
    // Accepted last, so the limit is left switched off.
    EXPECT_TRUE(SetIdleLimit("0", error));
}

TEST_F(IdleCaller, AnIdleEndIsLoggedAsIdle)
{
    // The process number keeps test runs going on at the same time out of each other's log.
    std::filesystem::path log = std::filesystem::temp_directory_path() /
                                ("LECTERN-IDLE-" + std::to_string(getpid()) + ".LOG");
    // Must be set before OpenCallLog for the log to go to this file.
    setenv("LECTERN_LOG", log.c_str(), 1);
    OpenCallLog();
    LogCallStart();
    Limit("1");
    StepClock(Minute);
    int code = Poll();
    EXPECT_EQ(code, 2);
    LogCallEnd(code);
    unsetenv("LECTERN_LOG");
    // Opened again without the setting, so that the log has left the temporary file before it is
    // read and removed.
    OpenCallLog();
    std::string text = ReadWholeFile(log);
    std::filesystem::remove(log);
    EXPECT_NE(text.find("Test Caller: call end, idle\r\n"), std::string::npos) << text;
}

}   // namespace
