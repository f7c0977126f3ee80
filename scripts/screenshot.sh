#!/usr/bin/env bash
# Retakes docs/screenshot.png: the window after Show on the demo database, rendered offscreen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
"$root/scripts/build.sh"
started=0
"$root/scripts/dbserver.sh" status "$build/demo-db" 2>/dev/null || started=1
port=$("$root/scripts/demo-db.sh" start "$build")
[ $started -eq 1 ] && trap '"$root/scripts/demo-db.sh" stop "$build"' EXIT
ODBCSYSINI="$build/demo-db/odbc" ODBCINI="$build/demo-db/odbc/odbc.ini" QT_QPA_PLATFORM=offscreen \
  "$build/tools/orvane-screenshot" "$port" "$root/docs/screenshot.png"
