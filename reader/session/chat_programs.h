// The programs the sysop's chat runs: the sysop's shell, with the port closed, and the
// ZMODEM receiver, on the caller's line.
#pragma once

// Runs the sysop's shell with the port closed and opens the port again afterwards (when
// ComPort is not 0). What the caller sent before and during the shell is kept for the
// door to read afterwards.
void RunChatShell();

// Whether the sysop who pressed the shell key has a terminal for the shell: always on
// an unwatched node; on a watched one, the watcher who pressed it while still attached,
// or the sysop's own terminal.
bool ChatShellReachable();
// Tells the sysop, on the local screen only, that there is no terminal for a shell.
void ShowNoShellNote();

// Runs "dsz.com" from the current directory with the command line "rz", the caller's
// line as its standard input and output. Nothing happens when there is no such program.
void RunChatReceiver();
