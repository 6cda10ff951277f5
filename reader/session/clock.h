// The session clock, the sysop's keys and the status line.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include "platform/machine/vectors.h"

// The sysop's status line is the screen's last row; the session's window is every row above.
constexpr int StatusRow = 25;
constexpr int SessionRows = StatusRow - 1;

void TimerTick();   // on the BIOS user timer tick (INT 1Ch)
void PollSession();
// The wait of a loop that runs PollSession each round: WaitForEvent, with the ticks that
// nothing PollSession acts on needs held back (the time and idle warnings and ends, and
// the status line's redraw while a screen or a watcher shows it).
void WaitForSessionEvent();

// The 1Ch handler that was in place before TimerTick; TimerTick chains to it. Set by
// start-up when it hooks the tick, read by the tick handler.
extern std::atomic<InterruptHandler> SavedTickVector;

// Ticks since the caller last sent a byte, counted by TimerTick outside the chat.
extern std::atomic<uint32_t> IdleTicks;
// LECTERN_IDLE's minutes (empty: the default, 5; 0: no limit); false with `error` for a
// value that is no such number. Starts the silence afresh.
bool SetIdleLimit(std::string_view setting, std::string& error);

// The time left as the status line shows it: minutes ":" seconds, unpadded.
std::string StatusTimeText(int32_t ticks);
