# shellcheck shell=bash
# The display servers the benchmark scripts start, sourced by start_cost.sh
# and live_cost.sh: an Xvfb on a free display, a headless sway or phoc as
# the compositor's user in a runtime folder of its own, what runs as that
# user there, and the end of all that was started. The script that sources
# it makes its temporary folder work (make_work) before it starts a server:
# the compositor's runtime folder is $work/run.

# The script's name in messages.
bench=$(basename "$0" .sh)

# Every process started, killed when the script ends.
pids=()
# The server last started (Xvfb's or the compositor's id), its display and
# the compositor's socket.
server="" display="" socket=""

# Exits with status 2 unless each of the commands is installed.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$bench: $tool is not installed" >&2; exit 2; }
  done
}

# Makes the temporary folder work, under /tmp with the name's prefix, with
# the mode, owned by the compositor's user where it can be.
make_work() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  chown nobody:nogroup "$work" 2>/dev/null || true
  chmod "$2" "$work"
}

# Kills what was started, the compositor of a case cut short too (cases run
# in subshells, whose pids the script does not see: the compositor's id is
# also in its runtime folder).
kill_started() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -s "$work/run/server.pid" ]; then
    kill -KILL "$(cat "$work/run/server.pid")" 2>/dev/null || true
  fi
}

# Waits up to 20 s for a command to succeed.
wait_for() {
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  echo "$bench: timed out waiting for: $*" >&2
  return 1
}

# Starts an Xvfb of the size on a free display: sets display and server.
start_xvfb() {
  for display in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
  done
  Xvfb ":$display" -screen 0 "${1}x24" -nolisten tcp >/dev/null 2>&1 &
  server=$!
  pids+=("$server")
  wait_for test -e "/tmp/.X11-unix/X$display"
}

# Ends the server last started and waits for it.
stop_server() {
  kill -TERM "$server"
  wait "$server" 2>/dev/null || true
}

# The compositors refuse root (or are tested as a user): as root, each
# compositor and its clients run as nobody.
as_nobody=()
[ "$(id -u)" = 0 ] && as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

# A fresh runtime folder for the compositor.
new_run() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
}
# Gives the runtime folder to the compositor's user.
give_run() {
  chown -R nobody:nogroup "$work/run" 2>/dev/null || true
  chmod 0700 "$work/run"
}
# Runs a command as the compositor's user in its folder and session, in
# place of the (sub)shell that calls it: so a command started with & has the
# command's own id in $!.
as_user() {
  exec "${as_nobody[@]}" env -u DISPLAY XDG_RUNTIME_DIR="$work/run" HOME="$work/run" \
    WAYLAND_DISPLAY="$socket" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/run/bus" "$@"
}

# Starts a headless sway or phoc (NAME) in a fresh runtime folder with one
# output of the size, and with the background colour where one is given
# (phoc has none of its own: swaybg draws it): sets server and socket.
start_wlroots() {
  local name=$1 size=$2 background=${3:-} run f
  new_run
  if [ "$name" = sway ]; then
    printf 'output * mode --custom %s\nseat * hide_cursor 0\n' "$size" >"$work/run/config"
    [ -z "$background" ] || printf 'output * bg %s solid_color\n' "$background" >>"$work/run/config"
    run=(sway -c "$work/run/config")
  else
    # phoc takes its outputs' modes from its configuration file.
    printf '[output:HEADLESS-1]\nmode = %s\n' "$size" >"$work/run/phoc.ini"
    run=(phoc -C "$work/run/phoc.ini")
    [ -z "$background" ] || run+=(-E "swaybg -c '$background'")
  fi
  give_run
  as_user env -u WAYLAND_DISPLAY WLR_BACKENDS=headless WLR_RENDERER=pixman \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 "${run[@]}" >/dev/null 2>&1 &
  server=$!
  pids+=("$server")
  echo "$server" >"$work/run/server.pid"
  # Each names its socket itself: the first one in the folder.
  wait_for compgen -G "$work/run/wayland-*" >/dev/null
  socket=""
  for f in "$work"/run/wayland-*; do
    case $f in *.lock) ;; *) socket=$(basename "$f") ;; esac
  done
}
