// The sysop's seat: a Unix socket where the door serves its local screen to watchers
// (`lectern --watch PATH`), who see the screen as the tty console draws it and type on
// the local keyboard. A watcher can also be lent a pseudo-terminal for a program (the
// sysop's shell), relayed to that watcher alone.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include "platform/seat/seat_protocol.h"

// Where a seat is: a setting that names a directory means DIR/node-N.sock for node N;
// anything else is the socket's own path.
std::string WatchSocketPath(const std::string& setting, uint16_t node);
bool IsWatchDirectory(const std::string& setting);

// Serves the screen on a socket at `path`, mode 0600. A socket there that nobody
// answers (a door that died) is replaced; a live one, anything that is not a socket or
// anything of another user is left alone, and a directory others can write that is not
// sticky is refused: false, with `error` saying why.
bool WatchStart(const std::string& path, std::string& error);
// Sends every watcher away and removes the socket. Safe to call twice.
void WatchStop();
bool WatchServing();
int WatcherCount();

// One line that tells this node apart in the list of seats (the caller, the time left).
void SetWatchSummary(std::string_view summary);

// Whether watcher `id` (as LastKeySource names it) is still attached.
bool WatcherAttached(int id);
// A pseudo-terminal whose other side is relayed to watcher `id`, sized as that
// watcher's terminal: the slave side, for a program's standard input, output and error,
// or -1 when the watcher is gone or no pseudo-terminal can be had. The watcher's keys go
// to it, not to the keyboard, until CloseWatcherTerminal; then the watcher gets the
// screen back.
int OpenWatcherTerminal(int id);
void CloseWatcherTerminal(int id, int slaveFd);

// The watcher's side (`lectern --watch`). WatchAttach draws the door's screen on this
// terminal until Ctrl-] or the door's end; WatchList prints the seats the setting names
// with each node's summary. Both return the process's exit code.
int WatchAttach(const std::string& path);
int WatchList(const std::string& setting);

// How the two sides talk: platform/seat/seat_protocol.h.
