#!/usr/bin/env bash
# Installs what is missing, builds and runs every test against private MariaDB servers that
# the tests start and stop themselves; then does the same in a build with the sanitizers
# (scripts/test-sanitize.sh). Fails when either fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build "$root/scripts/build.sh" -DORVANE_BUILD_TESTS=ON -DORVANE_BUILD_BENCH=ON
status=0
(cd "$build" && ctest --output-on-failure -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --timeout 600) || status=$?
BUILD_DIR=${SANITIZE_BUILD_DIR:-$root/build-sanitize} "$root/scripts/test-sanitize.sh" || status=$?
exit "$status"
