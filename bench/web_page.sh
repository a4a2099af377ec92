#!/usr/bin/env bash
# The saver's web page against the native virtual display, at 1920x1080:
#
#   bash bench/web_page.sh [BUILD_DIR] [SECONDS] [FPS] [ROUNDS] [SITE...]
#
# 1. The same work on both sides: the deterministic page and bubblefish-virtual
#    run the saver for SECONDS virtual seconds (600 by default) on a machine of
#    FPS frames a second (100), the same calls and pixels: every page's last
#    frame is checked against the native screenshot. Each is timed with and
#    without the frames (SECONDS and 0), the fastest of three runs each, so
#    that start-up is not counted: the time of a frame. The native one is the
#    program's wall time; the page's, the page's own clock from the start of
#    the run to its end (the browser's start-up is not in it).
#    ROUNDS rounds (3), each taking the native program and every SITE (the
#    build's own by default: BUILD_DIR/web/site) in turn, so that two builds
#    of the page are compared in the same rounds.
# 2. The interactive page of each SITE (the built-in desktop, full size),
#    paced by the browser's frames: the frames a second it keeps and the main
#    thread's busy share (CPU) while it does.
# Needs the build's web site (Emscripten), chromium, node and playwright-core
# in build-node/ (bash scripts/bootstrap.sh test installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-600}"
fps="${3:-100}"
rounds="${4:-3}"
shift $(($# < 4 ? $# : 4))
sites=("$@")
[ ${#sites[@]} -gt 0 ] || sites=("$build/web/site")
size=1920x1080
export PLAYWRIGHT_CORE="$PWD/build-node/node_modules/playwright-core"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

now() { date +%s%N; }
best_native() {  # best_native SECONDS PNG: the fastest of three runs, in ms
  local best="" t0 t1 status
  for _ in 1 2 3; do
    t0=$(now)
    status=0
    "$build/bubblefish-virtual" --size "$size" --seconds "$1" --fps "$fps" \
      --screenshot "$2" /S || status=$?
    t1=$(now)
    [ "$status" -eq 18 ] || { echo "bubblefish-virtual ended with $status" >&2; exit 1; }
    local ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
best_page() {  # best_page SITE SECONDS [PNG]: the fastest of three runs, in ms
  local best="" line
  for _ in 1 2 3; do
    line=$(node tests/support/web/drive.mjs "$1" "$out" page "seconds=$2&size=$size&fps=$fps" ${3:-} 2>/dev/null)
    grep -qx "status 18" <<<"$line" || { echo "$1: the page did not end with 18: $line" >&2; exit 1; }
    if [ -n "${3:-}" ] && ! grep -qx "differ 0" <<<"$line"; then
      echo "$1: the page's last frame is not the native one: $line" >&2
      exit 1
    fi
    local ms
    ms=$(sed -n 's/^ms //p' <<<"$line")
    if [ -z "$best" ] || awk "BEGIN{exit !($ms < $best)}"; then best=$ms; fi
  done
  echo "$best"
}
per_frame() {  # per_frame MS MS0: ms a frame
  awk -v t="$1" -v t0="$2" -v f="$frames" 'BEGIN { printf "%.4f", (t - t0) / f }'
}

frames=$((seconds * fps))
echo "same work, $frames frames at $size, ms a frame (each page's last frame checked against the native one):"
table="$out/table"
for round in $(seq "$rounds"); do
  # (Each step's status is its own: a failure ends the script.)
  t=$(best_native "$seconds" "$out/native.png")
  t0=$(best_native 0 "$out/start.png")
  native=$(per_frame "$t" "$t0")
  line="  round $round: native $native"
  for site in "${sites[@]}"; do
    t=$(best_page "$site" "$seconds" "$out/native.png")
    t0=$(best_page "$site" 0)
    page=$(per_frame "$t" "$t0")
    line="$line, $site $page ($(awk -v p="$page" -v n="$native" 'BEGIN { printf "%.2fx", p / n }'))"
    echo "$site $page $native" >>"$table"
  done
  echo "$line"
done
for site in "${sites[@]}"; do
  awk -v s="$site" '$1 == s {
    r = $2 / $3
    if (n == 0 || $2 < pl) pl = $2; if (n == 0 || $2 > ph) ph = $2
    if (n == 0 || $3 < nl) nl = $3; if (n == 0 || $3 > nh) nh = $3
    if (n == 0 || r < rl) rl = r; if (n == 0 || r > rh) rh = r
    n++
  } END {
    printf "  %s: the page %.4f-%.4f ms a frame, native %.4f-%.4f, %.2f-%.2fx native (%d rounds)\n",
      s, pl, ph, nl, nh, rl, rh, n
  }' "$table"
done
for site in "${sites[@]}"; do
  line=$(node tests/support/web/drive.mjs "$site" "$out" bench 1920 1080 10 2>/dev/null)
  echo "$site: interactive page at $(sed -n 's/^width //p' <<<"$line")x$(sed -n 's/^height //p' <<<"$line"), paced by the browser's frames, 10 s:"
  echo "  $(sed -n 's/^fps //p' <<<"$line") frames a second, main thread busy $(sed -n 's/^busy //p' <<<"$line") % (script $(sed -n 's/^script //p' <<<"$line") %)"
done
