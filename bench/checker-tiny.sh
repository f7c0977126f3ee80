#!/usr/bin/env bash
# Keeps the checker's benchmark runnable: once on the tiny data set in the tests' server, every
# figure printed; and its slope on small tables of both schemas.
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
# The slope on two small tables of each schema, under the least memory limit, the shared
# server's cache left as it is.
out=$("$bench" --socket "$dir/sock" --port "$port" --password "$password" --work "$work" --runs 1 \
  --slope 48M --slope-factors 0.05,0.1 --slope-cache keep) || status=1
echo "$out"
for label in "pictures of 200 KiB" "server's InnoDB buffer pool" "picture payload" "(e) orvane-check --memory-limit 48M" "(e) per GB" \
  "(b) libmariadb read, same table" "(b) per GB" "ratio (e)/(b)" "(e) rows the server read" "(e) pictures that decode" "peak RSS (e)" \
  "peak RSS (b)" "(e) orvane-check: largest" "(e) rows the server read per picture" "(b) libmariadb: largest"; do
  line=$(grep -F -- "$label" <<<"$out" | head -n 1) || { echo "missing: $label" >&2; status=1; continue; }
  if grep -Eqi "n/a|nan|failed|WRONG" <<<"$line"; then echo "no figure: $line" >&2; status=1; fi
done
exit $status
