#!/usr/bin/env bash
# Builds with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer into BUILD_DIR
# (default: build-sanitize) and runs every test there; a finding fails its test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-sanitize}
BUILD_DIR=$build "$root/scripts/build.sh" -DORVANE_BUILD_TESTS=ON -DORVANE_BUILD_BENCH=ON -DORVANE_SANITIZE=ON
cd "$build"
ctest --output-on-failure -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --timeout 900
