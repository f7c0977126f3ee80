#!/usr/bin/env bash
# Keeps the checker's benchmark runnable: once on the tiny data set in the tests' server, every
# figure printed.
#   checker-tiny.sh TESTDB_INFO ORVANE_BENCH_CHECK WORK
set -euo pipefail
info=$1 bench=$2 work=$3
dir=$(sed -n 's/^dir=//p' "$info")
port=$(sed -n 's/^port=//p' "$info")
password=$(sed -n 's/^password=//p' "$info")
export ODBCSYSINI=$dir/odbc ODBCINI=$dir/odbc/odbc.ini
mkdir -p "$work"
status=0
out=$("$bench" --socket "$dir/sock" --port "$port" --password "$password" --work "$work" --sets tiny --runs 1) || status=1
echo "$out"
for label in "pictures" "picture payload" "(e) orvane-check" "(e) throughput" "(b) libmariadb read" "(f) djpeg" \
  "(b)+(f) reference" "(b)+(f) throughput" "ratio (e)" "(g) --history" "(h) --history --full" "ratio (g)/(h)" \
  "peak RSS (e)" "peak RSS (b)"; do
  line=$(grep -F -- "$label" <<<"$out" | head -n 1) || { echo "missing: $label" >&2; status=1; continue; }
  if grep -Eqi "n/a|nan|failed" <<<"$line"; then echo "no figure: $line" >&2; status=1; fi
done
exit $status
