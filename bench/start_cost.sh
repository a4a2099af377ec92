#!/bin/bash
# What the saver's start costs, X11 beside Wayland: the time from its exec
# to its tinted picture showing, and its peak resident set, at 1920x1080 and
# 3840x2160. X11 runs on an Xvfb: the time is that of the first tinted pixel
# the server shows (the root window's pixel read every quarter of a
# millisecond). Wayland runs on a headless sway (and on a headless phoc when
# asked): the times of the saver's first commit of a buffer and of that
# commit shown (the frame callback's done), both from the saver's own
# WAYLAND_DEBUG log; grim then reads back the tinted pixel. The peak is the
# resident set's high-water mark over the start and the first second after
# (wait4); a second table splits what is resident then into the process's
# own memory and what it shares with the server. bench/start_watch.cpp does
# the watching.
#
#   bench/start_cost.sh [PROGRAM] [ROUNDS] [WATCH] [phoc]
#
# PROGRAM is the bubblefish to measure (default build/bubblefish), ROUNDS how
# often each case runs (default 5), WATCH the watcher (default
# bench/bubblefish-start-watch beside PROGRAM). The cases of a round run one
# after another, so that all see the same machine; each cell gives the
# median and, in brackets, the lowest and the highest of the rounds.
set -euo pipefail

program=$(realpath "${1:-build/bubblefish}")
rounds=${2:-5}
watch=$(realpath "${3:-$(dirname "$program")/bench/bubblefish-start-watch}")
with_phoc=0
[ "${4:-}" = phoc ] && with_phoc=1
sizes=(1920x1080 3840x2160)
# The pixel watched, far from where the fish starts.
px=8 py=8

for tool in Xvfb sway swaybg grim setpriv; do
  command -v "$tool" >/dev/null || { echo "start_cost: $tool is not installed" >&2; exit 2; }
done
[ -x "$program" ] || { echo "start_cost: no program $program" >&2; exit 2; }
[ -x "$watch" ] || { echo "start_cost: no watcher $watch" >&2; exit 2; }

work=$(mktemp -d /tmp/bf-start-cost.XXXXXX)
chown nobody:nogroup "$work" 2>/dev/null || true
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 20 s for a command to succeed.
wait_for() {
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  echo "start_cost: timed out waiting for: $*" >&2
  return 1
}

x11() {
  local size=$1 display server result
  for display in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
  done
  Xvfb ":$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  server=$!
  pids+=("$server")
  wait_for test -e "/tmp/.X11-unix/X$display"
  result=$(DISPLAY=":$display" "$watch" x11 $px $py "$program" /S) || result="failed"
  kill -TERM "$server"; wait "$server" 2>/dev/null || true
  echo "$result"
}

# sway refuses root: as root, the compositor and its clients run as nobody.
as_nobody=()
[ "$(id -u)" = 0 ] && as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

# Starts a compositor (sway or phoc) of the size in a runtime directory of
# its own: sets server and socket.
server="" socket=""
start_compositor() {
  local kind=$1 size=$2 f
  rm -rf "$work/run"
  mkdir -p "$work/run"
  chown nobody:nogroup "$work/run" 2>/dev/null || true
  chmod 0700 "$work/run"
  if [ "$kind" = sway ]; then
    printf 'output * mode --custom %s\noutput * bg #C0A080 solid_color\nseat * hide_cursor 0\n' \
      "$size" >"$work/run/config"
    chmod 0644 "$work/run/config"
    "${as_nobody[@]}" env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/run" \
      HOME="$work/run" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
      WLR_HEADLESS_OUTPUTS=1 sway -c "$work/run/config" >/dev/null 2>&1 &
  else
    printf '[output:HEADLESS-1]\nmode = %s\n' "$size" >"$work/run/phoc.ini"
    chmod 0644 "$work/run/phoc.ini"
    # phoc has no background of its own: swaybg draws it.
    "${as_nobody[@]}" env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/run" \
      HOME="$work/run" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
      WLR_HEADLESS_OUTPUTS=1 phoc -C "$work/run/phoc.ini" -E "swaybg -c '#C0A080'" \
      >/dev/null 2>&1 &
  fi
  server=$!
  pids+=("$server")
  wait_for compgen -G "$work/run/wayland-*" >/dev/null
  socket=""
  for f in "$work"/run/wayland-*; do
    case $f in *.lock) ;; *) socket=$(basename "$f") ;; esac
  done
}

wayland() {
  local kind=$1 size=$2 result
  start_compositor "$kind" "$size"
  result=$("${as_nobody[@]}" env -u DISPLAY XDG_RUNTIME_DIR="$work/run" HOME="$work/run" \
    WAYLAND_DISPLAY="$socket" "$watch" wayland $px $py "$program" /S) || result="failed"
  kill -TERM "$server"; wait "$server" 2>/dev/null || true
  echo "$result"
}

declare -A values
note() { values[$1]="${values[$1]:-} $2"; }
# "median (lowest-highest)" of the values noted under a key.
span() {
  # shellcheck disable=SC2086
  printf '%s\n' ${values[$1]:-} | sort -g | awk '
    { v[NR] = $1 }
    END {
      if (NR == 0) { print "failed"; exit }
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%s (%s-%s)\n", m, v[1], v[NR]
    }'
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

kinds=(sway)
[ "$with_phoc" = 1 ] && kinds+=(phoc)
failures=0
for round in $(seq "$rounds"); do
  for size in "${sizes[@]}"; do
    [ -t 2 ] && echo "start_cost: round $round of $rounds, $size" >&2
    read -r _ first _ peak _ anon _ shmem < <(x11 "$size") || true
    if [ -n "${peak:-}" ]; then
      note "$size x11 first" "$first"; note "$size x11 peak" "$(mib "$peak")"
      note "$size x11 anon" "$(mib "$anon")"; note "$size x11 shmem" "$(mib "$shmem")"
    else
      failures=$((failures + 1))
    fi
    for kind in "${kinds[@]}"; do
      read -r _ commit _ shown _ peak _ anon _ shmem < <(wayland "$kind" "$size") || true
      if [ -n "${peak:-}" ]; then
        note "$size $kind commit" "$commit"; note "$size $kind shown" "$shown"
        note "$size $kind peak" "$(mib "$peak")"
        note "$size $kind anon" "$(mib "$anon")"; note "$size $kind shmem" "$(mib "$shmem")"
      else
        failures=$((failures + 1))
      fi
    done
  done
done

cpu=$(lscpu | sed -n 's/^Model name: *//p')
echo "CPU: $cpu ($(nproc) cores), $rounds rounds; median (lowest-highest)"
echo
echo "| Size | Server | First buffer committed | Tinted pixel shown | Peak resident set |"
echo "|---|---|---|---|---|"
for size in "${sizes[@]}"; do
  echo "| ${size/x/ × } | X11 (Xvfb) | | $(span "$size x11 first") ms | $(span "$size x11 peak") MiB |"
  for kind in "${kinds[@]}"; do
    echo "| ${size/x/ × } | Wayland ($kind) | $(span "$size $kind commit") ms |" \
      "$(span "$size $kind shown") ms | $(span "$size $kind peak") MiB |"
  done
done
echo
echo "What is resident a second after the first tinted pixel: the process's own memory and"
echo "what it shares with the server (a screen of 32-bit pixels is 7.9 MiB at 1920 × 1080,"
echo "31.6 MiB at 3840 × 2160)."
echo
echo "| Size | Server | Own (RssAnon) | Shared (RssShmem) |"
echo "|---|---|---|---|"
for size in "${sizes[@]}"; do
  echo "| ${size/x/ × } | X11 (Xvfb) | $(span "$size x11 anon") MiB | $(span "$size x11 shmem") MiB |"
  for kind in "${kinds[@]}"; do
    echo "| ${size/x/ × } | Wayland ($kind) | $(span "$size $kind anon") MiB |" \
      "$(span "$size $kind shmem") MiB |"
  done
done
[ "$failures" = 0 ] || { echo "start_cost: $failures runs failed" >&2; exit 1; }
