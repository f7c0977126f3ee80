#!/usr/bin/env bash
# Writes a private odbcinst.ini, registering MariaDB Connector/ODBC as "MySQL ODBC 5.1 Driver",
# and an odbc.ini whose data source marvo reaches the server on 127.0.0.1:PORT.
# Use them with ODBCSYSINI=DIR ODBCINI=DIR/odbc.ini; the system's own files stay untouched.
#   odbc-ini.sh DIR PORT USER PASSWORD
set -euo pipefail
dir=$1 port=$2 user=$3 password=$4
driver=""
for candidate in /usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so /usr/lib/*/odbc/libmaodbc.so /usr/lib/odbc/libmaodbc.so; do
  [ -e "$candidate" ] && { driver=$candidate; break; }
done
[ -n "$driver" ] || { echo "MariaDB Connector/ODBC (package odbc-mariadb) is not installed" >&2; exit 1; }
mkdir -p "$dir"
umask 077
cat >"$dir/odbcinst.ini" <<INI
[MySQL ODBC 5.1 Driver]
Description=MariaDB Connector/ODBC under the name the program asks for
Driver=$driver
Threading=0
INI
cat >"$dir/odbc.ini" <<INI
[marvo]
Description=The clinical database of the demo
Driver=MySQL ODBC 5.1 Driver
SERVER=127.0.0.1
PORT=$port
DATABASE=marvo
USER=$user
PASSWORD=$password
INI
