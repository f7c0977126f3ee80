#!/usr/bin/env bash
# Installs what is missing, builds, starts the demo database and opens the window.
# The demo server stops when the window closes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=$root/build
port=$("$root/scripts/demo-db.sh" start "$build")
trap '"$root/scripts/demo-db.sh" stop "$build"' EXIT
if [ "$port" != 3306 ]; then
  echo "Port 3306 is taken on this machine: type $port into the Port field before pressing Show."
fi
export ODBCSYSINI="$build/demo-db/odbc" ODBCINI="$build/demo-db/odbc/odbc.ini"
"$build/app/orvane"
