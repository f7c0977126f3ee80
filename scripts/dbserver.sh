#!/usr/bin/env bash
# A private MariaDB server in a folder of its own: loopback only, its own socket, stopped by PID.
#   dbserver.sh start DIR [PORT]   init DIR if new, start the server, print its port; the server
#                                  reads DIR/server.cnf, when there, and no other option file
#   dbserver.sh stop DIR           stop the server whose PID DIR/mariadbd.pid holds
#   dbserver.sh sql DIR [ARGS...]  run the mariadb client as root over DIR's socket
#   dbserver.sh status DIR         exit 0 when the server in DIR answers
#   dbserver.sh stop-all PREFIX    stop every server in TMPDIR/PREFIX.* and remove the folders
set -euo pipefail

if [ "${1:-}" = stop-all ]; then
  [ -n "${2:-}" ] || { echo "usage: $0 stop-all PREFIX" >&2; exit 2; }
  for d in "${TMPDIR:-/tmp}/$2".*; do
    [ -d "$d" ] || continue
    "$0" stop "$d"
    rm -rf "$d"
  done
  exit 0
fi

cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|sql|status DIR [PORT]" >&2; exit 2; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
sock="$dir/sock"
pidfile="$dir/mariadbd.pid"

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

answers() { mariadb-admin --no-defaults --socket="$sock" -uroot --connect-timeout=2 ping >/dev/null 2>&1; }

running_pid() {
  [ -f "$pidfile" ] || return 1
  local pid; pid=$(cat "$pidfile")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

case "$cmd" in
start)
  if pid=$(running_pid) && answers; then cat "$dir/port"; exit 0; fi
  # A temporary folder of its own: servers set up side by side clash over names in /tmp.
  mkdir -p "$dir/tmp"
  if [ ! -d "$dir/data/mysql" ]; then
    mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" \
      --auth-root-authentication-method=normal $([ "$(id -u)" -eq 0 ] && echo --user=root) \
      >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }
  fi
  fixed=${3:-}
  if [ -n "$fixed" ] && port_in_use "$fixed"; then
    echo "port $fixed is in use" >&2; exit 3
  fi
  # Below the kernel's range for outgoing connections, where a client's socket could take the
  # port between the check and the server's bind; and another try when a port was taken anyway.
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  [ "$low" -gt 21000 ] 2>/dev/null || low=61000
  for attempt in 1 2 3 4 5; do
    port=$fixed
    if [ -z "$port" ]; then
      port=$(( 20000 + (RANDOM % (low - 20000)) ))
      while port_in_use "$port"; do port=$((port + 1)); done
    fi
    rm -f "$sock"
    defaults=--no-defaults
    [ -f "$dir/server.cnf" ] && defaults=--defaults-file="$dir/server.cnf"
    # No binary log unless server.cnf asks for one (a primary of a replica does).
    binlog=--skip-log-bin
    grep -qE '^[[:space:]]*log[-_]bin' "$dir/server.cnf" 2>/dev/null && binlog=
    setsid mariadbd "$defaults" --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$sock" --port="$port" \
      --bind-address=127.0.0.1 --pid-file="$pidfile" --log-error="$dir/error.log" \
      --skip-name-resolve --max-allowed-packet=1G --innodb-buffer-pool-size=256M \
      --innodb-flush-log-at-trx-commit=2 $binlog \
      $([ "$(id -u)" -eq 0 ] && echo --user=root) </dev/null >/dev/null 2>&1 &
    launched=$!
    for _ in $(seq 1 300); do
      if answers; then echo "$port" >"$dir/port"; echo "$port"; exit 0; fi
      kill -0 "$launched" 2>/dev/null || break
      sleep 0.1
    done
    kill "$launched" 2>/dev/null || true
    wait "$launched" 2>/dev/null || true
    [ -z "$fixed" ] && grep -q "Address already in use" "$dir/error.log" 2>/dev/null || break
  done
  echo "the server in $dir did not start; its log:" >&2
  tail -n 20 "$dir/error.log" >&2 || true
  exit 1
  ;;
stop)
  pid=$(running_pid) || exit 0
  kill "$pid"
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  ;;
sql)
  shift 2
  exec mariadb --no-defaults --default-character-set=utf8mb4 --socket="$sock" -uroot "$@"
  ;;
status)
  answers
  ;;
*)
  echo "unknown command $cmd" >&2; exit 2
  ;;
esac
