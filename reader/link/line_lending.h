// Lending the caller's line to another program, as a DOS door does for a file transfer
// or the sysop's shell. What the door has queued for the caller reaches the line before
// the program starts (a caller that takes nothing for ten seconds is not waited for).
#pragma once
#include <cstdint>
#include <string_view>

// Runs `program` with the caller's line as its standard input and output; the door does
// not read the line meanwhile. Without an open port the program runs without the line.
// Returns the program's exit code, or -1 when it could not be started.
int RunOnCallerLine(std::string_view program, std::string_view commandLine);

// Runs `program` with the port closed and opens COM port `comPort` again afterwards
// (when it is not 0), so that the program could use the port itself. What the caller
// sent before and during the program is kept for the door to read afterwards. With
// `terminalFd`, the program runs on that terminal rather than the sysop's own.
int RunWithPortClosed(std::string_view program, std::string_view commandLine, uint16_t comPort,
                      int terminalFd = -1);
