#!/usr/bin/env bash
# Keeps the benchmark runnable: runs it once on the tiny data set in the tests' server and
# checks that every figure is printed and that the three readers read the same, on both schemas.
#   check-tiny.sh TESTDB_INFO ORVANE_BENCH WORK
set -euo pipefail
info=$1 bench=$2 work=$3
dir=$(sed -n 's/^dir=//p' "$info")
port=$(sed -n 's/^port=//p' "$info")
password=$(sed -n 's/^password=//p' "$info")
export ODBCSYSINI=$dir/odbc ODBCINI=$dir/odbc/odbc.ini QT_QPA_PLATFORM=offscreen
status=0
out=$("$bench" --socket "$dir/sock" --port "$port" --password "$password" --sets tiny,tiny_id --runs 1 --moves 3 --shows 2 \
  --work "$work") || status=1
echo "$out"
for label in "rows read" "payload" "(a),(b),(c) read the same" "(a) fresh window Show" "the same window, later Show" "(b) libmariadb" "(c) ODBC SQLGetData" \
  "(c') ODBC" "(d) the lists' reader" "ratio (a)/(b), fresh window" "ratio (a)/(b), later Show" "ratio (d)/(b)" "peak RSS (a)" "RSS after Show (a)" "peak RSS (b)" "RSS after reading (b)" \
  "UI blocked, longest (a)" "first paint after fetch (a)" "move selection one row (a)" "check after Show Done (a)" \
  "check throughput (a) / (e)" "(f) jpeginfo -c, pngcheck" "(g) djpeg -scale 1/8" "check after Show Done (a) / (f)" \
  "verdicts (f) jpeginfo / pngcheck" "djpeg failures (g)" "UI blocked during check (a)"; do
  line=$(grep -F -- "$label" <<<"$out" | head -n 1) || { echo "missing: $label" >&2; status=1; continue; }
  if grep -Eqi "n/a|nan|failed" <<<"$line"; then echo "no figure: $line" >&2; status=1; fi
done
grep -Eq "^\(a\),\(b\),\(c\) read the same +yes" <<<"$out" || { echo "the readers did not read the same" >&2; status=1; }
exit $status
