// What the modules of the machine core tell each other; not for the programs.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include "platform/machine/clock.h"

// Futex waits on one 32-bit word: the only wake-up that a signal handler may also send.
// FutexWait returns when the word differs from `expected`, on a wake, a signal or the
// timeout (relative; null waits without end).
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout);
void FutexWakeAll(std::atomic<uint32_t>& word);

// cpu.cpp: the interrupt thread takes the interrupt lock through this, so that stopping
// the machine never waits on a main program that halted with interrupts disabled.
// False when `cancel` became true first.
bool DisableInterruptsUnless(const std::atomic<bool>& cancel);
void WakeInterruptLockWaiters();
// Whether this thread holds the interrupt lock (a lock-free read of its own depth).
bool InterruptsDisabledByThisThread();
// Forgets every holder: for a fresh machine in tests.
void ResetInterruptLock();

// vectors.cpp: all 256 vectors back to the BIOS defaults, the tick count to 0.
void InstallBiosVectors();

// interrupts.cpp: the interrupt thread with the PIC and the PIT.
void InterruptsStart(ClockMode mode);
void InterruptsStop();
bool OnInterruptThread();
// Called by the outermost EnableInterrupts of a thread other than the interrupt thread,
// still holding the lock: runs the handlers of the requests now deliverable. True when
// it ran one.
bool DeliverPendingInterrupts();
// One timer tick; true when it was handled, false when the PIC holds it back (IRQ 0
// masked, or behind an IRQ still in service) or the machine is not running.
bool StepOneTick();
void AddVirtualMs(uint32_t ms);

// ports.cpp: an empty bus.
void ResetPortBus();

// idle.cpp
void SetMainThread();
bool OnMainThread();

// signals.cpp
// On the main thread before any machine thread starts, so that every thread inherits
// the mask and the watchdog alone takes SIGHUP, SIGTERM and SIGINT.
void BlockEndingSignals();
void SignalsStart();
void SignalsStop();
bool SignalPending();
// Halt tells the watchdog that the main thread got there.
void NoteHaltReached();
bool HaltStarted();
// While a child program runs on the sysop's terminal, its Ctrl-C is the child's.
void IgnoreTerminalInterrupts(bool ignore);

// program.cpp: ends the program the main thread waits for, if one runs: its process
// group is sent a hang-up, then a request to terminate, then the kill, each given a
// moment; returns once the program has ended (or after the kill's moment).
void EndChildProgram();

// exitchain.cpp
void ResetExitChain();
