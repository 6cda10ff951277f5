// Boots and stops the emulated PC.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include "platform/machine/clock.h"

struct MachineOptions {
    bool WithSerial = false;   // read LECTERN_SERIAL and attach UARTs (the reader)
    int SignalExitCode = 0;    // exit code when SIGHUP/SIGTERM/SIGINT end the program
};

// Starts the interrupt thread and the PIT, the console backend (LECTERN_CONSOLE), the
// UARTs (LECTERN_SERIAL) and the speaker (LECTERN_SPEAKER), installs the BIOS defaults
// in the vector table, and signal handling. Reports a bad setting on standard error and
// returns false.
bool MachineStart(int argc, char** argv, const MachineOptions& options);

struct SerialSetting;
// The serial setting's own entry for `base`, into `entry` (LECTERN_SERIAL set and naming
// it; the standard ports used when it is unset do not count).
bool SerialSettingEntry(uint16_t base, SerialSetting& entry);

// Puts a UART at `base` and `irq` on the line `endpoint` names (as in LECTERN_SERIAL), in
// place of any UART there. False with `error` set when the line does not open.
bool AttachSerialLine(uint16_t base, int irq, std::string_view endpoint, std::string& error);

// The endpoint the UART at `base` is attached to, as its setting spelled it; empty when
// there is no UART there.
std::string SerialEndpoint(uint16_t base);

// The line of the UART at `base` translates CP437 to UTF-8 for the caller (false when
// there is no UART there).
bool SerialLineTranslatesUtf8(uint16_t base);

// Shuts everything down and restores the host terminal; run by Halt after the exit chain.
void MachineStop();

// For tests: a machine with the `none` console, no UARTs, the clock in the given mode,
// no signal handling. May be called again after MachineStop.
void MachineStartForTest(ClockMode clockMode);
