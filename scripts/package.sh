#!/usr/bin/env bash
# Builds the Debian package orvane_VERSION_ARCH.deb in the project's folder: a Release build
# without tests and benchmarks in BUILD (default: build-package), Debian's hardening flags,
# stripped binaries, dependencies worked out from them. Extra arguments go to cmake's configure,
# e.g. -DORVANE_PACKAGE_MAINTAINER="IT <it@hospital.example>".
#   scripts/package.sh [CMAKE_ARGS...]     prints the package's path
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh" package >&2
build=${BUILD_DIR:-$root/build-package}
jobs=${JOBS:-$(nproc)}
# Installed files and folders get the modes Debian expects, whatever the caller's umask.
umask 022
# dpkg-buildflags gives -g; CPack strips the binaries afterwards.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
# The flags count at a build folder's first configure only: start afresh when they changed.
flags="$CFLAGS|$CXXFLAGS|$LDFLAGS"
if [ -f "$build/CMakeCache.txt" ]; then
  if [ ! -f "$build/package-flags" ]; then
    echo "package.sh: $build holds another build; give BUILD_DIR a folder of its own" >&2
    exit 1
  fi
  [ "$(cat "$build/package-flags")" = "$flags" ] || rm -rf "$build"
fi
mkdir -p "$build"
printf '%s' "$flags" >"$build/package-flags"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF "$@" >&2
cmake --build "$build" -j"$jobs" >&2
rm -f "$build"/orvane_*.deb
(cd "$build" && cpack -G DEB) >&2
deb=$(ls "$build"/orvane_*.deb)
mv -f "$deb" "$root/"
echo "$root/$(basename "$deb")"
