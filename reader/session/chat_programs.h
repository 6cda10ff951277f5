// The programs the sysop's chat runs: the sysop's shell, with the port closed, and the
// ZMODEM receiver, on the caller's line.
#pragma once

// Runs the sysop's shell with the port closed and opens the port again afterwards (when
// ComPort is not 0). What the caller sent before and during the shell is kept for the
// door to read afterwards.
void RunChatShell();

// Runs "dsz.com" from the current directory with the command line "rz", the caller's
// line as its standard input and output. Nothing happens when there is no such program.
void RunChatReceiver();
