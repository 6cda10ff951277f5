#!/bin/sh
# CPU of a reader idling 10 s at the main menu in local mode, at a terminal (tmux).
# Usage: bench/session_idle.sh [path to lectern]   (goal: below 0.5% of a core)
set -e
LECTERN=${1:-$(dirname "$0")/../build/lectern}
LECTERN=$(realpath "$LECTERN")
SAMPLE=$(realpath "$(dirname "$0")/../sample")
DIR=$(mktemp -d /tmp/lectern-idle-XXXXXX)
SOCKET=lectern-idle-$$
cp -r "$SAMPLE"/. "$DIR"
tmux -L "$SOCKET" new-session -d -x 80 -y 25 -s s "cd '$DIR' && exec '$LECTERN'"
sleep 3
PID=$(tmux -L "$SOCKET" display -p -t s "#{pane_pid}" 2>/dev/null || true)
if [ -z "$PID" ]; then
    echo "the reader did not start"; tmux -L "$SOCKET" kill-server; rm -rf "$DIR"; exit 1
fi
HZ=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$PID/stat"; }
BEFORE=$(ticks)
sleep 10
AFTER=$(ticks)
tmux -L "$SOCKET" send-keys -t s q
sleep 1
tmux -L "$SOCKET" kill-server 2>/dev/null || true
rm -rf "$DIR"
awk -v b="$BEFORE" -v a="$AFTER" -v hz="$HZ" \
    'BEGIN { printf "idle at the main menu: %.2f s CPU in 10 s = %.2f%% of a core\n", (a-b)/hz, (a-b)/hz*10 }'
