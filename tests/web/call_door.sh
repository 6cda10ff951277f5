#!/bin/sh
# One web caller, as the browser tests' launcher hands a connection over: standard input
# and output are the socket websockify opened for the page. Takes the first free node
# under $WEB_NODES (a lock held for the call), writes its DOOR.SYS and runs the door on
# the line the web units give it: stdio with LECTERN_DOOR_LINE's options (UTF-8 and no
# telnet unless told). What the door's exit code was is appended to the node's CALLS
# file, for the test to read.
#
#   WEB_LIBRARY        the library (the door's working directory)
#   WEB_NODES          where the node directories are made
#   LECTERN            the door to run
#   LECTERN_DOOR_LINE  the endpoint options after stdio (utf8)
set -u
node=0
n=1
while [ "$n" -le 4 ]; do
    mkdir -p "$WEB_NODES/node$n" || exit 1
    exec 9>>"$WEB_NODES/node$n/NODE.LCK"
    if flock -n 9; then
        node=$n
        break
    fi
    exec 9>&-
    n=$((n + 1))
done
if [ "$node" -eq 0 ]; then
    printf 'All nodes are busy.\r\n'
    exit 0
fi
printf '%s\r\n' COM1: 38400 8 "$node" 38400 Y N Y Y "Web Caller $node" Internet \
    000-000-0000 000-000-0000 "" 10 1 01/01/90 3600 60 GR >"$WEB_NODES/node$node/DOOR.SYS"
cd "$WEB_LIBRARY" || exit 1
LECTERN_SERIAL="3F8:4=stdio,${LECTERN_DOOR_LINE:-utf8}" LECTERN_CONSOLE=none LECTERN_SPEAKER=none \
    "$LECTERN" "$WEB_NODES/node$node/DOOR.SYS" 2>>"$WEB_NODES/node$node/STDERR"
echo "exit $?" >>"$WEB_NODES/node$node/CALLS"
