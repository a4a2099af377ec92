#!/bin/bash
# The recording table of bench/README.md: the default 12-second recording of each size
# and kind, its size, wall time, how much faster than real time, and peak
# memory (the maximum resident set), one run a row. The default --jobs is
# the processors ($(nproc) here), fewer at 3840 x 2160 (see docs/recording.md).
#   bash bench/recording_table.sh [build/bubblefish-virtual]
set -euo pipefail
program=${1:-build/bubblefish-virtual}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "| Recording, 12 s | Size | Wall time | Times real time | Peak memory |"
echo "|---|---|---|---|---|"
row() {  # SIZE KIND LABEL [OPTION]...
  local size=$1 kind=$2 label=$3
  shift 3
  local stats
  # The saver's run ends with status 18.
  /usr/bin/time -o "$out/time" -f "%e %M" "$program" --size "$size" --record "$out/r.$kind" "$@" \
    /S >/dev/null 2>&1 || true
  stats=$(tail -1 "$out/time")
  local seconds=${stats% *} kb=${stats#* }
  local bytes
  bytes=$(stat -c %s "$out/r.$kind")
  awk -v l="$label" -v b="$bytes" -v s="$seconds" -v k="$kb" 'BEGIN {
    size = b >= 1e6 ? sprintf("%.2f MB", b / 1e6) : sprintf("%d KB", b / 1e3 + 0.5);
    printf "| %s | %s | %.2f s | %.1f | %d MB |\n", l, size, s, 12 / s, k * 1024 / 1e6 + 0.5 }'
}
for size in 640x480 1920x1080 3840x2160; do
  label=${size/x/ × }
  row "$size" webp "$label, WebP, \`--jobs 1\`" --jobs 1
  row "$size" webp "$label, WebP, \`--jobs 8\`" --jobs 8
  row "$size" webp "$label, WebP, default \`--jobs\`"
  row "$size" mp4 "$label, MP4"
  row "$size" gif "$label, GIF"
done
