#!/usr/bin/env bash
# Runs a program as under a screen reader: in a D-Bus session of its own, with the AT-SPI bus
# (at-spi-bus-launcher and its registry) and a client listening for every event
# (atspi-listen.py), Qt's accessibility bridge always on. Prints the program's output, then
# atspi_events=N, the events the listener received. Exits 3 without running the program when
# the bus cannot be started. Everything it starts is stopped by its PID.
#   atspi-run.sh PROGRAM [ARGS...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && { launcher=$candidate; break; }
done
if [ -z "${ORVANE_ATSPI_INNER:-}" ]; then
  [ -n "$launcher" ] || { echo "no at-spi-bus-launcher (package at-spi2-core)" >&2; exit 3; }
  command -v dbus-run-session >/dev/null || { echo "no dbus-run-session (package dbus)" >&2; exit 3; }
  /usr/bin/python3 -c 'import gi' 2>/dev/null || { echo "no python3-gi" >&2; exit 3; }
  ORVANE_ATSPI_INNER=1 exec dbus-run-session -- "$0" "$@"
fi
work=$(mktemp -d)
lpid="" epid=""
stop_all() {
  [ -n "$epid" ] && kill "$epid" 2>/dev/null && wait "$epid" 2>/dev/null
  [ -n "$lpid" ] && kill "$lpid" 2>/dev/null && wait "$lpid" 2>/dev/null
  rm -rf "$work"
}
trap stop_all EXIT
"$launcher" --launch-immediately >/dev/null 2>&1 &
lpid=$!
mkfifo "$work/ready"
/usr/bin/python3 "$here/atspi-listen.py" "$work/count" >"$work/ready" 2>"$work/listen.err" &
epid=$!
if ! timeout 20 head -n 1 "$work/ready" | grep -q ready; then
  echo "the AT-SPI bus did not start: $(cat "$work/listen.err")" >&2
  exit 3
fi
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
"$@"
status=$?
kill "$epid" 2>/dev/null && wait "$epid" 2>/dev/null
epid=""
echo "atspi_events=$(cat "$work/count" 2>/dev/null || echo -1)"
exit $status
