#!/usr/bin/env bash
# Sourced: the pieces of a private desktop session for tests, screenshots and real
# runs of the program. Each quorilo_start_* function starts one service, waits until
# it answers, records its pid and returns non-zero with a message naming the service
# when it does not come up. quorilo_session_stop ends exactly the recorded pids, the
# last started first. Services write their logs into $QUORILO_SESSION_DIR.
#
#   source scripts/desktop-session.sh
#   quorilo_on_exit quorilo_session_stop      (before anything starts)
#   quorilo_start_session_bus && quorilo_start_desktop || exit 1
#   DISPLAY=$QUORILO_TEST_DISPLAY QT_QPA_PLATFORM=xcb build/app/quorilo
#
# With QUORILO_SESSION_PID_LOG naming a file, each service's "pid start-time name"
# is appended to it as it starts, for checks that a session was stopped.
QUORILO_SESSION_PIDS=()
QUORILO_SESSION_STARTS=()
QUORILO_SESSION_NAMES=()
# A folder named in the environment is another session's (the test services' of the
# shell this script runs from): this session's stop would remove it.
unset QUORILO_SESSION_DIR

# How long one service may take to answer; generous, since CI machines are loaded.
: "${QUORILO_SESSION_TIMEOUT:=30}"

# Makes the folder holding the session's sockets and logs on first use. Not
# exported: a script started from here makes a session of its own.
quorilo_session_dir() {
  if [ -z "${QUORILO_SESSION_DIR:-}" ] || [ ! -d "$QUORILO_SESSION_DIR" ]; then
    QUORILO_SESSION_DIR=$(mktemp -d --tmpdir quorilo-session.XXXXXX) || return 1
    chmod 700 "$QUORILO_SESSION_DIR"
  fi
}

# quorilo_on_exit COMMAND: runs COMMAND once when the script ends, however it ends:
# at its end, on a failure under errexit, on Ctrl+C (SIGINT), on SIGTERM (as timeout
# sends it) or SIGHUP. The command runs whole: errexit is off in it (a failed kill
# must not skip the rest), further signals wait until it is done, and the script's
# own status stands; after a signal the script then ends by that signal, as its
# caller expects. The signals have traps of their own: left to bash's default, a
# SIGINT that reached it while no command ran (between two polls) is still
# pending when the exit command begins, and ends the shell after that command's
# first line, leaving everything it was to stop running.
quorilo_on_exit() {
  _quorilo_exit_command=$1
  trap '_quorilo_exit_run' EXIT
  trap '_quorilo_exit_on INT' INT
  trap '_quorilo_exit_on TERM' TERM
  trap '_quorilo_exit_on HUP' HUP
}
_quorilo_exit_run() {
  trap '' INT TERM HUP
  set +e
  eval "$_quorilo_exit_command"
}
_quorilo_exit_on() {
  trap '' INT TERM HUP
  trap - EXIT
  set +e
  eval "$_quorilo_exit_command"
  trap - "$1"
  kill -s "$1" "$BASHPID"
}

# _quorilo_stat <pid> <field>: a field of /proc/<pid>/stat (3 = state, 4 = parent,
# 22 = start time); fails when the process is gone.
_quorilo_stat() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  local fields
  read -r -a fields <<<"$stat"
  echo "${fields[$2 - 3]}"
}

_quorilo_record() {
  local started
  started=$(_quorilo_stat "$1" 22) || started=""
  QUORILO_SESSION_PIDS+=("$1")
  QUORILO_SESSION_STARTS+=("$started")
  QUORILO_SESSION_NAMES+=("$2")
  if [ -n "${QUORILO_SESSION_PID_LOG:-}" ]; then
    echo "$1 ${started:-gone} $2" >>"$QUORILO_SESSION_PID_LOG" || true
  fi
}

# _quorilo_fail <service> <log file> <reason>: the error naming the service, with the
# end of its log.
_quorilo_fail() {
  echo "desktop-session: $1 did not start: $3" >&2
  if [ -s "$2" ]; then
    echo "--- last lines of $2" >&2
    tail -n 15 "$2" >&2
  fi
  return 1
}

# True while the process runs (a child that exited stays a zombie until reaped,
# and kill -0 still reaches it).
_quorilo_alive() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# _quorilo_wait <pid> <command...>: polls the command until it succeeds; fails as
# soon as the process has died, or after the timeout.
_quorilo_wait() {
  local pid=$1; shift
  local deadline=$((SECONDS + QUORILO_SESSION_TIMEOUT))
  until "$@" >/dev/null 2>&1; do
    _quorilo_alive "$pid" || return 1
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# PulseAudio on a private socket: no sound card, anonymous auth, no autospawn, never
# exits on idle; a null sink "speaker" and a sine source "mic" (440 Hz), both default.
# Exports PULSE_SERVER and QUORILO_TEST_PULSE_SERVER.
quorilo_start_pulse() {
  local dir log pid
  quorilo_session_dir || return 1
  dir=$QUORILO_SESSION_DIR
  log="$dir/pulse.log"
  mkdir -p "$dir/pulse" "$dir/home"
  export PULSE_RUNTIME_PATH="$dir/pulse" PULSE_STATE_PATH="$dir/pulse"
  printf 'autospawn = no\n' > "$dir/pulse/client.conf"
  export PULSE_CLIENTCONFIG="$dir/pulse/client.conf"
  local socket="${QUORILO_PULSE_SOCKET:-$dir/pulse/native}"
  HOME="$dir/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=file:"$log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    -L "module-null-sink sink_name=speaker sink_properties=device.description=Speaker" \
    -L "module-sine-source source_name=mic frequency=440" \
    -L "module-always-sink" >>"$log" 2>&1 &
  pid=$!
  _quorilo_record "$pid" PulseAudio
  export PULSE_SERVER="unix:$socket"
  export QUORILO_TEST_PULSE_SERVER="$PULSE_SERVER"
  _quorilo_wait "$pid" pactl info || _quorilo_fail PulseAudio "$log" "no answer on $PULSE_SERVER" || return 1
  pactl set-default-source mic >/dev/null && pactl set-default-sink speaker >/dev/null ||
    _quorilo_fail PulseAudio "$log" "could not select the speaker and mic devices"
}

# A private D-Bus session bus. Exports DBUS_SESSION_BUS_ADDRESS and QUORILO_TEST_DBUS.
quorilo_start_session_bus() {
  local dir log out pid
  quorilo_session_dir || return 1
  dir=$QUORILO_SESSION_DIR
  log="$dir/dbus.log"
  out=$(dbus-daemon --config-file="$(dirname "${BASH_SOURCE[0]}")/test-bus.conf" --fork --nopidfile --print-address=1 --print-pid=1 2>"$log") ||
    _quorilo_fail "the session bus (dbus-daemon)" "$log" "dbus-daemon failed" || return 1
  pid=$(printf '%s\n' "$out" | sed -n 2p)
  [ -n "$pid" ] || _quorilo_fail "the session bus (dbus-daemon)" "$log" "no pid reported" || return 1
  _quorilo_record "$pid" "session bus"
  export DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$out" | sed -n 1p)
  export QUORILO_TEST_DBUS="$DBUS_SESSION_BUS_ADDRESS"
}

# An X server (Xvfb) on a free display that the server picks itself, so parallel
# sessions never collide. Exports QUORILO_TEST_DISPLAY (":N"); DISPLAY is left alone,
# so widget tests keep to the offscreen platform.
quorilo_start_x() {
  local dir log pid number
  quorilo_session_dir || return 1
  dir=$QUORILO_SESSION_DIR
  log="$dir/xvfb.log"
  : > "$dir/display"
  # -noreset: a stray client of an earlier server on the same number (a poll of a
  # session that just ended) must not reset this one as it leaves.
  Xvfb -displayfd 3 -screen 0 "${QUORILO_SCREEN:-1280x800x24}" -nolisten tcp -noreset 3>"$dir/display" >"$log" 2>&1 &
  pid=$!
  QUORILO_SESSION_X_PID=$pid
  _quorilo_record "$pid" Xvfb
  # Xvfb writes the display number once it accepts connections.
  _quorilo_wait "$pid" grep -q '[0-9]' "$dir/display" || _quorilo_fail Xvfb "$log" "no display number reported" || return 1
  number=$(tr -dc '0-9' < "$dir/display")
  export QUORILO_TEST_DISPLAY=":$number"
}

# The window manager (openbox) on $QUORILO_TEST_DISPLAY. An openbox that ends because
# it could not open a display that answers the moment after is started again (at most
# three tries, each in the log); an X server that ended is named as the failure.
quorilo_start_window_manager() {
  local dir log pid try
  quorilo_session_dir || return 1
  dir=$QUORILO_SESSION_DIR
  log="$dir/openbox.log"
  for try in 1 2 3; do
    echo "--- openbox, try $try" >>"$log"
    DISPLAY="$QUORILO_TEST_DISPLAY" openbox --sm-disable >>"$log" 2>&1 &
    pid=$!
    _quorilo_record "$pid" openbox
    _quorilo_wait "$pid" _quorilo_has_wm && return 0
    if [ -n "${QUORILO_SESSION_X_PID:-}" ] && ! _quorilo_alive "$QUORILO_SESSION_X_PID"; then
      _quorilo_fail Xvfb "$QUORILO_SESSION_DIR/xvfb.log" "it ended before the window manager could start" || return 1
    fi
    # Still running yet silent (the timeout): no second try.
    if _quorilo_alive "$pid" || ! DISPLAY="$QUORILO_TEST_DISPLAY" xprop -root >/dev/null 2>&1; then break; fi
  done
  _quorilo_fail "the window manager (openbox)" "$log" "it never announced itself on $QUORILO_TEST_DISPLAY" ||
    { [ ! -s "$dir/xvfb.log" ] || { echo "--- last lines of $dir/xvfb.log" && tail -n 15 "$dir/xvfb.log"; } >&2; return 1; }
}

_quorilo_has_wm() {
  DISPLAY="$QUORILO_TEST_DISPLAY" xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'
}

# A system tray host (trayer, top right) on $QUORILO_TEST_DISPLAY: ready once it owns
# the tray selection, the moment tray icons can dock.
quorilo_start_tray() {
  local dir log pid
  quorilo_session_dir || return 1
  dir=$QUORILO_SESSION_DIR
  log="$dir/trayer.log"
  DISPLAY="$QUORILO_TEST_DISPLAY" trayer --edge top --align right --widthtype request --height 24 \
    --SetDockType true --SetPartialStrut true --transparent false --tint 0x333333 >"$log" 2>&1 &
  pid=$!
  _quorilo_record "$pid" trayer
  _quorilo_wait "$pid" _quorilo_has_tray || _quorilo_fail "the tray host (trayer)" "$log" "it never took the tray selection"
}

# True when some client owns _NET_SYSTEM_TRAY_S0 (asked of Xlib directly: no command
# line tool reports selection owners).
_quorilo_has_tray() {
  DISPLAY="$QUORILO_TEST_DISPLAY" python3 - <<'EOF'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
if not display:
    sys.exit(1)
owner = x.XGetSelectionOwner(display, x.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0))
x.XCloseDisplay(display)
sys.exit(0 if owner else 1)
EOF
}

# The notification daemon (dunst) on the session bus and $QUORILO_TEST_DISPLAY: ready
# once it owns org.freedesktop.Notifications.
quorilo_start_notifications() {
  local dir log pid
  quorilo_session_dir || return 1
  dir=$QUORILO_SESSION_DIR
  log="$dir/dunst.log"
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] ||
    _quorilo_fail "the notification daemon (dunst)" "$log" "no session bus; start it first" || return 1
  DISPLAY="$QUORILO_TEST_DISPLAY" dunst >"$log" 2>&1 &
  pid=$!
  _quorilo_record "$pid" dunst
  _quorilo_wait "$pid" _quorilo_has_notifications ||
    _quorilo_fail "the notification daemon (dunst)" "$log" "it never took org.freedesktop.Notifications"
}

_quorilo_has_notifications() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q 'boolean true'
}

# The whole desktop on a new X server: window manager, tray host, notification daemon.
# Needs a session bus (quorilo_start_session_bus) for the notifications.
quorilo_start_desktop() {
  quorilo_start_x && quorilo_start_window_manager && quorilo_start_tray && quorilo_start_notifications
}

# _quorilo_end <pid> [seconds]: SIGTERM, up to 5 s (or the seconds given) to end, then
# SIGKILL; reaps a child of this shell. Always succeeds.
_quorilo_end() {
  kill "$1" 2>/dev/null || true
  local tries=$((${2:-5} * 10))
  while _quorilo_alive "$1" && [ "$tries" -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
  if _quorilo_alive "$1"; then kill -KILL "$1" 2>/dev/null || true; fi
  # A killed child's status is not the script's.
  wait "$1" 2>/dev/null || true
}

# quorilo_end_process PID...: ends each process this shell started itself (the program,
# a feeder) as the session's services are ended. An empty PID, a process that ended
# already and a pid that is no longer this shell's child are passed over. Always
# succeeds, so a cleanup under errexit runs on.
quorilo_end_process() {
  local pid
  for pid in "$@"; do
    if [ -n "$pid" ] && [ "$(_quorilo_stat "$pid" 4 2>/dev/null)" = "$BASHPID" ]; then _quorilo_end "$pid"; fi
  done
}

# Ends every recorded service, the last started first, then removes the session folder.
# A pid whose start time is not the recorded one is another process by now: left alone.
# Signals wait until it is done. Always succeeds.
quorilo_session_stop() {
  local held i pid
  held=$(trap -p INT TERM HUP)
  trap '' INT TERM HUP
  for ((i = ${#QUORILO_SESSION_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${QUORILO_SESSION_PIDS[i]}
    [ "$(_quorilo_stat "$pid" 22 2>/dev/null)" = "${QUORILO_SESSION_STARTS[i]}" ] || continue
    _quorilo_end "$pid"
  done
  QUORILO_SESSION_PIDS=()
  QUORILO_SESSION_STARTS=()
  QUORILO_SESSION_NAMES=()
  if [ -n "${QUORILO_SESSION_DIR:-}" ]; then
    rm -rf "$QUORILO_SESSION_DIR" || true
    unset QUORILO_SESSION_DIR
    unset QUORILO_SESSION_X_PID
  fi
  trap - INT TERM HUP
  eval "$held"
}

# Forgets the session this shell inherited (a subshell's copy of its caller's): what
# starts next is a session of its own, in a folder of its own, that the caller's
# quorilo_session_stop does not end twice.
quorilo_session_new() {
  unset QUORILO_SESSION_X_PID
  QUORILO_SESSION_PIDS=()
  QUORILO_SESSION_STARTS=()
  QUORILO_SESSION_NAMES=()
  unset QUORILO_SESSION_DIR
}
