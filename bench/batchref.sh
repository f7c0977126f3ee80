#!/usr/bin/env bash
# The window's check beside independent tools run as a shell user would, over the pictures
# orvane-bench-extract wrote to FOLDER: JOBS processes at a time (xargs -P), BATCH pictures each
# (xargs -n), one after the other.
#   batchref.sh FOLDER JOBS BATCH check   jpeginfo -c on the JPEGs, then pngcheck -q on the PNGs
#   batchref.sh FOLDER JOBS BATCH djpeg   djpeg -scale 1/8 on the JPEGs, one process a picture
# Prints seconds (the tools alone: the list of files is made before the clock starts), files,
# bytes, jobs, batch and what the tools said: jpeginfo's OK, WARNING and ERROR, pngcheck's
# errors, djpeg's failures (it exits non-zero on an error or a warning). Exit status 3: a tool
# is missing.
set -euo pipefail
folder=$1 jobs=$2 batch=$3 mode=$4
case "$mode" in
check) tools=(jpeginfo pngcheck) ;;
djpeg) tools=(djpeg) ;;
*) echo "batchref.sh: unknown mode $mode" >&2; exit 2 ;;
esac
for t in "${tools[@]}"; do
  command -v "$t" >/dev/null || { echo "$t is not installed (scripts/install-deps.sh)" >&2; exit 3; }
done
lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
find "$folder" -maxdepth 1 -name '*.jpg' -print0 | sort -z >"$lists/jpg"
find "$folder" -maxdepth 1 -name '*.png' -print0 | sort -z >"$lists/png"
files=0 bytes=0
for kind in jpg png; do
  [ "$mode" = djpeg ] && [ "$kind" = png ] && continue
  read -r n b < <(find "$folder" -maxdepth 1 -name "*.$kind" -printf '%s\n' | awk '{ n++; b += $1 } END { printf "%d %d\n", n, b }')
  files=$((files + n)) bytes=$((bytes + b))
done

# Each tool line-buffered, so that the lines of processes writing at once stay whole.
start=$EPOCHREALTIME
if [ "$mode" = check ]; then
  xargs -0 -r -a "$lists/jpg" -P "$jobs" -n "$batch" stdbuf -oL jpeginfo -c >"$lists/jpeginfo" || true
  xargs -0 -r -a "$lists/png" -P "$jobs" -n "$batch" stdbuf -oL pngcheck -q >"$lists/pngcheck" || true
else
  xargs -0 -r -a "$lists/jpg" -P "$jobs" -n "$batch" sh -c \
    'for f; do djpeg -scale 1/8 -outfile /dev/null "$f" 2>/dev/null || echo "$f"; done' _ >"$lists/djpeg"
fi
end=$EPOCHREALTIME
seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }')

echo "seconds=$seconds"
echo "ref_files=$files"
echo "ref_bytes=$bytes"
echo "ref_jobs=$jobs"
echo "ref_batch=$batch"
if [ "$mode" = check ]; then
  # jpeginfo's verdict follows the file's size: OK, WARNING or ERROR and the reason.
  for word in OK WARNING ERROR; do
    echo "jpeginfo_$(tr '[:upper:]' '[:lower:]' <<<"$word")=$(grep -Ec " $word( |\$)" "$lists/jpeginfo" || true)"
  done
  echo "pngcheck_errors=$(grep -c '^ERROR: ' "$lists/pngcheck" || true)"
else
  echo "ref_failed=$(wc -l <"$lists/djpeg")"
fi
