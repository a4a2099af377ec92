#!/bin/bash
# What the running saver costs, side by side in one run: the CPU of the
# saver and of its display server (Xvfb for X11, a headless sway for
# Wayland) at 1920x1080 and 3840x2160, paced at the default (or
# BUBBLEFISH_FPS as set), in % of one core, from the scheduler's account of
# every thread (/proc/PID/task/*/schedstat, in ns) over the measured seconds
# once the saver shows. Each server is first measured alone for as long:
# headless sway spends some 0.7 % of a core with no client at all (its
# output's frame timer), which no saver causes, so the last column takes
# each server's own from its figure.
#
#   bench/live_cost.sh [PROGRAM] [SECONDS] [ROUNDS] [SCR]
#
# PROGRAM is the bubblefish to measure (default build/bubblefish), SECONDS
# the time measured (default 10), ROUNDS how often each case runs (default
# 2; the rows give the lowest and the highest). The cases of one round run
# one after another, X11, Wayland and Wine in turn, so that all see the same
# machine. The last two columns are Wayland's total over X11's, and the same
# with each server's own (alone) taken off. SCR is the bubblefish.scr run
# under Wine on Xvfb (default: windows/bubblefish.scr beside PROGRAM); its
# table has the saver's process, the wineserver and Xvfb, over X11's total
# of the same round. Without Wine or the .scr that table is left out.
set -euo pipefail

program=$(realpath "${1:-build/bubblefish}")
seconds=${2:-10}
rounds=${3:-2}
scr=${4:-$(dirname "$program")/windows/bubblefish.scr}
sizes=(1920x1080 3840x2160)

for tool in Xvfb sway setpriv; do
  command -v "$tool" >/dev/null || { echo "live_cost: $tool is not installed" >&2; exit 2; }
done
[ -x "$program" ] || { echo "live_cost: no program $program" >&2; exit 2; }

with_wine=1
if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null || [ ! -f "$scr" ]; then
  echo "live_cost: no Wine or no $scr: the Wine table is left out" >&2
  with_wine=0
fi

work=$(mktemp -d /tmp/bf-live-cost.XXXXXX)
chown nobody:nogroup "$work" 2>/dev/null || true
chmod 0700 "$work"
# Wine's prefix in a folder of this user's own: Wine makes none in another's.
wine_work=$(mktemp -d /tmp/bf-live-cost-wine.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ "$with_wine" = 1 ] && [ -d "$wine_work/prefix" ]; then
    WINEPREFIX="$wine_work/prefix" timeout 30 wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work" "$wine_work"
}
trap cleanup EXIT

# The CPU time in ns that all threads of a process have used.
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f\n", s }'; }

# A process's CPU over the seconds, in % of one core.
alone() {
  local v0 v1
  v0=$(cpu "$1")
  sleep "$seconds"
  v1=$(cpu "$1")
  awk -v v=$((v1 - v0)) -v d="$seconds" 'BEGIN { printf "%.2f\n", v / d / 1e7 }'
}

# Waits up to 20 s for a command to succeed.
wait_for() {
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  echo "live_cost: timed out waiting for: $*" >&2
  return 1
}

# Measures processes over the seconds, once SETTLE seconds have passed
# (the start: the snapshot, the first frames): prints each one's CPU, in %
# of one core, on one line.
measure() {
  local settle=$1 pid before=() after=() i
  shift
  sleep "$settle"
  for pid in "$@"; do before+=("$(cpu "$pid")"); done
  sleep "$seconds"
  for pid in "$@"; do after+=("$(cpu "$pid")"); done
  for i in "${!before[@]}"; do
    awk -v v=$((after[i] - before[i])) -v d="$seconds" 'BEGIN { printf "%.2f ", v / d / 1e7 }'
  done
  echo
}

# Starts an Xvfb of the size on a free display: sets display and server.
display="" server=""
start_xvfb() {
  for display in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
  done
  Xvfb ":$display" -screen 0 "${1}x24" -nolisten tcp >/dev/null 2>&1 &
  server=$!
  pids+=("$server")
  wait_for test -e "/tmp/.X11-unix/X$display"
}

x11() {
  local size=$1 saver result idle
  start_xvfb "$size"
  sleep 1
  idle=$(alone "$server")
  DISPLAY=":$display" "$program" /S >/dev/null 2>&1 &
  saver=$!
  pids+=("$saver")
  result=$(measure 2 "$saver" "$server")
  kill -TERM "$saver"; wait "$saver" 2>/dev/null || true
  kill -TERM "$server"; wait "$server" 2>/dev/null || true
  echo "$result $idle"
}

# sway refuses root: as root, the compositor and its client run as nobody.
as_nobody=()
[ "$(id -u)" = 0 ] && as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

wayland() {
  local size=$1 server saver result idle socket=""
  rm -rf "$work/run"
  mkdir -p "$work/run"
  chown nobody:nogroup "$work/run" 2>/dev/null || true
  chmod 0700 "$work/run"
  printf 'output * mode --custom %s\nseat * hide_cursor 0\n' "$size" >"$work/run/config"
  chmod 0644 "$work/run/config"
  "${as_nobody[@]}" env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/run" HOME="$work/run" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
    sway -c "$work/run/config" >/dev/null 2>&1 &
  server=$!
  pids+=("$server")
  wait_for compgen -G "$work/run/wayland-*" >/dev/null
  for f in "$work"/run/wayland-*; do
    case $f in *.lock) ;; *) socket=$(basename "$f") ;; esac
  done
  sleep 1
  idle=$(alone "$server")
  "${as_nobody[@]}" env -u DISPLAY XDG_RUNTIME_DIR="$work/run" HOME="$work/run" WAYLAND_DISPLAY="$socket" \
    "$program" /S >/dev/null 2>&1 &
  saver=$!
  pids+=("$saver")
  result=$(measure 2 "$saver" "$server")
  kill -TERM "$saver"; wait "$saver" 2>/dev/null || true
  kill -TERM "$server"; wait "$server" 2>/dev/null || true
  echo "$result $idle"
}

# The prefix's wineserver (its environment names the prefix).
prefix_wineserver() {
  local pid
  for pid in $(pgrep "^wineserver"); do
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$wine_work/prefix"; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}

# The .scr under Wine on an Xvfb of the size: prints "SAVER WINESERVER SERVER
# IDLE", the wineserver ended after each case so that none outlives it.
wine_case() {
  local size=$1 saver wineserver idle result
  start_xvfb "$size"
  sleep 1
  idle=$(alone "$server")
  export WINEPREFIX="$wine_work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -d "$wine_work/prefix" ]; then
    DISPLAY=":$display" timeout 180 wineboot -i >/dev/null 2>&1 ||
      { echo "live_cost: Wine could not make its prefix (wineboot -i)" >&2; return 1; }
    timeout 60 wineserver -w
  fi
  DISPLAY=":$display" wine "$scr" /s >/dev/null 2>&1 &
  saver=$!
  pids+=("$saver")
  wait_for prefix_wineserver >/dev/null
  wineserver=$(prefix_wineserver)
  result=$(measure 3 "$saver" "$wineserver" "$server")  # Wine's own start takes longer
  kill -TERM "$saver"; wait "$saver" 2>/dev/null || true
  timeout 30 wineserver -k 2>/dev/null || true
  timeout 30 wineserver -w 2>/dev/null || true
  kill -TERM "$server"; wait "$server" 2>/dev/null || true
  echo "$result $idle"
}

declare -A low high
note() {
  local key=$1 value=$2
  if [ -z "${low[$key]:-}" ]; then
    low[$key]=$value; high[$key]=$value
  else
    low[$key]=$(awk -v a="${low[$key]}" -v b="$value" 'BEGIN { print (b < a ? b : a) }')
    high[$key]=$(awk -v a="${high[$key]}" -v b="$value" 'BEGIN { print (b > a ? b : a) }')
  fi
}
span() { [ "${low[$1]}" = "${high[$1]}" ] && echo "${low[$1]}" || echo "${low[$1]}-${high[$1]}"; }

for round in $(seq "$rounds"); do
  for size in "${sizes[@]}"; do
    [ -t 2 ] && echo "live_cost: round $round of $rounds, $size" >&2
    read -r xs xv xi < <(x11 "$size")
    read -r ws wv wi < <(wayland "$size")
    note "$size x11 saver" "$xs"; note "$size x11 server" "$xv"; note "$size x11 idle" "$xi"
    note "$size wl saver" "$ws"; note "$size wl server" "$wv"; note "$size wl idle" "$wi"
    note "$size ratio" "$(awk -v a="$xs" -v b="$xv" -v c="$ws" -v d="$wv" \
      'BEGIN { printf "%.2f", (a + b > 0) ? (c + d) / (a + b) : 0 }')"
    note "$size added" "$(awk -v a="$xs" -v b="$xv" -v i="$xi" -v c="$ws" -v d="$wv" -v j="$wi" \
      'BEGIN { x = a + b - i; printf "%.2f", (x > 0) ? (c + d - j) / x : 0 }')"
    [ "$with_wine" = 1 ] || continue
    read -r es ew ev ei < <(wine_case "$size")
    note "$size wine saver" "$es"; note "$size wine wineserver" "$ew"
    note "$size wine server" "$ev"; note "$size wine idle" "$ei"
    note "$size wine ratio" "$(awk -v a="$xs" -v b="$xv" -v c="$es" -v d="$ew" -v e="$ev" \
      'BEGIN { printf "%.2f", (a + b > 0) ? (c + d + e) / (a + b) : 0 }')"
    note "$size wine added" "$(awk -v a="$xs" -v b="$xv" -v i="$xi" -v c="$es" -v d="$ew" \
      -v e="$ev" -v j="$ei" 'BEGIN { x = a + b - i; printf "%.2f", (x > 0) ? (c + d + e - j) / x : 0 }')"
  done
done

echo "| Size | X11: saver | Xvfb (alone) | Wayland: saver | sway (alone) | Wayland / X11 | the servers' own taken off |"
echo "|---|---|---|---|---|---|---|"
for size in "${sizes[@]}"; do
  echo "| ${size/x/ × } | $(span "$size x11 saver") % | $(span "$size x11 server") % ($(span "$size x11 idle") %) |" \
    "$(span "$size wl saver") % | $(span "$size wl server") % ($(span "$size wl idle") %) |" \
    "$(span "$size ratio") | $(span "$size added") |"
done
[ "$with_wine" = 1 ] || exit 0
echo
echo "| Size | Wine: the .scr | wineserver | Xvfb (alone) | Wine / X11 | the servers' own taken off |"
echo "|---|---|---|---|---|---|"
for size in "${sizes[@]}"; do
  echo "| ${size/x/ × } | $(span "$size wine saver") % | $(span "$size wine wineserver") % |" \
    "$(span "$size wine server") % ($(span "$size wine idle") %) | $(span "$size wine ratio") |" \
    "$(span "$size wine added") |"
done
