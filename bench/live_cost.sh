#!/bin/bash
# What the running saver costs, side by side in one run: the CPU of the
# saver and of its display server (Xvfb for X11; for Wayland a headless
# sway, phoc, KWin and Mutter) at 1920x1080 and 3840x2160, paced at the
# default (or BUBBLEFISH_FPS as set), in % of one core, from the scheduler's
# account of every thread (/proc/PID/task/*/schedstat, in ns) over the
# measured seconds once the saver shows. Each server is first measured alone
# for as long: headless sway and phoc spend some 0.3 % of a core with no
# client at all (their output's frame timer), which no saver causes, so the
# last column takes each server's own from its figure.
#
#   bench/live_cost.sh [PROGRAM] [SECONDS] [ROUNDS] [SCR]
#
# PROGRAM is the bubblefish to measure (default build/bubblefish), SECONDS
# the time measured (default 10), ROUNDS how often each case runs (default
# 2; the rows give the lowest and the highest). The cases of one round run
# one after another, X11, each Wayland compositor and Wine in turn, so that
# all see the same machine; each Wayland row's last two columns are its
# total over X11's of the same round, and the same with each server's own
# (alone) taken off. LIVE_COST_COMPOSITORS names the compositors to measure
# (default "sway phoc kwin mutter"); one that is not installed is left out;
# LIVE_COST_SIZES the sizes (default "1920x1080 3840x2160").
# On sway, phoc and KWin a second row gives the compositor's CPU while a client
# that does nothing else (bench's bf-commit-replay, LIVE_COST_REPLAY, default
# bench/bf-commit-replay beside PROGRAM) commits the damage the saver
# committed there, at the same times, from a log of the saver's requests
# (WAYLAND_DEBUG) taken just before: what the compositor spends on that
# damage whichever client sends it, and about the least a client can.
# KWin runs from a copy of kwin_wayland (the installed one carries a file
# capability) with a desktop entry that lets PROGRAM take its screenshots;
# Mutter runs with PipeWire and WirePlumber in a session bus of its own, and
# the tests' driver (LIVE_COST_MUTTER_DRIVER, default tests/bf-mutter-driver
# beside PROGRAM) gives its seat the keyboard it needs before a window maps.
# SCR is the bubblefish.scr run under Wine on Xvfb (default:
# windows/bubblefish.scr beside PROGRAM); its table has the saver's process,
# the wineserver and Xvfb, over X11's total of the same round. Without Wine
# or the .scr that table is left out.
set -euo pipefail

program=$(realpath "${1:-build/bubblefish}")
seconds=${2:-10}
rounds=${3:-2}
scr=${4:-$(dirname "$program")/windows/bubblefish.scr}
read -r -a sizes <<<"${LIVE_COST_SIZES:-1920x1080 3840x2160}"

for tool in Xvfb setpriv; do
  command -v "$tool" >/dev/null || { echo "live_cost: $tool is not installed" >&2; exit 2; }
done
[ -x "$program" ] || { echo "live_cost: no program $program" >&2; exit 2; }
mutter_driver=${LIVE_COST_MUTTER_DRIVER:-$(dirname "$program")/tests/bf-mutter-driver}
replay=${LIVE_COST_REPLAY:-$(dirname "$program")/bench/bf-commit-replay}
[ -x "$replay" ] || replay=""

# The Wayland compositors asked for that are here.
compositors=()
for name in ${LIVE_COST_COMPOSITORS:-sway phoc kwin mutter}; do
  case $name in
    sway | phoc) needs=("$name") ;;
    kwin) needs=(kwin_wayland dbus-run-session) ;;
    mutter) needs=(mutter pipewire wireplumber dbus-run-session) ;;
    *) echo "live_cost: no such compositor: $name (sway, phoc, kwin, mutter)" >&2; exit 2 ;;
  esac
  missing=""
  for tool in "${needs[@]}"; do command -v "$tool" >/dev/null || missing=$tool; done
  [ "$name" = mutter ] && [ -z "$missing" ] && [ ! -x "$mutter_driver" ] && missing=$mutter_driver
  if [ -n "$missing" ]; then
    echo "live_cost: no $missing: the $name rows are left out" >&2
  else
    compositors+=("$name")
  fi
done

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
  # A compositor of a case that was cut short (each case runs in a subshell).
  [ -s "$work/run/server.pid" ] && kill -KILL "$(cat "$work/run/server.pid")" 2>/dev/null || true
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

# The compositors refuse root (or are tested as a user): as root, each
# compositor and its clients run as nobody.
as_nobody=()
[ "$(id -u)" = 0 ] && as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

# A fresh runtime folder of the compositor's user, with a session bus's
# configuration that listens in it (KWin and Mutter need one of their own).
new_run() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  cat >"$work/run/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$work/run/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
CONF
}
# Gives the runtime folder to the compositor's user.
give_run() {
  chown -R nobody:nogroup "$work/run" 2>/dev/null || true
  chmod 0700 "$work/run"
}
# Runs a command as the compositor's user in its folder and session, in
# place of the (sub)shell that calls it: so a case started with & has the
# command's own id in $!.
as_user() {
  exec "${as_nobody[@]}" env -u DISPLAY XDG_RUNTIME_DIR="$work/run" HOME="$work/run" \
    WAYLAND_DISPLAY="$socket" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/run/bus" "$@"
}
# The id that a session's compositor wrote into FILE of the folder.
written_pid() { [ -s "$work/run/$1" ] && cat "$work/run/$1"; }

# Starts the compositor NAME (sway, phoc, kwin, mutter) headless with one
# output of the size: sets server (the compositor's id) and socket.
server="" socket="" session="" driver_pid=""
start_compositor() {
  local name=$1 size=$2 wlr=(WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1)
  new_run
  socket=wayland-bf session="" driver_pid=""
  case $name in
    sway)
      printf 'output * mode --custom %s\nseat * hide_cursor 0\n' "$size" >"$work/run/config"
      give_run
      as_user env -u WAYLAND_DISPLAY "${wlr[@]}" WLR_HEADLESS_OUTPUTS=1 \
        sh -c "echo \$\$ > $work/run/server.pid; exec sway -c $work/run/config" >/dev/null 2>&1 &
      ;;
    phoc)
      # phoc takes its outputs' modes from its configuration file.
      printf '[output:HEADLESS-1]\nmode = %s\n' "$size" >"$work/run/phoc.ini"
      give_run
      as_user env -u WAYLAND_DISPLAY "${wlr[@]}" \
        sh -c "echo \$\$ > $work/run/server.pid; exec phoc -C $work/run/phoc.ini" >/dev/null 2>&1 &
      ;;
    kwin)
      # KWin lets a program take its screenshots when a desktop entry names
      # the program's real path; its binary carries a file capability that
      # an unprivileged user may not be given, so a copy of it runs.
      mkdir -p "$work/run/.local/share/applications"
      printf '[Desktop Entry]\nType=Application\nName=bubblefish\nNoDisplay=true\nExec=%s\n%s\n' \
        "$program" "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2" \
        >"$work/run/.local/share/applications/bubblefish-live-cost.desktop"
      cp /usr/bin/kwin_wayland "$work/run/kwin_wayland"
      chmod 0755 "$work/run/kwin_wayland"
      give_run
      as_user env QT_QPA_PLATFORM=offscreen dbus-run-session --config-file="$work/run/bus.conf" -- \
        sh -c "echo \$\$ > $work/run/server.pid; exec $work/run/kwin_wayland --virtual \
          --no-lockscreen --socket $socket --width ${size%x*} --height ${size#*x}" >/dev/null 2>&1 &
      ;;
    mutter)
      # PipeWire and WirePlumber in Mutter's session, dying with it.
      give_run
      as_user dbus-run-session --config-file="$work/run/bus.conf" -- \
        sh -c "cd $work/run; setpriv --pdeathsig=SIGKILL pipewire & \
          setpriv --pdeathsig=SIGKILL wireplumber & echo \$\$ > $work/run/server.pid; \
          exec mutter --headless --wayland --no-x11 --wayland-display $socket \
          --virtual-monitor $size" >/dev/null 2>&1 &
      ;;
  esac
  session=$!
  pids+=("$session")
  case $name in
    sway | phoc)
      # Each names its socket itself: the first one in the folder.
      wait_for compgen -G "$work/run/wayland-*" >/dev/null
      for f in "$work"/run/wayland-*; do
        case $f in *.lock) ;; *) socket=$(basename "$f") ;; esac
      done
      ;;
    *) wait_for test -e "$work/run/$socket" ;;
  esac
  wait_for written_pid server.pid >/dev/null
  server=$(written_pid server.pid)
  pids+=("$server")
  if [ "$name" = mutter ]; then
    # Mutter maps no window on a seat with no keyboard: the tests' driver
    # makes the remote desktop's keyboard (and keeps it while it runs).
    wait_for test -e "$work/run/pipewire-0"
    coproc DRIVER { as_user "$mutter_driver" 2>/dev/null; }
    driver_pid=$DRIVER_PID
    pids+=("$driver_pid")
    local answer=""
    echo keyboard >&"${DRIVER[1]}"
    read -r -t 20 answer <&"${DRIVER[0]}" || true
    [ "${answer%% *}" = ok ] || { echo "live_cost: Mutter's driver said: $answer" >&2; return 1; }
  fi
}

stop_compositor() {
  if [ -n "$driver_pid" ]; then
    eval "exec ${DRIVER[1]}>&-" 2>/dev/null || true
    kill -TERM "$driver_pid" 2>/dev/null || true
    wait "$driver_pid" 2>/dev/null || true
  fi
  kill -TERM "$server" 2>/dev/null || true
  wait "$session" 2>/dev/null || true
}

# The saver on the compositor NAME at the size: prints "SAVER SERVER IDLE",
# and where the compositor has the layer shell (all but Mutter) and the
# replay program is there, "REPLAY SERVER" after them: the replay's and the
# same compositor's CPU while it commits the damage of a run of the saver's,
# logged first.
wayland() {
  local name=$1 size=$2 saver result idle replayed=""
  start_compositor "$name" "$size"
  sleep 1
  idle=$(alone "$server")
  as_user "$program" /S >/dev/null 2>&1 &
  saver=$!
  pids+=("$saver")
  result=$(measure 2 "$saver" "$server")
  kill -TERM "$saver"; wait "$saver" 2>/dev/null || true
  if [ -n "$replay" ] && [ "$name" != mutter ]; then  # Mutter has no layer shell
    as_user env WAYLAND_DEBUG=1 timeout -s TERM $((seconds + 4)) "$program" /S \
      >/dev/null 2>"$work/run/requests.log" &
    wait $! || true
    as_user "$replay" "$work/run/requests.log" $((seconds + 2)) >/dev/null 2>&1 &
    saver=$!
    pids+=("$saver")
    replayed=$(measure 1 "$saver" "$server")
    wait "$saver" 2>/dev/null || true
  fi
  stop_compositor
  echo "$result $idle $replayed"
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

# One Wayland case's figures, and its totals over X11's of the same round.
note_wayland() {
  local key="$1 $2" s=$3 v=$4 i=$5
  note "$key saver" "$s"; note "$key server" "$v"; note "$key idle" "$i"
  note "$key ratio" "$(awk -v a="$xs" -v b="$xv" -v c="$s" -v d="$v" \
    'BEGIN { printf "%.2f", (a + b > 0) ? (c + d) / (a + b) : 0 }')"
  note "$key added" "$(awk -v a="$xs" -v b="$xv" -v i="$xi" -v c="$s" -v d="$v" -v j="$i" \
    'BEGIN { x = a + b - i; printf "%.2f", (x > 0) ? (c + d - j) / x : 0 }')"
}

for round in $(seq "$rounds"); do
  for size in "${sizes[@]}"; do
    [ -t 2 ] && echo "live_cost: round $round of $rounds, $size" >&2
    read -r xs xv xi < <(x11 "$size")
    note "$size x11 saver" "$xs"; note "$size x11 server" "$xv"; note "$size x11 idle" "$xi"
    for name in "${compositors[@]}"; do
      rs="" rv=""
      read -r ws wv wi rs rv < <(wayland "$name" "$size") || true
      [ -n "$wi" ] || { echo "live_cost: no figures from $name at $size" >&2; exit 1; }
      note_wayland "$size" "$name" "$ws" "$wv" "$wi"
      [ -z "$rv" ] || note_wayland "$size" "$name replay" "$rs" "$rv" "$wi"
    done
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

declare -A shown=([sway]="sway" [phoc]="phoc" [kwin]="KWin" [mutter]="Mutter")
echo "| Size | Display server | Saver | Server (alone) | Total / X11's | The servers' own taken off |"
echo "|---|---|---|---|---|---|"
for size in "${sizes[@]}"; do
  echo "| ${size/x/ × } | X11, Xvfb | $(span "$size x11 saver") % |" \
    "$(span "$size x11 server") % ($(span "$size x11 idle") %) | 1 | 1 |"
  for name in "${compositors[@]}"; do
    key="$size $name"
    echo "| ${size/x/ × } | Wayland, ${shown[$name]} | $(span "$key saver") % |" \
      "$(span "$key server") % ($(span "$key idle") %) | $(span "$key ratio") | $(span "$key added") |"
    key="$size $name replay"
    [ -n "${low[$key saver]:-}" ] || continue
    echo "| ${size/x/ × } | ${shown[$name]}, its damage alone (replayed) | $(span "$key saver") % |" \
      "$(span "$key server") % ($(span "$key idle") %) | $(span "$key ratio") | $(span "$key added") |"
  done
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
