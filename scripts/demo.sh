#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs (the program and the sample-data tool, in
# BUILD, default build-demo, without tests and benchmarks), starts the demo database and opens
# the window. The demo server stops when the window closes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build-demo}
cmake -S "$root" -B "$build" -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target orvane orvane-sampledata
build=$(cd "$build" && pwd)
port=$("$root/scripts/demo-db.sh" start "$build")
trap '"$root/scripts/demo-db.sh" stop "$build"' EXIT
if [ "$port" != 3306 ]; then
  echo "Port 3306 is taken on this machine: type $port into the Port field before pressing Show."
fi
export ODBCSYSINI="$build/demo-db/odbc" ODBCINI="$build/demo-db/odbc/odbc.ini"
"$build/app/orvane"
