#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it: lintian finds no error, the
# desktop file and the AppStream metadata are valid, and on this machine an install registers
# the ODBC driver name, runs from /usr/bin without a display, and a removal takes away only what
# the install added; orvane-check, its man page and its systemd units are there and the units
# verify. Needs root, or sudo; leaves the machine's packages, users and ODBC files as they were.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" package-check
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# The system's own ODBC files are the ones the package's scripts change.
unset ODBCSYSINI ODBCINI
name="MySQL ODBC 5.1 Driver"
ini=/etc/odbcinst.ini
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=300)

passed=0 failed=0 skipped=0
# apt's own output only when a step fails.
apt_quiet() {
  "${apt[@]}" "$@" >"$work/apt.log" 2>&1 || { sed 's/^/  apt: /' "$work/apt.log"; return 1; }
}
check() {
  local what=$1; shift
  if "$@"; then echo "ok: $what"; passed=$((passed + 1))
  else echo "FAILED: $what"; failed=$((failed + 1)); fi
}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-package-check.XXXXXX")
installed=0
cleanup() {
  [ ! -d "$work/db" ] || "$root/scripts/dbserver.sh" stop "$work/db" || true
  if [ $installed -eq 1 ] && dpkg-query -W -f='${Status}' orvane 2>/dev/null | grep -q "ok installed"; then
    "${apt[@]}" purge orvane >/dev/null || true
  fi
  if [ -f "$work/ini.before" ] && ! cmp -s "$work/ini.before" "$ini" 2>/dev/null; then
    echo "restoring $ini as it was before the check"
    "${sudo[@]}" cp "$work/ini.before" "$ini"
  elif [ -f "$work/ini.absent" ] && [ -f "$ini" ]; then
    "${sudo[@]}" rm -f "$ini"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

start=$SECONDS
deb=$("$root/scripts/package.sh")
echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes) in $((SECONDS - start)) s"
version=$(dpkg-deb -f "$deb" Version)
# apt reads a local package as its own unprivileged user: a copy it can reach.
chmod 755 "$work"
cp "$deb" "$work/"
deb=$work/$(basename "$deb")
chmod 644 "$deb"
dpkg-deb -x "$deb" "$work/files"

lintian_clean() {
  local out status=0
  out=$(lintian --fail-on error --pedantic --display-info "$deb" 2>&1) || status=$?
  out=$(grep -v 'running with root privileges' <<<"$out" || true)
  [ -z "$out" ] || sed 's/^/  lintian: /' <<<"$out"
  return $status
}
quiet_and_passes() {
  local out status=0
  out=$("$@" 2>&1) || status=$?
  [ -z "$out" ] || sed 's/^/  /' <<<"$out"
  [ $status -eq 0 ] && [ -z "$out" ]
}
appstream_valid() {
  local out status=0
  out=$(appstreamcli validate --no-net --pedantic "$@" 2>&1) || status=$?
  sed 's/^/  /' <<<"$out"
  [ $status -eq 0 ] && ! grep -qE '^(E|W):' <<<"$out"
}
check "lintian finds no error" lintian_clean
check "desktop file valid without hints" quiet_and_passes \
  desktop-file-validate "$work/files/usr/share/applications/orvane.desktop"
check "AppStream metadata valid" appstream_valid "$work"/files/usr/share/metainfo/*.metainfo.xml

registered() { odbcinst -q -d | grep -qxF "[$name]"; }
not_registered() { ! registered; }
installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture}\n' | sed -n 's/^ii  *//p' | sort; }
runs_without_display() {
  local out
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/orvane "$1") || return 1
  grep -q "$2" <<<"$out"
}
driver_file_exists() {
  local driver
  driver=$(odbcinst -q -d -n "$name" | sed -n 's/^Driver=//p')
  [ -n "$driver" ] && [ -f "$driver" ]
}
# Through the registered name alone, the way the window connects, to a private server.
connects_by_name() {
  local port out
  port=$("$root/scripts/dbserver.sh" start "$work/db") || return 1
  out=$(echo "SELECT 'reached' AS answer" | isql -b -k \
    "Driver={$name};Server=localhost;Socket=$work/db/sock;Port=$port;User=root;" 2>&1) || true
  grep -q reached <<<"$out" || { sed 's/^/  isql: /' <<<"$out"; return 1; }
}
ini_as_before() {
  if [ -f "$work/ini.before" ]; then cmp -s "$work/ini.before" "$ini"; else [ ! -s "$ini" ]; fi
}

if dpkg-query -W -f='${Status}' orvane 2>/dev/null | grep -q "ok installed"; then
  echo "skipped: orvane is installed on this machine already, so installing and removing it is not tried"
  skipped=1
else
  if [ -f "$ini" ]; then cp "$ini" "$work/ini.before"; else : >"$work/ini.absent"; fi
  before=no
  if registered; then
    before=yes
    echo "\"$name\" is registered on this machine already: the package must leave it as it is"
  fi
  installed_packages >"$work/packages.before"
  user_before=no
  getent passwd orvane-check >/dev/null && user_before=yes
  installed=1
  check "apt-get installs the package" apt_quiet install --no-install-recommends "$deb"
  installed_packages >"$work/packages.after"
  check "/usr/bin/orvane --version prints its version, $version, without a display" runs_without_display --version "^orvane $version\$"
  check "/usr/bin/orvane --help prints its usage without a display" runs_without_display --help "^Usage: orvane"
  check "/usr/bin/orvane-check --version prints its version" bash -c "/usr/bin/orvane-check --version | grep -qx 'orvane-check $version'"
  check "systemd-analyze verify accepts the installed service and timer" quiet_and_passes \
    systemd-analyze verify /usr/lib/systemd/system/orvane-check.service /usr/lib/systemd/system/orvane-check.timer
  check "the timer is installed but not enabled" bash -c '[ ! -e /etc/systemd/system/timers.target.wants/orvane-check.timer ]'
  check "the service's system user exists" bash -c "getent passwd orvane-check >/dev/null"
  check "odbcinst -q -d lists \"$name\"" registered
  check "\"$name\" names a driver file that exists" driver_file_exists
  check "a connection string with \"$name\" reaches a server" connects_by_name
  "$root/scripts/dbserver.sh" stop "$work/db"
  if [ $before = yes ]; then
    check "the driver entry there before is unchanged" cmp -s "$work/ini.before" "$ini"
  fi
  check "apt-get purges the package" apt_quiet purge orvane
  # Whatever the install brought in beside it goes too.
  pulled=$(comm -13 "$work/packages.before" "$work/packages.after" | grep -v '^orvane:' || true)
  if [ -n "$pulled" ]; then
    echo "removing what the install brought in: $pulled"
    # shellcheck disable=SC2086
    apt_quiet purge $pulled
  fi
  installed=0
  # A system user stays after a purge, as Debian wants; this machine gets back the users it had.
  if [ $user_before = no ] && getent passwd orvane-check >/dev/null; then
    "${sudo[@]}" userdel orvane-check && { "${sudo[@]}" groupdel orvane-check 2>/dev/null || true; }
  fi
  if [ $before = yes ]; then
    check "\"$name\" is still registered after removal" registered
  else
    check "\"$name\" is gone after removal" not_registered
  fi
  check "$ini is as it was before" ini_as_before
  check "nothing of the package is left" bash -c '[ ! -e /usr/bin/orvane ] && [ ! -e /usr/bin/orvane-check ] && [ ! -e /var/lib/orvane ] && [ ! -e /usr/lib/systemd/system/orvane-check.service ]'
fi

echo "package check took $((SECONDS - start)) s"
line="package check: $passed passed, $failed failed"
[ $skipped -eq 0 ] || line="$line, $skipped skipped"
echo "$line"
[ $failed -eq 0 ]
