#!/usr/bin/env bash
# The shipped schedule: systemd-analyze verify accepts the service and the timer without a word
# (it reports misspelt keys and values on standard error yet exits 0, so any output fails), and
# the service keeps the hardening a read-only network client allows.
#   tst_units.sh DIR MANPAGE   (the units as built, naming the program in the build tree, and
#                               orvane-check(1), which they name as their documentation)
set -uo pipefail
dir=$1 manpage=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed (scripts/install-deps.sh installs systemd)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/man/man1"
cp "$manpage" "$work/man/man1/orvane-check.1"
export MANPATH=$work/man

verify() {
  local out status=0
  out=$(cd "$1" && systemd-analyze verify ./orvane-check.service ./orvane-check.timer 2>&1) || status=$?
  [ $status -eq 0 ] && [ -z "$out" ] || { printf '%s\n' "$out"; return 1; }
}

verify "$dir" || fail "systemd-analyze verify finds fault with the units"

# The same check finds a fault where there is one, here on this machine's systemd.
mkdir "$work/bad"
cp "$dir/orvane-check.service" "$dir/orvane-check.timer" "$work/bad/"
sed -i 's/^ProtectSystem=strict/ProtectSystem=strickt/' "$work/bad/orvane-check.service"
verify "$work/bad" >/dev/null && fail "systemd-analyze verify let a wrong value through"

for setting in "ProtectSystem=strict" "NoNewPrivileges=yes" "StateDirectory=orvane-check" \
               "LoadCredential=password:/etc/orvane-check/password" "User=orvane-check" "SuccessExitStatus=1"; do
  grep -qxF "$setting" "$dir/orvane-check.service" || fail "the service lacks $setting"
done
grep -q -- "--password-file %d/password" "$dir/orvane-check.service" || fail "the service does not read the password from its credential"
grep -q '^\[Install\]' "$dir/orvane-check.service" && fail "the service can be enabled on its own; only the timer should be"
grep -qxF "WantedBy=timers.target" "$dir/orvane-check.timer" || fail "the timer is not wanted by timers.target"

[ $failed -eq 0 ] && echo "PASS: the units verify"
exit $failed
