// The session clock (the tick handler), the sysop's keys and the status line on row 25.
#include "reader/session/clock.h"
#include "reader/session/calllog.h"
#include <climits>
#include <cmath>
#include "platform/console/console.h"
#include "platform/machine/exitchain.h"
#include "library/text.h"
#include "platform/machine/clock.h"
#include "platform/machine/idle.h"
#include "platform/console/keydecode.h"
#include "platform/seat/watch.h"
#include "reader/link/link.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "reader/session/chat.h"
#include "reader/session/state.h"

std::atomic<InterruptHandler> SavedTickVector{nullptr};
std::atomic<uint32_t> IdleTicks{0};

// How long a silent caller may stay, in ticks; 0 lets him stay. The warning is given
// once per silence.
static int32_t IdleLimitTicks = 0;
static bool IdleWarningGiven = false;
// ReceivedBytes at the last look.
static uint32_t IdleSeenReceived = 0;

constexpr int32_t DefaultIdleMinutes = 5;
constexpr int32_t MaxIdleMinutes = 1440;
constexpr std::string_view LastMinuteWarning = "\x1b[s\x1b[24;1H 1 minute left. \x1b[u\a";
// The idle warning, in the time warning's manner: a caller with time left is told that it
// is his silence, not his time, that is running out.
constexpr std::string_view IdleWarning = "\x1b[s\x1b[24;1H Are you still there? \x1b[u\a";

constexpr int32_t TicksPerMinute = 1092;
constexpr uint16_t StatusRefreshTicks = 18;   // redrawn once more than this has passed
constexpr uint16_t DtrDropTicks = 18;
constexpr uint8_t StatusAttribute = 0x70;   // black on light grey
constexpr int NameColumn = 1;
constexpr int TimeColumn = 30;
constexpr int HelpColumn = 40;

// Ticks per second as the original run time held 18.2 in its six-byte real; the
// status line's rounding depends on this exact value.
constexpr double TicksPerSecond = 18.20000000001164;

static void SaturatingIncrement(std::atomic<uint16_t>& counter)
{
    uint16_t value = counter.load(std::memory_order_relaxed);
    while (value < 65535 &&
           !counter.compare_exchange_weak(value, uint16_t(value + 1), std::memory_order_relaxed)) {
    }
}

void TimerTick()
{
    if (!ChatActive.load(std::memory_order_relaxed)) {
        TimeLeftTicks.fetch_sub(1, std::memory_order_relaxed);
        IdleTicks.fetch_add(1, std::memory_order_relaxed);
    }
    SaturatingIncrement(StatusTicks);
    SaturatingIncrement(StopwatchTicks);
    InterruptHandler previous = SavedTickVector.load(std::memory_order_relaxed);
    if (previous)
        previous();
}

std::string StatusTimeText(int32_t ticks)
{
    long minutes = long(std::trunc(double(ticks) / TicksPerSecond / 60.0));
    long seconds = std::lround(double(ticks % TicksPerMinute) / TicksPerSecond);
    return std::to_string(minutes) + ":" + std::to_string(seconds);
}

// Writes on row 25 with the window widened to the whole screen; the caller restores.
static void WriteStatusAt(int column, std::string_view text)
{
    // The last cell of the screen would scroll it: nothing is written past column 79.
    int room = ScreenColumns - column;
    if (room <= 0)
        return;
    GotoXY(column, StatusRow);
    WriteString(text.substr(0, size_t(room)));
}

struct SavedScreenPlace {
    uint8_t Attribute;
    int Row;
    int Column;
};

static SavedScreenPlace EnterStatusRow()
{
    SavedScreenPlace place{GetTextAttr(), 0, 0};
    GetCursor(place.Row, place.Column);
    Window(1, 1, ScreenColumns, ScreenRows);
    return place;
}

static void LeaveStatusRow(const SavedScreenPlace& place)
{
    Window(1, 1, ScreenColumns, SessionRows);
    TextAttr(place.Attribute);
    GotoXY(place.Column, place.Row);
}

static void DrawStatusLine()
{
    SavedScreenPlace place = EnterStatusRow();
    StatusTicks.store(0, std::memory_order_relaxed);
    GotoXY(1, StatusRow);
    TextAttr(StatusAttribute);
    if (LocalEcho) {
        bool chat = ChatActive.load(std::memory_order_relaxed);
        ClrEol();
        WriteStatusAt(NameColumn, chat ? std::string_view("^Z = Exit  ^X = User window")
                                       : std::string_view(UserName));
        WriteStatusAt(TimeColumn, StatusTimeText(TimeLeftTicks.load(std::memory_order_relaxed)));
        WriteStatusAt(HelpColumn, chat ? "^A = Shell  ^L = Redraw  ^S = Shut up"
                                       : "F1=Dump   F2=Kick   F3=Screen   F4=Chat");
    }
    LeaveStatusRow(place);
    if (WatchServing())
        SetWatchSummary(UserName + ", " +
                        StatusTimeText(TimeLeftTicks.load(std::memory_order_relaxed)) + " left");
}

static void KickCaller()
{
    // The light green stays the text colour afterwards.
    TextColor(LightGreen);
    SavedScreenPlace place = EnterStatusRow();
    WriteStatusAt(52, "DTR DROP!");
    LeaveStatusRow(place);

    NoteCallEnd(CallEnd::Kicked);
    LowerDtr();
    StopwatchTicks.store(0, std::memory_order_relaxed);
    while (StopwatchTicks.load(std::memory_order_relaxed) < DtrDropTicks) {
        NeedTickWithin(DtrDropTicks - StopwatchTicks.load(std::memory_order_relaxed));
        WaitForEvent();
    }
    RaiseDtr();
}

static void ToggleLocalScreen()
{
    LocalEcho = !LocalEcho;
    LocalScreenOn = LocalEcho;
    ClrScr();
}

// The sysop's keys are extended keys by their scan codes; the plain characters that share
// those codes are not theirs.
static void HandleLocalKey(uint8_t c)
{
    bool scanCode = ExtendedKeyPending;
    ExtendedKeyPending = false;
    if (c == 0 && !scanCode) {
        ExtendedKeyPending = true;
        return;
    }
    switch (c) {
    // The arrows arrive as the final letters of the ANSI cursor sequences.
    case ScanUp: LastKey = scanCode ? 'A' : c; return;
    case ScanDown: LastKey = scanCode ? 'B' : c; return;
    case ScanRight: LastKey = scanCode ? 'C' : c; return;
    case ScanLeft: LastKey = scanCode ? 'D' : c; return;
    // ";", "<", "=" and ">" typed as characters are swallowed.
    case ScanF1:
        if (scanCode)
            Halt(3);
        return;
    case ScanF2:
        if (scanCode)
            KickCaller();
        return;
    case ScanF3:
        if (scanCode)
            ToggleLocalScreen();
        return;
    case ScanF4:
        if (scanCode)
            SysopChat();
        return;
    default: LastKey = UpperChar(c); return;
    }
}

bool SetIdleLimit(std::string_view setting, std::string& error)
{
    int32_t minutes = DefaultIdleMinutes;
    if (!setting.empty()) {
        bool digits = setting.size() <= 4;
        minutes = 0;
        for (char c : setting) {
            digits = digits && c >= '0' && c <= '9';
            minutes = digits ? minutes * 10 + (c - '0') : 0;
        }
        if (!digits || minutes > MaxIdleMinutes) {
            error = "LECTERN_IDLE must be a number of minutes from 0 (no limit) to " +
                    std::to_string(MaxIdleMinutes) + ", not \"" + std::string(setting) + "\"";
            return false;
        }
    }
    IdleLimitTicks = minutes * TicksPerMinute;
    IdleTicks.store(0, std::memory_order_relaxed);
    IdleWarningGiven = false;
    IdleSeenReceived = ReceivedBytes.load(std::memory_order_relaxed);
    return true;
}

// The caller's silence: any byte from him starts it again, whether it still waits in the
// receive ring or was taken since the last look (between a poll and the loop's read). A
// local session has no caller to hold the node.
static void CheckIdleCaller()
{
    if (!PortOpen)
        return;
    uint32_t received = ReceivedBytes.load(std::memory_order_relaxed);
    bool moved = received != IdleSeenReceived;
    IdleSeenReceived = received;
    if (moved || !ReceiveQueueEmpty()) {
        IdleTicks.store(0, std::memory_order_relaxed);
        IdleWarningGiven = false;
        return;
    }
    if (IdleLimitTicks == 0)
        return;
    uint32_t silent = IdleTicks.load(std::memory_order_relaxed);
    // With one minute allowed there is no minute less one to warn at.
    int32_t warnAt = IdleLimitTicks - TicksPerMinute;
    if (warnAt > 0 && silent >= uint32_t(warnAt) && !IdleWarningGiven) {
        SendString(IdleWarning);
        IdleWarningGiven = true;
    }
    if (silent >= uint32_t(IdleLimitTicks)) {
        NoteCallEnd(CallEnd::Idle);
        Halt(2);   // as a time-out
    }
}

void PollSession()
{
    LastKey = 0;
    if (TimeLeftTicks.load(std::memory_order_relaxed) < TicksPerMinute && !MinuteWarningGiven) {
        SendString(LastMinuteWarning);
        MinuteWarningGiven = true;
    }
    if (TimeLeftTicks.load(std::memory_order_relaxed) < 0)
        Halt(2);
    CheckIdleCaller();
    if (KeyPressed())
        HandleLocalKey(ReadKey());
    if (StatusTicks.load(std::memory_order_relaxed) > StatusRefreshTicks)
        DrawStatusLine();
}

// The status line changes for somebody only on the tty console's screen or a watcher's;
// a socket that waits for watchers is not one (a watcher who comes wakes the door).
static bool StatusLineSeen()
{
    return ActiveConsoleBackend() == ConsoleBackend::Tty || WatcherCount() > 0;
}

static void NeedCountAt(int64_t ticksLeft, int64_t& need)
{
    if (ticksLeft > 0 && ticksLeft < need)
        need = ticksLeft;
}

// Ticks until the first of PollSession's checks that the clock alone can change turns.
static uint32_t SessionTicksNeeded()
{
    // Input already waiting is taken a round at a time (an extended key over two polls, a
    // byte the loop passed over): the next round comes with the next tick, as always.
    if (KeyPressed() || (PortOpen && !ReceiveQueueEmpty()))
        return 1;
    int64_t need = INT32_MAX;
    if (!ChatActive.load(std::memory_order_relaxed)) {
        int64_t left = TimeLeftTicks.load(std::memory_order_relaxed);
        if (!MinuteWarningGiven)
            NeedCountAt(left - (TicksPerMinute - 1), need);
        NeedCountAt(left + 1, need);
        if (PortOpen && IdleLimitTicks > 0) {
            int64_t silent = IdleTicks.load(std::memory_order_relaxed);
            int64_t warnAt = IdleLimitTicks - TicksPerMinute;
            if (warnAt > 0 && !IdleWarningGiven)
                NeedCountAt(warnAt - silent, need);
            NeedCountAt(IdleLimitTicks - silent, need);
        }
    } else {
        need = 1;   // the chat's own clock
    }
    if (StatusLineSeen())
        NeedCountAt(StatusRefreshTicks + 1 - int64_t(StatusTicks.load(std::memory_order_relaxed)),
                    need);
    return need > 0 ? uint32_t(need) : 1;
}

void WaitForSessionEvent()
{
    NeedTickWithin(SessionTicksNeeded());
    WaitForEvent();
}
