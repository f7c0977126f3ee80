#!/usr/bin/env bash
# Installs what is missing, builds and runs every test against private MariaDB servers that
# the tests start and stop themselves.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build "$root/scripts/build.sh" -DORVANE_BUILD_TESTS=ON
cd "$build"
ctest --output-on-failure -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --timeout 600
