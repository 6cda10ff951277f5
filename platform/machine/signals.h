// SIGHUP, SIGTERM and SIGINT: how they end the program, and what the boot room sets up
// for them.
#pragma once

// On the main thread before any machine thread starts, so that every thread inherits
// the mask and the watchdog alone takes SIGHUP, SIGTERM and SIGINT.
void BlockEndingSignals();
void SignalsStart();
void SignalsStop();

// For a long loop that does not wait: a pending SIGTERM, SIGHUP or SIGINT ends the
// program through the exit chain here, as it would in WaitForEvent. On the main thread,
// outside Halt.
void HaltOnPendingSignal();

// Halt tells the watchdog that the main thread got there.
void NoteHaltReached();

// While a child program runs on the sysop's terminal, its Ctrl-C is the child's.
void IgnoreTerminalInterrupts(bool ignore);

// Set by the boot room, from the rooms above: what gives the sysop's terminal back with
// write() and tcsetattr() alone (on a fatal signal, or when the main thread does not
// reach Halt in time), and what ends the program the main thread waits for, so that it
// gets to the exit chain. Unset, nothing is done for either.
using SignalAction = void (*)();
void SetSignalActions(SignalAction restoreTerminal, SignalAction endChildProgram);
