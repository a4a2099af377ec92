#!/usr/bin/env bash
# The saver's web page against the native virtual display, at 1920x1080:
#
#   bash bench/web_page.sh [BUILD_DIR] [SECONDS] [FPS]
#
# 1. The same work on both sides: the deterministic page and bubblefish-virtual
#    run the saver for SECONDS virtual seconds on a machine of FPS frames a
#    second (the same calls and pixels; the page's last frame is checked
#    against the native screenshot), each timed with and without the frames
#    (SECONDS and 0), so that start-up is not counted: the time of a frame.
# 2. The interactive page (the built-in desktop, full size), paced by the
#    browser's frames: the frames a second it keeps and the main thread's busy
#    share (CPU) while it does.
# Needs the build's web site (Emscripten), chromium, node and playwright-core
# in build-node/ (bash scripts/bootstrap.sh test installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-60}"
fps="${3:-100}"
size=1920x1080
site="$build/web/site"
export PLAYWRIGHT_CORE="$PWD/build-node/node_modules/playwright-core"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

now() { date +%s%N; }
best_native() {  # best_native SECONDS: the fastest of three runs, in ms
  local best="" t0 t1 status
  for _ in 1 2 3; do
    t0=$(now)
    status=0
    "$build/bubblefish-virtual" --size "$size" --seconds "$1" --fps "$fps" \
      --screenshot "$out/native.png" /S || status=$?
    t1=$(now)
    [ "$status" -eq 18 ] || { echo "bubblefish-virtual ended with $status" >&2; exit 1; }
    local ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
best_page() {  # best_page SECONDS [PNG]: the fastest of three runs, in ms
  local best="" line
  for _ in 1 2 3; do
    line=$(node tests/support/web/drive.mjs "$site" "$out" page "seconds=$1&size=$size&fps=$fps" ${2:-} 2>/dev/null)
    grep -qx "status 18" <<<"$line" || { echo "the page did not end with 18: $line" >&2; exit 1; }
    if [ -n "${2:-}" ] && ! grep -qx "differ 0" <<<"$line"; then
      echo "the page's last frame is not the native one: $line" >&2
      exit 1
    fi
    local ms
    ms=$(sed -n 's/^ms //p' <<<"$line")
    if [ -z "$best" ] || awk "BEGIN{exit !($ms < $best)}"; then best=$ms; fi
  done
  echo "$best"
}

frames=$((seconds * fps))
native0=$(best_native 0)
native=$(best_native "$seconds")
page0=$(best_page 0)
page=$(best_page "$seconds" "$out/native.png")
awk -v f="$frames" -v n0="$native0" -v n="$native" -v p0="$page0" -v p="$page" 'BEGIN {
  nf = (n - n0) / f; pf = (p - p0) / f;
  printf "same work, %d frames at 1920x1080 (checked: the page ends on the native frame)\n", f;
  printf "  native virtual display  %7.3f ms a frame  (%6.0f frames a second)\n", nf, 1000 / nf;
  printf "  deterministic page      %7.3f ms a frame  (%6.0f frames a second)  %.2fx native\n", pf, 1000 / pf, pf / nf;
}'
line=$(node tests/support/web/drive.mjs "$site" "$out" bench 1920 1080 10 2>/dev/null)
echo "interactive page at $(sed -n 's/^width //p' <<<"$line")x$(sed -n 's/^height //p' <<<"$line"), paced by the browser's frames, 10 s:"
echo "  $(sed -n 's/^fps //p' <<<"$line") frames a second, main thread busy $(sed -n 's/^busy //p' <<<"$line") % (script $(sed -n 's/^script //p' <<<"$line") %)"
