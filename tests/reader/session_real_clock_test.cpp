// The session on the Real clock, where its waits sleep until the next thing due: the
// time left is right after a long silence, the idle warning and the idle end come with
// nothing else to wake the door, and a watcher who comes is shown the status line as it
// is now. Each wait has a bound far beyond what it needs; a helper thread sleeps only as
// the caller's silence.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include "platform/console/console.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/idle.h"
#include "platform/machine/vectors.h"
#include "platform/seat/seat_protocol.h"
#include "platform/seat/watch.h"
#include "reader/session/clock.h"
#include "reader/session/input.h"
#include "tests/reader/session_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
const auto TickPeriod = std::chrono::nanoseconds(int64_t(1e9 / TickHz));
constexpr auto GiveUpAfter = std::chrono::seconds(20);
constexpr int32_t Minute = 1092;
const std::string IdleWarning = "\x1b[s\x1b[24;1H Are you still there? \x1b[u\a";

class RealClockSession : public SessionTest {
  protected:
    RealClockSession() { Mode = ClockMode::Real; }
    void SetUp() override
    {
        SessionTest::SetUp();
        SavedTickVector.store(GetVector(UserTickVector));
        SetVector(UserTickVector, TimerTick);
        OpenDeviceLessPort();
        SetSendCapture([](uint8_t b) {
            CaptureSent(b);
            DrainTransmitRing();
        });
        MinuteWarningGiven = true;
        TimeLeftTicks.store(100 * Minute);
        std::string error;
        ASSERT_TRUE(SetIdleLimit("0", error)) << error;
    }
    void TearDown() override
    {
        WatchStop();
        SetVector(UserTickVector, SavedTickVector.load());
        std::string ignored;
        SetIdleLimit("0", ignored);
        ClosePortForTest();
        SessionTest::TearDown();
    }
};

// The caller types `key` after `silence` of the host's time.
std::thread CallerTypesAfter(Clock::duration silence, char key)
{
    Clock::time_point at = Clock::now() + silence;
    return std::thread([at, key] {
        std::this_thread::sleep_until(at);
        QueueFromCaller(std::string(1, key));
        SignalEvent();
    });
}

TEST_F(RealClockSession, TheTimeLeftAfterALongSilenceIsRightToTheTick)
{
    StatusTicks.store(0);
    int32_t left = TimeLeftTicks.load();
    uint32_t ticks = BiosTickCount();
    constexpr int64_t Silence = 60;
    Clock::time_point start = Clock::now();
    std::thread caller = CallerTypesAfter(Silence * TickPeriod, 'x');
    EXPECT_EQ(WaitInput(false), 'x');
    Clock::duration took = Clock::now() - start;
    caller.join();

    int64_t counted = left - TimeLeftTicks.load();
    EXPECT_EQ(counted, int64_t(BiosTickCount() - ticks)) << "one handler run a tick";
    EXPECT_GE(counted, Silence - 1);
    EXPECT_LE(counted, took / TickPeriod + 1);
    // The status line was drawn on the way out, with the time as it was then (the clock
    // runs on time again after the wait: a tick or two may have come since).
    bool drawnNow = false;
    for (int32_t since = 0; since <= 5; ++since)
        drawnNow = drawnNow || ScreenRow(25).substr(29, 10).find(
                                   StatusTimeText(TimeLeftTicks.load() + since) + " ") == 0;
    EXPECT_TRUE(drawnNow) << ScreenRow(25);
}

TEST_F(RealClockSession, TheIdleWarningAndTheIdleEndComeWithNothingElseToWakeTheDoor)
{
    std::string error;
    ASSERT_TRUE(SetIdleLimit("2", error)) << error;
    constexpr uint32_t WarnAt = 2 * Minute - Minute;
    constexpr uint32_t LimitAt = 2 * Minute;
    // The silence so far: a second short of the warning. Once the warning is out, a
    // second short of the end.
    IdleTicks.store(WarnAt - 18);
    static uint32_t silentAtWarning;
    silentAtWarning = 0;
    SetSendCapture([](uint8_t b) {
        CaptureSent(b);
        DrainTransmitRing();
        if (silentAtWarning == 0 && SentBytes.find(IdleWarning) != std::string::npos) {
            silentAtWarning = IdleTicks.load();
            IdleTicks.store(LimitAt - 18);
        }
    });
    Clock::time_point start = Clock::now();
    int code = RunUntilHalt([] { WaitInput(false); });
    Clock::duration took = Clock::now() - start;

    EXPECT_EQ(code, 2) << "ended as a time-out";
    EXPECT_NE(SentBytes.find(IdleWarning), std::string::npos);
    EXPECT_GE(silentAtWarning, WarnAt);
    // Within the bound a late deadline would pass: the warning and the end are due about
    // a second each, and a deadline missed would have slept for a minute.
    EXPECT_LT(took, GiveUpAfter);
    EXPECT_LT(silentAtWarning, WarnAt + uint32_t(GiveUpAfter / TickPeriod));
}

// Input that arrives together is taken a round at a time, each round at the next tick
// at the latest: a wait with input already waiting does not sleep for the clock.
struct WaitingInputCase {
    const char* Name;
    std::string Keyboard;   // keys the sysop typed, as the PC keyboard gives them
    std::string Line;       // bytes from the caller
    uint8_t Key;            // what the wait returns
};

class WaitingInput : public RealClockSession,
                     public ::testing::WithParamInterface<WaitingInputCase> {};

TEST_P(WaitingInput, IsTakenWithoutWaitingForTheNextDeadline)
{
    const WaitingInputCase& input = GetParam();
    // Should the wait sleep for its deadline, this ends it after a long while with a key
    // the case does not expect.
    std::mutex mutex;
    std::condition_variable done;
    bool returned = false;
    bool rescued = false;
    std::thread rescue([&] {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, GiveUpAfter, [&] { return returned; })) {
            rescued = true;
            QueueFromCaller("?");
            SignalEvent();
        }
    });
    PushKeys(input.Keyboard);
    QueueFromCaller(input.Line);
    // As when it all came while the door slept: the wake-up for it is spent.
    SignalEvent();
    WaitForEvent();
    uint8_t key = WaitInput(false);
    {
        std::lock_guard lock(mutex);
        returned = true;
    }
    done.notify_all();
    rescue.join();
    EXPECT_EQ(key, input.Key);
    EXPECT_FALSE(rescued) << "the wait slept with input waiting";
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitingInput,
                         ::testing::Values(WaitingInputCase{"AnExtendedKeyOverTwoRounds",
                                                            std::string("\0H", 2), "", 'A'},
                                           WaitingInputCase{"ANulFromTheCallerThenAKey", "",
                                                            std::string("\0x", 2), 'x'}),
                         [](const ::testing::TestParamInfo<WaitingInputCase>& info) {
                             return std::string(info.param.Name);
                         });

// A watcher by hand, on the seat's protocol: connected, sized, and its screen decoded.
struct Watcher {
    int Fd = -1;
    std::string Pending;
    SeatView View;
    bool Greeted = false;

    bool Connect(const std::string& path)
    {
        Fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        std::string size = WatchMessage(WatchSizeMessage, WatchSizePayload(25, 80));
        return write(Fd, size.data(), size.size()) == ssize_t(size.size());
    }
    std::string Row(int row) const
    {
        std::string text;
        for (const Cell& cell : View.Screen.Cells[size_t(row - 1)])
            text.push_back(char(cell.Char));
        return text;
    }
    // Reads and draws until `shown` holds for the screen; false after a long while.
    template <class Shown> bool Shows(Shown&& shown)
    {
        Clock::time_point giveUp = Clock::now() + GiveUpAfter;
        while (!shown(*this)) {
            if (Clock::now() > giveUp)
                return false;
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[8192];
            ssize_t got = read(Fd, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            Pending.append(buffer, size_t(got));
            if (!Greeted) {
                if (Pending.size() < WatchGreeting.size())
                    continue;
                Pending.erase(0, WatchGreeting.size());
                Greeted = true;
            }
            if (!TakeWatchMessages(Pending, [this](char type, std::string_view payload) {
                    return View.Apply(type, payload) != SeatUpdate::Bad;
                }))
                return false;
        }
        return true;
    }
    ~Watcher()
    {
        if (Fd >= 0)
            close(Fd);
    }
};

TEST_F(RealClockSession, AWatcherWhoComesIsShownTheStatusLineAsItIsNow)
{
    ScratchDir scratch("lectern-seat");
    std::string path = (scratch.Path / "node-1.sock").string();
    std::string error;
    ASSERT_TRUE(WatchStart(path, error)) << error;
    // Drawn once at the start; then the door sleeps, as nobody sees the line.
    TimeLeftTicks.store(100 * Minute + 182);
    StatusTicks.store(19);
    PollSession();
    ASSERT_EQ(ScreenRow(25).substr(29, 7), "100:10 ");

    // The watcher comes after three seconds of silence, waits for the line to show the
    // time then left (100:7, or a second or two less on a loaded machine, never the
    // 100:10 of the start), and types a key that ends the wait.
    std::string shown;
    bool current = false;
    std::thread seat([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        Watcher watcher;
        if (watcher.Connect(path)) {
            current = watcher.Shows([](const Watcher& w) {
                std::string time = w.Row(25).substr(29, 7);
                return time.rfind("100:", 0) == 0 && time != "100:10 " && time != "100:9  ";
            });
            shown = watcher.Row(25);
        }
        QueueFromCaller("x");
        SignalEvent();
    });
    EXPECT_EQ(WaitInput(false), 'x');
    seat.join();
    EXPECT_TRUE(current) << "the watcher was shown " << shown;
}

}   // namespace
