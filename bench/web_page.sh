#!/bin/sh
# The caller's web page in Chromium beside a plain TCP caller of the same door (see
# bench/web_page.mjs). Usage: bench/web_page.sh [path to the built lectern [webgl|dom]]
set -e
LECTERN=${1:-$(dirname "$0")/../build/lectern}
RENDERER=${2:-}
BUILD=$(dirname "$(realpath "$LECTERN")")
if [ ! -f "$BUILD/web/page/index.html" ]; then
    echo "the web page is not built (npm is needed)"
    exit 1
fi
# Node 20 has its WebSocket client behind a flag (on by default from Node 22).
FLAGS=
if node --experimental-websocket -e '' 2>/dev/null; then
    FLAGS=--experimental-websocket
fi
exec node $FLAGS "$(dirname "$0")/web_page.mjs" "$BUILD" $RENDERER
