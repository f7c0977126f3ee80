#!/usr/bin/env bash
# The tests' database: a private server in a new temporary folder with the marvo sample data,
# described in the file INFO (folder, port, password) for the tests to read.
#   test-db.sh start INFO BUILD    start and load; writes INFO
#   test-db.sh stop INFO           stop the server and remove its folder
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmd=$1 info=$2
case "$cmd" in
start)
  build=$(cd "$3" && pwd)
  [ -f "$info" ] && "$0" stop "$info"
  dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-testdb.XXXXXX")
  port=$("$here/dbserver.sh" start "$dir")
  # A load that fails must not leave the server running with no INFO to stop it by.
  trap '"$here/dbserver.sh" stop "$dir"; rm -rf "$dir"' ERR
  password=$(sed -n 's/^ORVANE_DEFAULT_PASSWORD:STRING=//p' "$build/CMakeCache.txt")
  "$build/tools/orvane-sampledata" --password "$password" 2>/dev/null | "$here/dbserver.sh" sql "$dir"
  # A database without the start-up table, for the start-up tests, and a user whose
  # connections the connection-counting tests count.
  "$here/dbserver.sh" sql "$dir" -e "CREATE DATABASE nopttype; GRANT SELECT ON nopttype.* TO 'sa'@'127.0.0.1';
    CREATE USER 'sa_connect'@'127.0.0.1' IDENTIFIED BY '$password'; GRANT SELECT ON marvo.* TO 'sa_connect'@'127.0.0.1';"
  "$here/odbc-ini.sh" "$dir/odbc" "$port" sa "$password"
  printf 'dir=%s\nport=%s\npassword=%s\n' "$dir" "$port" "$password" >"$info"
  trap - ERR
  echo "test database on 127.0.0.1:$port in $dir"
  ;;
stop)
  [ -f "$info" ] || exit 0
  dir=$(sed -n 's/^dir=//p' "$info")
  if [ -n "$dir" ] && [ -d "$dir" ]; then
    "$here/dbserver.sh" stop "$dir"
    case "$dir" in */orvane-testdb.*) rm -rf "$dir" ;; esac
  fi
  rm -f "$info"
  ;;
esac
