// Boots and stops the emulated PC.
#pragma once
#include "platform/clock.h"

struct MachineOptions {
    bool WithSerial = false;   // read LECTERN_SERIAL and attach UARTs (the reader)
    int SignalExitCode = 0;    // exit code when SIGHUP/SIGTERM/SIGINT end the program
};

// Starts the interrupt thread and the PIT, the console backend (LECTERN_CONSOLE), the
// UARTs (LECTERN_SERIAL) and the speaker (LECTERN_SPEAKER), installs the BIOS defaults
// in the vector table, and signal handling. Reports a bad setting on standard error and
// returns false.
bool MachineStart(int argc, char** argv, const MachineOptions& options);

// Shuts everything down and restores the host terminal; run by Halt after the exit chain.
void MachineStop();

// For tests: a machine with the `none` console, no UARTs, the clock in the given mode,
// no signal handling. May be called again after MachineStop.
void MachineStartForTest(ClockMode clockMode);
