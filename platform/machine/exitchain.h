// Program end as a DOS run time does it. `ExitProc` is the head of the exit chain:
// a program saves the current value, installs its own procedure, and its procedure
// puts the saved value back before it returns. Halt runs the chain: it takes the head,
// clears it, calls it, and repeats until the head stays empty; so each procedure runs
// once, newest first. Then the machine is shut down (console restored) and the process
// ends with `ExitCode`.
#pragma once
#include <cstdint>
#include <string_view>

using ExitProcedure = void (*)();

ExitProcedure GetExitProc();
void SetExitProc(ExitProcedure procedure);

// The code the process will end with; exit procedures may read it.
int GetExitCode();

[[noreturn]] void Halt(int code);
// Whether Halt has begun.
bool HaltStarted();

// DOS error numbers for run-time errors.
constexpr int DosFileNotFound = 2;
constexpr int DosPathNotFound = 3;
constexpr int DosTooManyFiles = 4;
constexpr int DosAccessDenied = 5;
constexpr int DosDiskReadError = 100;
constexpr int DosDiskWriteError = 101;
constexpr int DosFileNotOpen = 103;
constexpr int DosInvalidNumber = 106;

// Writes "Runtime error n" on the local console, then Halt(n).
[[noreturn]] void RunError(int number);

// A message that ends the run is also written to standard error when the program ends,
// as one line "NAME: text" (CR and LF in `text` become blanks), after the console has
// given the terminal back. The first message noted before the end is the one written.
void NoteEndingMessage(std::string_view text);
// NAME for that line; "lectern" until a program says otherwise.
void SetProgramName(std::string_view name);
const char* GetProgramName();

// The exit code used when SIGHUP, SIGTERM or SIGINT ends the program (through the chain).
void SetSignalExitCode(int code);
int GetSignalExitCode();

// Test seam: called with the code after the exit chain has run, instead of ending the
// process. A test may throw from it to get back to the test body (see tests/support).
// When it returns, the process ends as usual.
using HaltHook = void (*)(int code);
void SetHaltHook(HaltHook hook);

// Set by the boot room, from the rooms above: what Halt runs once the chain is done
// (the machine's shut-down, the console restored), and where RunError's line is written
// (the local console). Unset, Halt only ends the process, and RunError's line is only
// noted for standard error.
using MachineStopProcedure = void (*)();
void SetMachineStop(MachineStopProcedure stop);
using LocalLineWriter = void (*)(std::string_view text);
void SetLocalLineWriter(LocalLineWriter write);

// A fresh chain, no code, no message: for a fresh machine.
void ResetExitChain();
