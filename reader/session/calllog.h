// The call log: one whole line per event of a call (who called, what he read, how the
// call ended), for the sysop. LECTERN.LOG in the library, LECTERN_LOG=PATH elsewhere,
// LECTERN_LOG=none not at all. Each line is appended on its own, with the same rule as
// the popularity log, so a log that another tool renamed away is started again by the
// next line.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

// Reads LECTERN_LOG; at start-up, once the program works in the library.
void OpenCallLog();

// "2026-12-23T22:40:03+01:00 node 1 Jane Reader: TEXT", in local time.
void LogCallEvent(std::string_view text);

// The call's first line: the line it came on, its rate, the terminal the greeting found.
void LogCallStart();

// How the call ended, where the exit code alone cannot tell.
enum class CallEnd { ByExitCode, Quit, Idle, Kicked };
void NoteCallEnd(CallEnd reason);
// The call's last line, from the exit procedure; only after a start was logged.
void LogCallEnd(int exitCode);

// The parts of a line, for tests.
std::string CallLogTime(std::time_t when);
std::string CallEndText(CallEnd reason, int exitCode);
