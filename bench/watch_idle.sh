#!/bin/sh
# CPU of a headless door idling at the main menu with the sysop's seat open: 10 s with no
# watcher (the baseline), then 10 s with a watcher attached in tmux and nothing
# happening; the watcher's own CPU over the same 10 s.
# Usage: bench/watch_idle.sh [path to lectern]   (goal: the door below 0.5% of a core)
set -e
LECTERN=${1:-$(dirname "$0")/../build/lectern}
LECTERN=$(realpath "$LECTERN")
SAMPLE=$(realpath "$(dirname "$0")/../sample")
DIR=$(mktemp -d /tmp/lectern-watch-idle-XXXXXX)
SEAT=$DIR/seat.sock
SOCKET=lectern-watch-idle-$$
cp -r "$SAMPLE"/. "$DIR"
cd "$DIR"
LECTERN_SERIAL='3F8:4=/nonexistent' LECTERN_CONSOLE=none LECTERN_WATCH=$SEAT \
    "$LECTERN" </dev/null >"$DIR/door.log" 2>&1 &
DOOR=$!
cleanup() {
    kill "$DOOR" 2>/dev/null || true
    tmux -L "$SOCKET" kill-server 2>/dev/null || true
    rm -rf "$DIR"
}
trap cleanup EXIT
for i in $(seq 100); do [ -S "$SEAT" ] && break; sleep 0.1; done
[ -S "$SEAT" ] || { echo "the door did not open its seat"; exit 1; }
# Nanoseconds on a CPU, summed over every thread of the process.
ticks() { cat /proc/"$1"/task/*/schedstat | awk '{ ns += $1 } END { printf "%d", ns }'; }
share() { awk -v b="$1" -v a="$2" 'BEGIN { printf "%.1f ms CPU in 10 s = %.3f%% of a core", (a-b)/1e6, (a-b)/1e6/100 }'; }
sleep 2
BEFORE=$(ticks "$DOOR")
sleep 10
AFTER=$(ticks "$DOOR")
echo "door idle, no watcher:       $(share "$BEFORE" "$AFTER")"
tmux -L "$SOCKET" new-session -d -x 80 -y 25 -s s "exec '$LECTERN' --watch '$SEAT'"
sleep 2
WATCHER=$(tmux -L "$SOCKET" display -p -t s "#{pane_pid}")
BEFORE=$(ticks "$DOOR")
WBEFORE=$(ticks "$WATCHER")
sleep 10
AFTER=$(ticks "$DOOR")
WAFTER=$(ticks "$WATCHER")
echo "door idle, watcher attached: $(share "$BEFORE" "$AFTER")"
echo "the watcher itself:          $(share "$WBEFORE" "$WAFTER")"
