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

# shellcheck source=bench/servers.sh
. "$(dirname "${BASH_SOURCE[0]}")/servers.sh"
need_tools Xvfb sway swaybg grim setpriv
[ -x "$program" ] || { echo "start_cost: no program $program" >&2; exit 2; }
[ -x "$watch" ] || { echo "start_cost: no watcher $watch" >&2; exit 2; }

make_work bf-start-cost 0755
cleanup() {
  kill_started
  rm -rf "$work"
}
trap cleanup EXIT

x11() {
  local size=$1 result
  start_xvfb "$size"
  result=$(DISPLAY=":$display" "$watch" x11 $px $py "$program" /S) || result="failed"
  stop_server
  echo "$result"
}

# On a compositor (sway or phoc) of the size, whose background is the
# desktop colour the watcher looks for tinted.
wayland() {
  local kind=$1 size=$2 result
  start_wlroots "$kind" "$size" '#C0A080'
  result=$(as_user "$watch" wayland $px $py "$program" /S) || result="failed"
  stop_server
  echo "$result"
}

declare -A values
note() { values[$1]="${values[$1]:-} $2"; }
# "median (lowest-highest)" of the values noted under a key.
span() {
  # shellcheck disable=SC2086
  printf '%s\n' ${values[$1]:-} | sort -g | awk '
    NF { v[++n] = $1 }
    END {
      if (n == 0) { print "failed"; exit }
      m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "%s (%s-%s)\n", m, v[1], v[n]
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

# A row's cells after the size and the server, for the figures noted under
# KEY: each cell NAME:UNIT is the span of those noted under "KEY NAME", in
# UNIT; a cell "-" is left empty.
cells() {
  local key=$1 cell
  shift
  for cell in "$@"; do
    if [ "$cell" = - ]; then
      printf ' |'
    else
      printf ' %s %s |' "$(span "$key ${cell%:*}")" "${cell#*:}"
    fi
  done
}
# A table's rows, a size and a server a row: the cells of X11's rows and
# those of each Wayland compositor's, each as for cells.
rows() {
  local x11_cells wayland_cells size kind
  read -r -a x11_cells <<<"$1"
  read -r -a wayland_cells <<<"$2"
  for size in "${sizes[@]}"; do
    echo "| ${size/x/ × } | X11 (Xvfb) |$(cells "$size x11" "${x11_cells[@]}")"
    for kind in "${kinds[@]}"; do
      echo "| ${size/x/ × } | Wayland ($kind) |$(cells "$size $kind" "${wayland_cells[@]}")"
    done
  done
}

cpu=$(lscpu | sed -n 's/^Model name: *//p')
echo "CPU: $cpu ($(nproc) cores), $rounds rounds; median (lowest-highest)"
echo
echo "| Size | Server | First buffer committed | Tinted pixel shown | Peak resident set |"
echo "|---|---|---|---|---|"
rows "- first:ms peak:MiB" "commit:ms shown:ms peak:MiB"
echo
echo "What is resident a second after the first tinted pixel: the process's own memory and"
echo "what it shares with the server (a screen of 32-bit pixels is 7.9 MiB at 1920 × 1080,"
echo "31.6 MiB at 3840 × 2160)."
echo
echo "| Size | Server | Own (RssAnon) | Shared (RssShmem) |"
echo "|---|---|---|---|"
rows "anon:MiB shmem:MiB" "anon:MiB shmem:MiB"
[ "$failures" = 0 ] || { echo "start_cost: $failures runs failed" >&2; exit 1; }
