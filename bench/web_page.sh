#!/bin/sh
# The caller's web page in Chromium beside a plain TCP caller of the same door (see
# bench/web_page.mjs). Usage: bench/web_page.sh [path to the built lectern]
set -e
LECTERN=${1:-$(dirname "$0")/../build/lectern}
BUILD=$(dirname "$(realpath "$LECTERN")")
if [ ! -f "$BUILD/web/page/index.html" ]; then
    echo "the web page is not built (npm is needed)"
    exit 1
fi
exec node "$(dirname "$0")/web_page.mjs" "$BUILD"
