#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmark against a private MariaDB server in
# BUILD/bench-db, whose data sets stay there for the next run, and an X server (Xvfb) for the
# window's run on a real display. Arguments go to orvane-bench:
#   scripts/bench.sh [--sets a,b,c,a_id,b_id,c_id,d,m,m_id] [--runs N] [--moves N] [--shows N]
#                    [--readers a,ax,as,c,c2,d,e,f,g]   (the raw reader b always runs)
# BENCH_DISPLAY=N starts the search for a free X display at :N (default 90).
#   scripts/bench.sh --check [--sets a,b,a2] [--runs N]   orvane-check beside libmariadb plus djpeg
#   scripts/bench.sh --check --slope 256M [--runs N]       orvane-check's time per GB on tables of
#                                                          1, 2 and 4 x its memory limit, both schemas
#   scripts/bench.sh --all [--runs N] [...]   every figure with a target from one run: the window
#       on every set (a,b,c,a_id,b_id,c_id,d,e,m,m_id, the screen reader on A), then orvane-check's
#       slope under 256M, one after the other; the other options go to both (each ignores those
#       it does not know). Loading M and E the first time takes minutes; E needs some 4 GB free.
# The pictures of each set are written as files once into BUILD/bench-db/pictures-SET for the
# check's references (jpeginfo, pngcheck, djpeg under xargs -P).
set -euo pipefail
mode=window
case "${1:-}" in
--check | --all) mode=${1#--}; shift ;;
esac
if [ "$mode" = all ]; then
  for a in "$@"; do
    [ "$a" != --sets ] || { echo "bench.sh: --all runs every set; leave out --sets" >&2; exit 2; }
  done
fi
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build "$root/scripts/build.sh" -DORVANE_BUILD_BENCH=ON
build=$(cd "$build" && pwd)
dir=$build/bench-db
password=$(sed -n 's/^ORVANE_DEFAULT_PASSWORD:STRING=//p' "$build/CMakeCache.txt")
port=$("$root/scripts/dbserver.sh" start "$dir")
xpid=""
stop_all() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  "$root/scripts/dbserver.sh" stop "$dir"
}
trap stop_all EXIT
# A display number nobody holds, and an X server on it, stopped by its PID.
display=${BENCH_DISPLAY:-90}
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
"$root/scripts/odbc-ini.sh" "$dir/odbc" "$port" sa "$password"
# Room for the largest data set (M, 2 GB) in the server's cache, so that every reader meets a warm server.
"$root/scripts/dbserver.sh" sql "$dir" -e "SET GLOBAL innodb_buffer_pool_size = 3 * 1024 * 1024 * 1024"
export ODBCSYSINI=$dir/odbc ODBCINI=$dir/odbc/odbc.ini QT_QPA_PLATFORM=offscreen
window() {
  "$build/bench/orvane-bench" --socket "$dir/sock" --port "$port" --password "$password" --display ":$display" --work "$dir" "$@"
}
check() {
  # The checker reads each table twice (its keys, then its rows): A2 and its neighbours whole
  # in the cache, or the disk is what is measured.
  "$root/scripts/dbserver.sh" sql "$dir" -e "SET GLOBAL innodb_buffer_pool_size = 2048 * 1024 * 1024"
  "$build/bench/orvane-bench-check" --socket "$dir/sock" --port "$port" --password "$password" --work "$dir" "$@"
}
case "$mode" in
check) check "$@" ;;
all)
  # Both tables whatever the first one's end; failing if either failed.
  status=0
  window --sets a,b,c,a_id,b_id,c_id,d,e,m,m_id "$@" || status=$?
  echo
  check --slope 256M "$@" || status=$?
  exit "$status"
  ;;
*) window "$@" ;;
esac
