#!/usr/bin/env bash
# Installs the Debian packages that building, the demo and the tests need; only those missing.
#   install-deps.sh [package] [package-check]   also what building / checking the .deb needs
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libqt6svg6
  libjpeg62-turbo-dev libpng-dev libxlsxwriter-dev
  libjpeg-turbo-progs pngcheck giflib-tools libtiff-tools imagemagick strace
  libqt6sql6-sqlite
  unixodbc unixodbc-dev odbc-mariadb
  mariadb-server mariadb-client libmariadb-dev
  openssl ca-certificates
  fonts-thai-tlwg fonts-wine fonts-dejavu-core
  xvfb xauth
  # the benchmark's screen reader: the AT-SPI bus, a D-Bus session, and its listening client
  at-spi2-core dbus-daemon python3-gi
  # the benchmark's reference for the picture check, beside pngcheck and djpeg above
  jpeginfo
  python3 python3-openpyxl
  # systemd-analyze verifies the shipped units (and reads the man page they name); promtool
  # parses the metrics file; LibreOffice Calc opens the reports as a user would
  systemd man-db
  prometheus libreoffice-calc-nogui
)
for group in "$@"; do
  case "$group" in
  package) packages+=(dpkg-dev file) ;;
  package-check) packages+=(dpkg-dev file lintian desktop-file-utils appstream) ;;
  *) echo "install-deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
# The server package must not start the system's own MariaDB: we run private ones.
policy_added=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee /usr/sbin/policy-rc.d >/dev/null
  "${sudo[@]}" chmod +x /usr/sbin/policy-rc.d
  policy_added=1
fi
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
[ $policy_added -eq 1 ] && "${sudo[@]}" rm -f /usr/sbin/policy-rc.d
exit 0
