// Running programs, the environment and the command line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

std::string GetEnv(std::string_view name);   // empty when unset
int ParamCount();
std::string ParamStr(int index);   // 1-based; 0 is the program's name
void SetCommandLine(int argc, char** argv);

// Finds a program named with a DOS name ("dsz.com") in the current directory, ignoring
// case. Empty when there is none.
std::string FindDosProgram(std::string_view dosName);

// The sysop's shell: COMSPEC, else SHELL, else /bin/sh.
std::string SysopShell();

// Runs `program` with the blank-separated `commandLine` and waits for it. The console
// is suspended around it (the sysop's terminal leaves raw mode and is repainted after).
// With `callerLineBase` not 0, the program's standard input and output are the host
// line of the UART at that base, which stops reading the line meanwhile. Returns the
// program's exit code, or -1 when it could not be started.
int RunProgram(std::string_view program, std::string_view commandLine, uint16_t callerLineBase = 0);

// Lending the caller's line in steps, for a door that has to put its own house in order
// between them. PauseCallerLine makes the host line of the UART at `base` write out what
// it has queued and then stop reading, so that what the far end sends waits in the host;
// it returns the descriptor a program would use as its standard input and output, or -1
// when that UART has no line to lend. Every pause is ended by ResumeCallerLine.
int PauseCallerLine(uint16_t base);
void ResumeCallerLine(uint16_t base);
// RunProgram with `lineFd` (from PauseCallerLine, or -1 for none) as the program's
// standard input and output.
int RunProgramOnLine(std::string_view program, std::string_view commandLine, int lineFd);
// Runs `program` on the terminal `terminalFd` (a pseudo-terminal lent by the watch
// server): its standard input, output and error, and its controlling terminal in a
// session of its own. The console is left as it is.
int RunProgramOnTerminal(std::string_view program, std::string_view commandLine, int terminalFd);

// Ends the program the main thread waits for, if one runs: its process group is sent a
// hang-up, then a request to terminate, then the kill, each given a moment; returns once
// the program has ended (or after the kill's moment). For the signal watchdog.
void EndChildProgram();
