#!/usr/bin/env bash
# --help and --version answer without a display; any other argument leaves the window program
# to start as usual, which without a display means Qt's failure to reach one.
#   tst_commandline.sh ORVANE VERSION
set -uo pipefail
orvane=$1 version=$2
usage="Usage: orvane [--help | --version]"
no_display="could not connect to display"
failed=0

# arguments | exit code | the output's first line (exit 0) or a text it holds
cases=(
  "--version|0|orvane $version"
  "--help|0|$usage"
  "-platform offscreen --version|0|orvane $version"
  "--version --help|0|orvane $version"
  "--help --version|0|$usage"
  "anything --help|0|$usage"
  "--versio|134|$no_display"
  "-version|134|$no_display"
  "--help=x|134|$no_display"
)
for case in "${cases[@]}"; do
  IFS='|' read -r args code line <<<"$case"
  # shellcheck disable=SC2086
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$orvane" $args 2>&1)
  status=$?
  # What is answered is its first line; Qt's complaint comes among its own.
  if [ "$code" -eq 0 ]; then found=$([ "$(head -n 1 <<<"$out")" = "$line" ] && echo y)
  else found=$(grep -qF -- "$line" <<<"$out" && echo y); fi
  if [ "$status" -ne "$code" ] || [ -z "$found" ]; then
    echo "FAIL: orvane $args: exit $status (wanted $code), output:"; sed 's/^/  /' <<<"$out"
    failed=1
  fi
done

# Output that cannot be written is an error, not a silent success.
out=$("$orvane" --version 2>&1 >/dev/full)
status=$?
if [ "$status" -ne 1 ] || ! grep -q "writing to standard output" <<<"$out"; then
  echo "FAIL: orvane --version >/dev/full: exit $status (wanted 1), output: $out"
  failed=1
fi
exit $failed
