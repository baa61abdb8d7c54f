#!/usr/bin/env bash
# The program on a private desktop (Xvfb, openbox, trayer, dunst on a session bus
# of its own, PulseAudio with a sine-wave microphone), driven only by real input
# events (xdotool):
#   the tray icon appears and the main window opens; a click on the icon opens the panel; a call (a client that
#   looks like Zoom taking input) is detected; the main window opens from the
#   panel; importing an unreadable file shows a toast; the settings window
#   opens; "Record microphone" starts a recording; "Stop and save" saves it: the
#   note is in the library and the main window comes forward with it; a spoken
#   file imported from the panel is transcribed by the built-in recogniser;
#   Quit ends the program with status 0. A second run records and gets SIGTERM: the note
#   is saved, then the program exits 0.
#
#   scripts/real-run.sh [OUTDIR]
# With OUTDIR, a PNG of each state is written there (tray-idle, panel-idle,
# call-detected, main-window, toast, settings, recording, saving,
# main-window-new-note, main-window-imported) over a library
# seeded with a few notes. The build folder is $QUORILO_BUILD_DIR, else build,
# else build-test. Exits non-zero naming the step that failed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:+$(realpath -m "$1")}
source "$root/scripts/build-dir.sh"
build=$(quorilo_build_dir "$root" app/quorilo) || build=""
[ -n "$build" ] && [ -x "$build/app/quorilo" ] || { echo "real-run: no built program (app/quorilo)" >&2; exit 1; }
program="$build/app/quorilo"

source "$root/scripts/desktop-session.sh"
run=$(mktemp -d --tmpdir quorilo-real-run.XXXXXX)
app_pid=""
cleanup() {
  quorilo_end_process "$app_pid" "${caller_pid:-}"
  quorilo_session_stop
  rm -rf "$run"
}
quorilo_on_exit cleanup
quorilo_start_pulse && quorilo_start_session_bus && quorilo_start_desktop || exit 1

fail() {
  echo "real-run: FAILED: $*" >&2
  [ -f "$run/app.log" ] && { echo "--- program output" >&2; tail -n 30 "$run/app.log" >&2; }
  # What the screen and the program's maps showed at that moment, for whoever reads the failure later.
  if [ -n "$out" ]; then
    import -window root "$out/failed.png" 2>/dev/null && echo "--- the screen: $out/failed.png" >&2
    echo "--- windows on the screen" >&2
    xwininfo -root -children 2>/dev/null | grep -E '^ +0x' | grep -v '(has no name)' >&2 || true
    local map
    for map in "$run"/map/*.txt; do
      [ -e "$map" ] || continue
      echo "--- map $(basename "$map" .txt): $(wc -l < "$map") controls, $(date -r "$map" +%T)" >&2
    done
  fi
  exit 1
}
step() { echo "real-run: $*"; }

source "$root/scripts/wait-for.sh"

export DISPLAY=$QUORILO_TEST_DISPLAY QT_QPA_PLATFORM=xcb
shot() {
  [ -n "$out" ] || return 0
  sleep 0.5  # the last paint reaches the server
  import -window root "$out/$1.png"
}

# The program's private folders: data, settings, runtime (the single-instance socket).
mkdir -p "$run/map" "$run/runtime" "$run/home"
chmod 700 "$run/runtime"
export HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" XDG_DATA_HOME="$run/data" XDG_CONFIG_HOME="$run/config"
export QUORILO_WIDGET_MAP="$run/map" LANGUAGE=en
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
[ -n "$out" ] && { mkdir -p "$out"; python3 "$root/scripts/seed-library.py" "$XDG_DATA_HOME" 6; }
library="$XDG_DATA_HOME/Quorilo/library.json"

notes() { python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["notes"]))' "$library" 2>/dev/null || echo 0; }
has_notes() { [ "$(notes)" -ge "$1" ]; }
# transcribed_with WORD...: an imported note is transcribed and its transcript holds the words.
transcribed_with() {
  python3 - "$XDG_DATA_HOME/Quorilo" "$@" <<'EOF'
import json, os, sys
root, words = sys.argv[1], sys.argv[2:]
for n in json.load(open(os.path.join(root, "library.json")))["notes"]:
    if not (n.get("audioFile") or "").startswith("imp_") or n["status"] != "done":
        continue
    t = json.load(open(os.path.join(root, "transcripts", "%d.json" % n["id"])))
    text = " ".join(s["text"] for s in t["segments"]).lower().split()
    if all(w in text for w in words):
        sys.exit(0)
sys.exit(1)
EOF
}

source "$root/scripts/widget-map.sh"
visible_window() { xdotool search --onlyvisible --name "$1"; }
click_tray() {
  local x y
  eval "$(xdotool getwindowgeometry --shell "$(tray_icon)")"
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
}
# A click that lands while a popup or dialog is still closing can be taken by
# it; the user would click again, and so does the script (three tries).
open_panel() {
  if has_control panel recordMic 2>/dev/null || has_control panel stopAndSave 2>/dev/null; then
    wait_for 120 "the panel's controls hold their places" map_settled panel
    return 0
  fi
  local attempt deadline
  for attempt in 1 2 3; do
    click_tray
    deadline=$((SECONDS + 8))
    while [ "$SECONDS" -lt "$deadline" ]; do
      map_settled panel && return 0
      [ -z "$app_pid" ] || kill -0 "$app_pid" 2>/dev/null || fail "the panel opens: the program ended"
      sleep 0.2
    done
  done
  fail "the panel opens on a click on the tray icon (three clicks)"
}

start_program() {
  "$program" >"$run/app.log" 2>&1 &
  app_pid=$!
  wait_for 60 "the tray icon appears" has_tray_icon
}

# ---- first run: every state, then Quit
before=$(notes)
step "starting the program"
start_program
wait_for 120 "the main window opens at launch" main_window_shown
shot tray-idle

step "opening the panel"
open_panel
shot panel-idle

step "a call is detected"
PULSE_PROP='application.name=Zoom application.process.binary=zoom' parecord --device=mic /dev/null &
caller_pid=$!
sleep 5  # two polls of the detector, 2 s apart, must see it
open_panel
wait_for 120 "the panel shows the call" has_control panel meetingCard
shot call-detected
kill "$caller_pid"; caller_pid=""

step "opening the main window from the panel"
open_panel
click_control panel openMain
wait_for 120 "the main window opens" main_window_shown
wait_for 120 "the main window lists the notes" has_control main notes
shot main-window

step "a failed import shows a toast"
open_panel
printf 'not audio' > "$run/unreadable.mp3"
click_control panel importAudio
wait_for 120 "the open panel appears" visible_window '^Import audio or video$'
fill_file_dialog '^Import audio or video$' "$run/unreadable.mp3" || fail "the open panel takes the file and closes (waited 120s)"
wait_for 120 "the toast shows in the main window" has_control main toast
shot toast

step "opening the settings"
open_panel
click_control panel settings
wait_for 120 "the settings window opens" visible_window '^Settings$'
shot settings

step "recording the microphone"
open_panel
click_control panel recordMic
wait_for 120 "the recording runs (stop control shown)" has_control panel stopAndSave
sleep 2.5
shot recording

step "stopping and saving"
click_control panel stopAndSave
shot saving
wait_for 60 "the note is in the library" has_notes $((before + 1))
wait_for 120 "the main window comes forward" main_window_shown
wait_for 120 "the main window lists the note" has_control main notes
shot main-window-new-note

step "importing a spoken file: the built-in recogniser transcribes it"
flite -voice slt -t "Please send the budget report by Friday." -o "$run/budget.wav" || fail "flite made no speech"
open_panel
click_control panel importAudio
wait_for 120 "the open panel appears" visible_window '^Import audio or video$'
fill_file_dialog '^Import audio or video$' "$run/budget.wav" || fail "the open panel takes the file and closes (waited 120s)"
wait_for 120 "the imported file is transcribed with its words" transcribed_with budget report
wait_for 120 "the main window comes forward with it" main_window_shown
shot main-window-imported

step "quitting from the panel"
open_panel
click_control panel quit
wait_for 120 "the program quits" bash -c "! kill -0 $app_pid"
status=0; wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "the program exited with status $status after Quit"

# ---- second run: SIGTERM while recording saves the note first
step "SIGTERM during a recording"
before=$(notes)
start_program
open_panel
click_control panel recordMic
wait_for 120 "the recording runs (stop control shown)" has_control panel stopAndSave
sleep 2
kill -TERM "$app_pid"
status=0; wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "the program exited with status $status after SIGTERM"
[ "$(notes)" -eq $((before + 1)) ] || fail "the recording was not saved at SIGTERM"
step "passed"
