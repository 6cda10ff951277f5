// The emulated PIT: IRQ 0 at 1193182 / 65536 Hz from the host's monotonic clock. The
// BIOS handler on vector 08h counts the tick, then calls INT 1Ch.
//
// Tests can take the clock over: Stopped, it moves only by StepClock; Fast, it also
// moves one tick whenever the program would otherwise wait idle (so a ten-second wait
// takes no time, and no tick is lost or doubled).
#pragma once
#include <cstdint>

constexpr double PitHz = 1193182.0;
constexpr double TickHz = PitHz / 65536.0;   // 18.2065 ticks per second

// The PIT's ports: counters 0 to 2 and the mode register.
constexpr uint16_t PitFirstPort = 0x40;
constexpr uint16_t PitPortCount = 4;

enum class ClockMode { Real, Stopped, Fast };

void SetClockMode(ClockMode mode);
ClockMode GetClockMode();

// Delivers `ticks` timer interrupts, each handled (08h, then 1Ch) before it returns.
// Must not be called with interrupts disabled.
void StepClock(uint32_t ticks);

// For the main thread's next WaitForEvent in the Real clock: nothing its loop looks at
// needs a tick before the `ticks`-th from now (1: the next, as with no declaration).
// Declarations of one wait take the smallest; the wait ends them. Ticks not needed are
// not delivered on time but owed: all of them run, in order, before the wait returns.
// The test clocks ignore it.
void NeedTickWithin(uint32_t ticks);

// Ticks delivered since the machine started (the BIOS tick count).
uint32_t BiosTickCount();

// Milliseconds of machine time: host time in Real mode, tick-derived virtual time
// (plus what Delay added) in the test modes.
uint64_t MachineMs();
