#!/usr/bin/env bash
# The demo database: a private server under BUILD/demo-db with the marvo sample data, and
# the ODBC files for it. Reuses a running one.
#   demo-db.sh start BUILD     prints the port
#   demo-db.sh stop BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmd=$1 build=$(cd "$2" && pwd)
dir="$build/demo-db"
case "$cmd" in
start)
  if "$here/dbserver.sh" status "$dir" 2>/dev/null; then
    port=$(cat "$dir/port")
  else
    # The window's initial texts name this machine and port 3306: take it when it is free.
    port=$("$here/dbserver.sh" start "$dir" 3306 2>/dev/null) || port=$("$here/dbserver.sh" start "$dir")
  fi
  password=$(sed -n 's/^ORVANE_DEFAULT_PASSWORD:STRING=//p' "$build/CMakeCache.txt")
  if [ ! -f "$dir/loaded" ]; then
    "$build/tools/orvane-sampledata" --password "$password" | "$here/dbserver.sh" sql "$dir"
    touch "$dir/loaded"
  fi
  "$here/odbc-ini.sh" "$dir/odbc" "$port" sa "$password"
  echo "$port"
  ;;
stop)
  "$here/dbserver.sh" stop "$dir"
  ;;
esac
