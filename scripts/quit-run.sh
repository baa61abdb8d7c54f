#!/usr/bin/env bash
# The program on a private desktop (as scripts/real-run.sh: Xvfb, openbox,
# trayer, dunst, PulseAudio with a sine-wave microphone), quit in the ways a
# user quits it while its last changes are still being written, over a library
# of 10,000 notes. After every run the change is in the files the next start
# reads, and the next run starts the program on them again.
#
#   scripts/quit-run.sh [RUNS] [CASE...]
#
#   rename-quit     a note renamed in the main window, then at once Quit from the panel
#   record-quit     Quit from the panel while the microphone is being recorded
#   record-sigterm  SIGTERM 2 s into a microphone recording started with Ctrl+Shift+R
#   ai-quit         Quit while a summary waits for a model server on 127.0.0.1 that
#                   answers after 60 s: the program ends within twice the time a
#                   quit with nothing under way takes in the same run, plus 4 s;
#                   study.json is unchanged, no sanitizer report (over a library
#                   of a few notes)
#   slow-disk       rename-quit with every write of library.json taking 1.5 s to
#                   reach the disk (an fsync shim): the quit waits for it
#   hung-disk       the same with 60 s: the quit gives up after its bound, says so
#                   in the log and ends; a launch 1 s into that quit waits for
#                   it to end, then shows its main window
#   export-quit     Quit during the M4A export of a 2-hour imported note, at each of
#                   its steps (the file being made, written, given its name, and
#                   offered in its save panel); the exports a crash left are gone
#                   at the first launch
#   import-quit     Quit 2 s and 5 s after the import of a 20-minute file began (with
#                   transcription on), and 3 s into the next launch, which transcribes
#                   a kept note again: each quit ends within ai-quit's bound; the note
#                   is kept with its audio, or neither is (over a few notes)
#   recovery-quit   SIGTERM once a launch that recovers a 20-minute recording left
#                   by a run whose save failed has begun writing its mix (the
#                   bound of its end as ai-quit's, not 5 s)
#                   (both over a library of a few notes: the program ends within
#                   5 s, the library is intact, nothing half-made is left, and a
#                   launch 1 s after the quit, while the quitting program may still
#                   run, gives the user the main window)
#   launch-during-save-quit
#                   Quit during a microphone recording whose copy into the
#                   library takes 65 s (a disk whose writes there hang), a launch
#                   1 s later: the launch says at once (its log, a notice on the
#                   desktop) that it waits for the save, waits past the minute,
#                   then shows its main window; the note is in the library
#                   (about 80 s, so scripts/test.sh leaves it out)
#
# RUNS runs of each case (default 1); without cases, all of them. Prints one
# line per run and a count per case; exits non-zero when a run failed. With
# $QUORILO_QUIT_RUN_FAILURES set to a folder, a failed run leaves a screenshot
# and the program's log there; with $QUORILO_QUIT_RUN_SHOTS set to a folder,
# the cases that show something leave screenshots there. The build folder is $QUORILO_BUILD_DIR, else
# build, else build-test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-1}
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(rename-quit record-quit record-sigterm ai-quit slow-disk hung-disk export-quit import-quit recovery-quit
  launch-during-save-quit)
source "$root/scripts/build-dir.sh"
build=$(quorilo_build_dir "$root" app/quorilo) || build=""
[ -n "$build" ] && [ -x "$build/app/quorilo" ] || { echo "quit-run: no built program (app/quorilo)" >&2; exit 1; }
program="$build/app/quorilo"

source "$root/scripts/desktop-session.sh"
run=$(mktemp -d --tmpdir quorilo-quit-run.XXXXXX)
app_pid=""
next_pid=""
server_pid=""
cleanup() {
  # A program left running is killed: its quit is what the runs measure, not this.
  [ -z "$app_pid" ] || kill -KILL "$app_pid" 2>/dev/null
  [ -z "$next_pid" ] || kill -KILL "$next_pid" 2>/dev/null
  quorilo_end_process "$app_pid" "$next_pid" "$server_pid"
  quorilo_session_stop
  rm -rf "$run"
}
quorilo_on_exit cleanup
quorilo_start_pulse && quorilo_start_session_bus && quorilo_start_desktop || exit 1
export DISPLAY=$QUORILO_TEST_DISPLAY QT_QPA_PLATFORM=xcb

mkdir -p "$run/map" "$run/runtime" "$run/home"
chmod 700 "$run/runtime"
export HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" XDG_DATA_HOME="$run/data" XDG_CONFIG_HOME="$run/config"
export QUORILO_WIDGET_MAP="$run/map" LANGUAGE=en
: "${ASAN_OPTIONS:=detect_leaks=0}"
export ASAN_OPTIONS
data="$XDG_DATA_HOME/Quorilo"
python3 "$root/scripts/seed-library.py" "$XDG_DATA_HOME" 10000

# ---- what a run reads back (python: the files as the next start reads them)
notes() { python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["notes"]))' "$data/library.json"; }
has_title() {
  python3 -c 'import json,sys; sys.exit(not any(n["title"] == sys.argv[2] for n in json.load(open(sys.argv[1]))["notes"]))' \
    "$data/library.json" "$1"
}
# newest_note_has_audio COUNT: COUNT notes, the last one's audio file in the audio folder, readable by ffprobe.
newest_note_has_audio() {
  python3 - "$data" "$1" <<'EOF'
import json, os, subprocess, sys
data, count = sys.argv[1], int(sys.argv[2])
notes = json.load(open(os.path.join(data, "library.json")))["notes"]
if len(notes) != count:
    sys.exit("%d notes, expected %d" % (len(notes), count))
name = notes[-1].get("audioFile")
path = os.path.join(data, "audio", name or "")
if not name or not os.path.isfile(path) or os.path.getsize(path) == 0:
    sys.exit("the new note has no audio file (%r)" % name)
probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                       capture_output=True, text=True)
if probe.returncode != 0 or float(probe.stdout.strip() or 0) <= 0:
    sys.exit("the new note's audio cannot be read: " + probe.stderr.strip())
EOF
}
sanitizer_report() { grep -E 'ERROR: (Address|Leak|Thread)Sanitizer|runtime error:' "$run/app.log"; }

# ---- input, as real-run.sh gives it
fail() { echo "$*" > "$run/why"; return 1; }
# wait_for SECONDS DESCRIPTION COMMAND...: polls the command; fails when the program ends first.
wait_for() {
  local limit=$1 what=$2; shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || { fail "$what (waited ${limit}s)"; return 1; }
    [ -z "$app_pid" ] || kill -0 "$app_pid" 2>/dev/null || { fail "$what: the program ended"; return 1; }
    sleep 0.1
  done
}
source "$root/scripts/widget-map.sh"
panel_open() { [ -s "$run/map/panel.txt" ]; }
open_panel() {
  panel_open && return 0
  local attempt x y X Y WIDTH HEIGHT SCREEN WINDOW
  for attempt in 1 2 3; do
    eval "$(xdotool getwindowgeometry --shell "$(tray_icon)")"
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
    wait_for 8 "the panel opens" map_settled panel 2>/dev/null && return 0
  done
  fail "the panel opens on a click on the tray icon (three clicks)"
}
shot() { [ -z "${QUORILO_QUIT_RUN_SHOTS:-}" ] || { mkdir -p "$QUORILO_QUIT_RUN_SHOTS"; import -window root "$QUORILO_QUIT_RUN_SHOTS/$1.png"; }; }
open_main_window() {
  open_panel && click_control panel openMain &&
    wait_for 120 "the main window opens" main_window_shown &&
    wait_for 120 "the main window lists the notes" has_control main notes &&
    wait_for 120 "the main window stays in place" map_settled main
}

start_program() {
  rm -f "$run"/map/*.txt
  env ${preload:+LD_PRELOAD="$preload"} "$program" >"$run/app.log" 2>&1 &
  app_pid=$!
  wait_for 90 "the tray icon appears" has_tray_icon
}
# wait_exit SECONDS: the program ends within SECONDS with status 0; sets elapsed_ms.
wait_exit() {
  local started=$1 limit=$2 status=0
  wait_for "$limit" "the program ends" bash -c "! kill -0 $app_pid 2>/dev/null" || true
  if kill -0 "$app_pid" 2>/dev/null; then
    kill -KILL "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""
    fail "the program did not end within ${limit}s"; return 1
  fi
  wait "$app_pid" || status=$?
  elapsed_ms=$(( $(date +%s%3N) - started ))
  app_pid=""
  [ "$status" -eq 0 ] || { fail "the program exited with status $status"; return 1; }
}
# Sets asked (the time of the click, in ms).
quit_from_panel() { open_panel && asked=$(date +%s%3N) && click_control panel quit; }

# reference_quit HOW: how long the program takes to end after a quit (HOW: panel,
# with its main window open, or sigterm) when nothing is under way, on the
# library in use, measured now on this machine: what a quit costs here at this
# moment. A case's quit with its work under way must end within twice that (a
# busy machine's quits vary that much from one to the next) plus 4 s: the 2 s
# the program may wait for a task before it gives up on it, and 2 s more
# (quit_limit_ms). One that waited for the work, which goes on for a minute or
# more, takes far longer.
reference_quit() {
  local asked
  start_program || return 1
  if [ "$1" = panel ]; then
    open_main_window && quit_from_panel || return 1
  else
    wait_for 90 "the main window shows" main_window_shown || return 1
    asked=$(date +%s%3N)
    kill -TERM "$app_pid"
  fi
  wait_exit "$asked" 120 || { fail "the reference quit: $(cat "$run/why")"; return 1; }
  quit_limit_ms=$((2 * elapsed_ms + 4000))
  echo "quit-run: a quit with nothing under way took ${elapsed_ms} ms; the bound: ${quit_limit_ms} ms"
}

# ---- the cases; each returns non-zero with the reason in $run/why
rename_then_quit() {
  local title="Renamed $1 $RANDOM$RANDOM"
  start_program && open_main_window || return 1
  local x y
  eval "$(awk '$1 == "notes" { printf "x=%d; y=%d", $2 + $4 / 2, $3 + 30 }' "$run/map/main.txt")"
  xdotool mousemove --sync "$x" "$y" click 1
  wait_for 120 "the selected note's title field shows" has_control main noteTitle || return 1
  click_control main noteTitle
  xdotool key ctrl+a type --delay 10 "$title"
  xdotool key Return
  local asked
  if [ "${3:-}" = again ]; then
    open_panel && quit_then_launch_again panel $((${2:-60} * 1000)) || return 1
  else
    quit_from_panel && wait_exit "$asked" "${2:-60}" || return 1
  fi
  has_title "$title" || { fail "the new title \"$title\" is not in library.json"; return 1; }
}

case_rename-quit() { rename_then_quit "$1"; }

case_slow-disk() {
  QUORILO_SLOW_FSYNC_MATCH=library.json QUORILO_SLOW_FSYNC_MS=1500 preload="$shim" rename_then_quit "$1"
}

case_hung-disk() {
  local before
  before=$(sha256sum "$data/library.json")
  # A launch 1 s after the quit finds the program still quitting: it waits for
  # it to end, then starts and shows its main window.
  QUORILO_SLOW_FSYNC_MATCH=library.json QUORILO_SLOW_FSYNC_MS=60000 preload="$shim" rename_then_quit "$1" 30 again && {
    fail "the rename reached the disk although every write hung"; return 1; }
  grep -q "quit: library.json was still being written" "$run/app.log" ||
    { fail "no log line says the quit stopped waiting for library.json ($(cat "$run/why"))"; return 1; }
  [ "$(sha256sum "$data/library.json")" = "$before" ] || { fail "library.json changed"; return 1; }
  [ "$elapsed_ms" -lt 20000 ] || { fail "the quit took ${elapsed_ms} ms"; return 1; }
  rm -f "$data"/.library.json.*.tmp "$run/why"
  next_launch_shows_the_main_window waited
}

record_then() {
  local how=$1 before
  before=$(notes)
  start_program || return 1
  if [ "$how" = quit ]; then
    open_panel && click_control panel recordMic || return 1
  else
    open_main_window || return 1
    xdotool search --onlyvisible --name '^Quorilo$' windowactivate --sync key ctrl+shift+r
  fi
  open_panel && wait_for 120 "the recording runs (stop control shown)" has_control panel stopAndSave || return 1
  local asked
  if [ "$how" = quit ]; then
    sleep 1  # a second of sound
    asked=$(date +%s%3N)
    click_control panel quit
  else
    sleep 2
    asked=$(date +%s%3N)
    kill -TERM "$app_pid"
  fi
  # The recording is saved first (the quit waits for it); on a loaded machine
  # with a sanitised build that takes a while.
  wait_exit "$asked" 180 || return 1
  local why
  why=$(newest_note_has_audio $((before + 1)) 2>&1) || { fail "$why"; return 1; }
}
case_record-quit() { record_then quit; }
case_record-sigterm() { record_then sigterm; }

# A chat endpoint that answers after 60 s (or when the program hangs up);
# it touches $run/asked when a request comes in.
start_model_server() {
  python3 - "$run" <<'EOF' &
import http.server, json, os, select, sys, time
run = sys.argv[1]
class Slow(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        open(os.path.join(run, "asked"), "a").close()
        deadline = time.time() + 60
        while time.time() < deadline:
            if select.select([self.connection], [], [], 0.2)[0] and not self.connection.recv(1, 2):  # MSG_PEEK
                return  # the client hung up
        body = json.dumps({"choices": [{"message": {"role": "assistant", "content": "- late"}}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Slow)
open(os.path.join(run, "port.tmp"), "w").write(str(server.server_address[1]))
os.rename(os.path.join(run, "port.tmp"), os.path.join(run, "port"))
server.serve_forever()
EOF
  server_pid=$!
  wait_for 60 "the model server listens" test -s "$run/port"
}

case_ai-quit() {
  [ -n "$server_pid" ] || start_model_server || return 1
  rm -f "$run/asked"
  # A small library of its own: what is timed is the end of the AI task, not
  # the sanitisers' scan of 10,000 notes at exit.
  local XDG_DATA_HOME="$run/ai-data" data="$run/ai-data/Quorilo"
  export XDG_DATA_HOME
  [ -f "$data/library.json" ] || python3 "$root/scripts/seed-library.py" "$XDG_DATA_HOME" 6
  # The newest note gets a transcript; the study file holds a card of it.
  python3 - "$data" "$(cat "$run/port")" "$XDG_CONFIG_HOME/Quorilo" <<'EOF'
import json, os, sys
data, port, config = sys.argv[1], sys.argv[2], sys.argv[3]
note = max(json.load(open(os.path.join(data, "library.json")))["notes"], key=lambda n: n["createdAt"])
os.makedirs(os.path.join(data, "transcripts"), exist_ok=True)
segments = [{"id": i, "start": i * 4.0, "end": i * 4.0 + 3.5, "text": t, "words": []}
            for i, t in enumerate(["We review the budget.", "The report is due on Friday."])]
json.dump({"segments": segments, "duration": 8.0, "speakers": [], "engineId": "apple"},
          open(os.path.join(data, "transcripts", "%d.json" % note["id"]), "w"))
os.makedirs(os.path.join(data, "study"), exist_ok=True)
card = {"id": "c1", "noteId": note["id"], "front": "When is the report due?", "back": "Friday", "atMs": 4000,
        "kind": "QA", "srs": {"ease": 2.5, "intervalDays": 0, "reps": 0, "lapses": 0, "dueAt": 0, "lastReviewAt": 0},
        "createdAt": 0}
json.dump({"courses": [], "cards": [card], "quizzes": [], "highlights": [], "studyDays": [], "generated": [note["id"]]},
          open(os.path.join(data, "study", "study.json"), "w"))
os.makedirs(config, exist_ok=True)
json.dump({"ai_endpoint": "http://127.0.0.1:%s/v1/chat/completions" % port}, open(os.path.join(config, "settings.json"), "w"))
EOF
  local study_before x y
  study_before=$(sha256sum < "$data/study/study.json")
  reference_quit panel || return 1
  start_program && open_main_window || return 1
  eval "$(awk '$1 == "notes" { printf "x=%d; y=%d", $2 + $4 / 2, $3 + 30 }' "$run/map/main.txt")"
  xdotool mousemove --sync "$x" "$y" click 1
  wait_for 120 "the AI tab shows" has_control main tabAI || return 1
  click_control main tabAI
  wait_for 120 "the summary button shows" has_control main ai_summary || return 1
  click_control main ai_summary
  wait_for 120 "the model server is asked" test -e "$run/asked" || return 1
  local asked
  quit_from_panel || return 1
  wait_exit "$asked" 60 || return 1
  [ "$elapsed_ms" -lt "$quit_limit_ms" ] ||
    { fail "the program took ${elapsed_ms} ms to end after Quit (the bound: ${quit_limit_ms} ms)"; return 1; }
  [ "$(sha256sum < "$data/study/study.json")" = "$study_before" ] || { fail "study.json changed"; return 1; }
  python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$data/study/study.json" || { fail "study.json unreadable"; return 1; }
  ! sanitizer_report || { fail "sanitizer report"; return 1; }
}

# ---- quits while work of minutes runs, then a launch at once
# A library of its own with a few notes: what is timed is the end of that work,
# not the sanitisers' scan of 10,000 notes at exit.
small_library() {
  XDG_DATA_HOME="$run/$1-data"
  data="$XDG_DATA_HOME/Quorilo"
  export XDG_DATA_HOME
  rm -rf "$XDG_DATA_HOME"
  rm -f "$run/app.log"  # the last run's may lead to the log of its second launch
  python3 "$root/scripts/seed-library.py" "$XDG_DATA_HOME" 6
}
library_intact() {
  python3 -c 'import json,sys; sys.exit(len(json.load(open(sys.argv[1]))["notes"]) != int(sys.argv[2]))' \
    "$data/library.json" "$1" || { fail "library.json is unreadable or its notes changed"; return 1; }
}
# sleep_until MS: sleeps until that moment (ms since 1970), if it is still to come.
sleep_until() { sleep "$(awk -v t="$1" -v n="$(date +%s%3N)" 'BEGIN { d = (t - n) / 1000; print (d > 0 ? d : 0) }')"; }
# quit_then_launch_again HOW [LIMIT_MS]: quits (HOW: panel or sigterm), starts the
# program again 1 s later, while the first may still be quitting, and checks that
# the first ends within LIMIT_MS (5 s) with status 0.
quit_then_launch_again() {
  local limit=${2:-5000}
  asked=$(date +%s%3N)
  if [ "$1" = panel ]; then click_control panel quit || return 1; else kill -TERM "$app_pid"; fi
  (
    sleep_until $((asked + 1000))
    exec env "$program"
  ) >"$run/next.log" 2>&1 &
  next_pid=$!
  wait_exit "$asked" $((limit / 1000 + 30)) || return 1
  [ "$elapsed_ms" -lt "$limit" ] || { fail "the program took ${elapsed_ms} ms to end after the quit"; return 1; }
}
# The launch made during the quit gives the user the program: its main window
# shows (with "waited": after it waited for the quitting one, as its log says;
# with a second argument, a screenshot of that name). Then it is quit in turn.
next_launch_shows_the_main_window() {
  local quit_ms=$elapsed_ms
  app_pid=$next_pid
  next_pid=""
  mv "$run/app.log" "$run/first.log"
  ln -s next.log "$run/app.log"
  wait_for 60 "the launch during the quit comes up" has_tray_icon || return 1
  wait_for 120 "the launch during the quit shows its main window" main_window_shown || return 1
  if grep -q "ended .* into this launch; starting" "$run/next.log"; then
    echo "quit-run: the launch 1 s after the quit waited for the quitting program and showed its main window"
  elif [ "${1:-}" = waited ]; then
    fail "the launch did not wait for the quitting program"; return 1
  else
    echo "quit-run: the quitting program had ended before the launch; it showed its main window"
  fi
  [ -z "${2:-}" ] || { sleep 0.5; shot "$2"; }
  quit_from_panel && wait_exit "$asked" 30 || return 1
  elapsed_ms=$quit_ms
}

# The notices the desktop's notification daemon shows now.
notices_shown() { [ "$(dunstctl count displayed 2>/dev/null || echo 0)" -gt "$1" ]; }

case_launch-during-save-quit() {
  local XDG_DATA_HOME data before shown asked
  small_library save
  before=$(notes)
  shown=$(dunstctl count displayed 2>/dev/null || echo 0)
  # Every write into the library's audio folder hangs 65 s: the recording's copy there.
  QUORILO_SLOW_WRITE_MATCH="$data/audio/" QUORILO_SLOW_WRITE_MS=65000 preload="$shim" start_program || return 1
  open_panel && click_control panel recordMic || return 1
  open_panel && wait_for 120 "the recording runs (stop control shown)" has_control panel stopAndSave || return 1
  sleep 1  # a second of sound
  asked=$(date +%s%3N)
  click_control panel quit || return 1
  (
    sleep_until $((asked + 1000))
    exec env "$program"
  ) >"$run/next.log" 2>&1 &
  next_pid=$!
  # At once: a log line and a notice that it waits for the save.
  wait_for 10 "the launch says in its log that it waits for the save" \
    grep -q "is quitting and saving a recording" "$run/next.log" || return 1
  wait_for 10 "the launch's notice shows" notices_shown "$shown" || return 1
  echo "quit-run: the launch announced itself $(( $(date +%s%3N) - asked - 1000 )) ms after it began"
  shot launch-during-save-quit-notice
  # The save goes on past the minute; the launch waits all along.
  wait_exit "$asked" 180 || return 1
  [ "$elapsed_ms" -gt 60000 ] || { fail "the save ended after ${elapsed_ms} ms, not over a minute"; return 1; }
  kill -0 "$next_pid" 2>/dev/null || { fail "the launch gave up while the save went on: $(tail -n 3 "$run/next.log")"; return 1; }
  local why
  why=$(newest_note_has_audio $((before + 1)) 2>&1) || { fail "$why"; return 1; }
  next_launch_shows_the_main_window waited launch-during-save-quit-window || return 1
  dunstctl history 2>/dev/null | grep -q "Quorilo is saving a recording" ||
    { fail "the notice did not say that Quorilo is saving a recording"; return 1; }
}

# A WAV of two hours of silence at 8 kHz, made at no cost: a header and a sparse file.
two_hour_wav() {
  python3 - "$1" <<'EOF'
import struct, sys
rate, seconds = 8000, 7200
size = rate * 2 * seconds
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + size) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16))
    f.write(b"data" + struct.pack("<I", size))
    f.truncate(44 + size)
EOF
}

# The export's steps where the quit comes (the disk shim holds the export's
# call there until the quit has cancelled it): "create" the file is being made,
# "write" it is being written (the encoder runs: a read of the note's audio
# 16 MiB in; the muxer puts the sound on the disk at its end), "rename" it is
# complete and being given its name; and "panel": it is done and its save
# panel waits for the user.
export_points=(create write rename panel)

# A run of each point over the same small library: the M4A export of a 2-hour
# imported note, Quit at that point, a launch 1 s later. The quit ends within
# the bound of a quit with nothing under way over the same library, measured
# first (twice it plus 4 s), and leaves nothing in the exports area (the next launch finds nothing to
# remove), and what a crash left there (a folder, and a link to a folder
# outside, which is not followed) is gone at the first launch.
case_export-quit() {
  local XDG_DATA_HOME data
  small_library export
  # The newest note: a 2-hour WAV imported as it was.
  local id=1800000000000 exports="$XDG_RUNTIME_DIR/quorilo/exports" outside="$run/outside"
  mkdir -p "$data/audio"
  two_hour_wav "$data/audio/imp_$id.wav"
  python3 - "$data" "$id" <<'EOF2'
import json, os, sys
data, id = sys.argv[1], int(sys.argv[2])
path = os.path.join(data, "library.json")
library = json.load(open(path))
name = "imp_%d.wav" % id
library["notes"].append({"id": id, "title": "Two-hour lecture", "createdAt": "2027-01-15T08:00:00Z",
    "durationMs": 7200000, "pinned": False, "protected": False, "status": "none", "progress": 0.0, "memo": "",
    "bookmarks": [], "preview": "", "tags": [], "audioFile": name,
    "audioBytes": os.path.getsize(os.path.join(data, "audio", name))})
json.dump(library, open(path, "w"))
EOF2
  reference_quit panel || return 1
  # What a run that crashed left: an export, a half-made one, and a link to a user's folder.
  rm -rf "$exports" "$outside" "$run/hold"
  mkdir -p "$exports/LEFT-1" "$exports/LEFT-2" "$outside" "$run/hold"
  echo left > "$exports/LEFT-1/Lecture.m4a"
  echo half > "$exports/LEFT-2/.Lecture.part.m4a"
  echo "the user's" > "$outside/keep.txt"
  ln -s "$outside" "$exports/LEFT-3"
  local point first=1
  for point in "${export_points[@]}"; do
    export_quit_at "$point" "$first" || { fail "quit while the export is at \"$point\": $(cat "$run/why")"; return 1; }
    first=""
  done
}

# export_quit_at POINT [FIRST]: one launch, its export quit at POINT, the launch after it.
export_quit_at() {
  local point=$1 first=${2:-} exports="$XDG_RUNTIME_DIR/quorilo/exports" x y
  rm -f "$run/hold"/* "$run/app.log" "$run/next.log"  # (the last point's launch logged through a link)
  QUORILO_HOLD_MATCH="$exports/" QUORILO_HOLD_SOURCE="$data/audio/" QUORILO_HOLD_DIR="$run/hold" preload="$shim" \
    start_program || return 1
  if [ -n "$first" ]; then
    grep -q "removed 3 export(s) left by an earlier run" "$run/app.log" ||
      { fail "the launch did not say it removed the 3 exports a crash left"; return 1; }
    [ -z "$(ls -A "$exports")" ] || { fail "the launch left the crash's exports: $(ls -A "$exports")"; return 1; }
    [ "$(cat "$run/outside/keep.txt" 2>/dev/null)" = "the user's" ] ||
      { fail "the launch followed a link out of the exports area"; return 1; }
  fi
  open_main_window || return 1
  eval "$(awk '$1 == "notes" { printf "x=%d; y=%d", $2 + $4 / 2, $3 + 30 }' "$run/map/main.txt")"
  xdotool mousemove --sync "$x" "$y" click 1
  wait_for 120 "the note's export button shows" has_control main exportButton || return 1
  wait_for 120 "the main window stays in place" map_settled main || return 1
  case $point in
    create | rename) touch "$run/hold/$point" ;;
    write) touch "$run/hold/read" ;;
  esac
  click_control main exportButton
  # The menu's seven document formats, then the audio as M4A.
  sleep 0.5
  xdotool key --delay 80 Down Down Down Down Down Down Down Down Return
  if [ "$point" = panel ]; then
    wait_for 300 "the export's save panel shows" xdotool search --onlyvisible --name '^Export$' || return 1
  else
    wait_for 300 "the export reaches \"$point\"" test -e "$run/hold/held" || return 1
  fi
  if [ "$point" != panel ]; then
    [ -z "$(find "$exports" -type f -not -name '.*.part.*')" ] ||
      { fail "the export bears its name before it is complete: $(find "$exports" -type f)"; return 1; }
    [ "$point" != write ] || find "$exports" -type f -name '.*.part.*' | grep -q . ||
      { fail "the export's file is not begun while the encoder runs"; return 1; }
    # The held call goes on once the quit has cancelled the export, as a stop
    # that comes in the middle of it.
    (
      for _ in $(seq 200); do grep -q "was cancelled at" "$run/app.log" 2>/dev/null && break; sleep 0.05; done
      touch "$run/hold/release"
    ) &
  fi
  open_panel && quit_then_launch_again panel "$quit_limit_ms" || return 1
  library_intact 7 || return 1
  ! grep -q "audio exports were still running" "$run/app.log" ||
    { fail "the quit gave up waiting for the cancelled export"; return 1; }
  app_pid=$next_pid
  wait_for 60 "the launch after the quit shows its tray icon" has_tray_icon || return 1
  app_pid=""
  ! grep -q "left by an earlier run" "$run/next.log" ||
    { fail "the quit left an export for the next launch to remove: $(grep "left by an earlier run" "$run/next.log")"; return 1; }
  [ -z "$(find "$exports" -mindepth 1 2>/dev/null)" ] || { fail "a half-made export is left: $(find "$exports" -mindepth 1)"; return 1; }
  echo "quit-run: export-quit: quit at \"$point\": the program ended ${elapsed_ms} ms after the quit, nothing left"
  next_launch_shows_the_main_window
}

# A 20-minute file of speech (a sentence of flite's, looped) to import.
make_speech_fixture() {
  [ -s "$run/speech-20min.m4a" ] && return 0
  flite -voice slt -t "Please send the budget report by Friday. The meeting moves to room four on Tuesday morning." \
      -o "$run/speech.wav" &&
    ffmpeg -loglevel error -y -stream_loop 159 -i "$run/speech.wav" -t 1200 -ac 1 -ar 16000 -c:a aac -b:a 32k \
      "$run/speech-20min.m4a"
}

# Quit (Quit in the panel) a few seconds after a 20-minute file's import began,
# over a small library, with transcription on as a new user has it: the program
# ends within the bound ai-quit's has, whatever the import or its transcription
# was doing; the library holds the note with its audio (its transcription queued
# for the next launch) or no note and no file of it; the next launch shows its
# main window.
case_import-quit() {
  local XDG_DATA_HOME data delay
  small_library import
  reference_quit panel || return 1
  make_speech_fixture || { fail "the 20-minute speech file cannot be made"; return 1; }
  for delay in 2 5; do import_then_quit "$delay" || return 1; done
}
import_then_quit() {
  local delay=$1 asked d
  start_program && open_main_window || return 1
  local before
  before=$(notes)
  click_control main importButton || return 1
  wait_for 20 "the import panel shows" xdotool search --onlyvisible --name '^Import audio or video$' || return 1
  d=$(xdotool search --onlyvisible --name '^Import audio or video$' | head -n 1)
  xdotool windowactivate --sync "$d" >/dev/null 2>&1 || true
  xdotool key --window "$d" ctrl+a
  xdotool type --delay 5 "$run/speech-20min.m4a"
  xdotool key Return
  wait_for 20 "the import panel closes" bash -c "! xdotool search --onlyvisible --name '^Import audio or video\$'" || return 1
  sleep "$delay"
  quit_from_panel || return 1
  wait_exit "$asked" 120 || return 1
  echo "quit-run: import-quit: quit ${delay} s into the import: the program ended ${elapsed_ms} ms after the quit"
  [ "$elapsed_ms" -lt "$quit_limit_ms" ] ||
    { fail "the program took ${elapsed_ms} ms to end after a quit ${delay} s into an import (the bound: ${quit_limit_ms} ms)"; return 1; }
  local why
  why=$(python3 - "$data" "$before" <<'EOF2'
import json, os, sys
data, before = sys.argv[1], int(sys.argv[2])
notes = json.load(open(os.path.join(data, "library.json")))["notes"]
files = {n.get("audioFile") for n in notes if n.get("audioFile")}
left = sorted(f for f in os.listdir(os.path.join(data, "audio")) if f not in files) if os.path.isdir(os.path.join(data, "audio")) else []
if left:
    sys.exit("files in the audio folder no note holds: %s" % left)
if len(notes) not in (before, before + 1):
    sys.exit("%d notes after the import, from %d" % (len(notes), before))
if len(notes) == before + 1:
    n = max(notes, key=lambda n: n["id"])
    if n.get("status") not in ("queued", "running", "done", "none"):
        sys.exit("the imported note is left %s" % n.get("status"))
    print("kept, %s" % n.get("status"))
else:
    print("not kept")
EOF2
  ) || { fail "$why"; return 1; }
  echo "quit-run: import-quit: the imported note: $why"
  ! sanitizer_report || { fail "sanitizer report"; return 1; }
  # The next launch queues a kept note again and begins its transcription (the
  # speech model is loaded first, which no stop interrupts): a quit 3 s in ends
  # within the same bound.
  local import_ms=$elapsed_ms
  start_program && open_main_window || return 1
  [ "${why#kept}" = "$why" ] || sleep 3
  quit_from_panel && wait_exit "$asked" 120 || return 1
  echo "quit-run: import-quit: the next launch ended ${elapsed_ms} ms after its quit"
  [ "$elapsed_ms" -lt "$quit_limit_ms" ] ||
    { fail "the next launch took ${elapsed_ms} ms to end after a quit while it transcribed the note (the bound: ${quit_limit_ms} ms)"; return 1; }
  ! sanitizer_report || { fail "sanitizer report"; return 1; }
  elapsed_ms=$import_ms
}

# The 20-minute files of a recording whose save failed: a tone, looped without re-encoding.
make_capture_fixture() {
  [ -s "$run/capture-20min.m4a" ] && return 0
  ffmpeg -loglevel error -y -f lavfi -i sine=frequency=300:sample_rate=16000 -t 60 -c:a aac -b:a 24k "$run/capture-1min.m4a" &&
    ffmpeg -loglevel error -y -stream_loop 19 -i "$run/capture-1min.m4a" -c copy "$run/capture-20min.m4a"
}

case_recovery-quit() {
  local XDG_DATA_HOME data
  small_library recovery
  reference_quit sigterm || return 1
  make_capture_fixture || { fail "the 20-minute capture files cannot be made"; return 1; }
  local folder="$data/captures/capture_1790000000000_left"
  mkdir -p "$folder"
  chmod 700 "$data/captures" "$folder"
  cp "$run/capture-20min.m4a" "$folder/system.m4a"
  cp "$run/capture-20min.m4a" "$folder/mic.m4a"
  rm -f "$run"/map/*.txt
  env "$program" >"$run/app.log" 2>&1 &
  app_pid=$!
  # The signal comes while the mix is being written, however long the launch takes to begin it.
  wait_for 180 "the recovery begins writing the mix" \
    bash -c "[ -e '$folder/quorilo.m4a' ] || [ ! -d '$folder' ]" || return 1
  [ -d "$folder" ] || { fail "the recovery ended before the signal could come while it ran"; return 1; }
  quit_then_launch_again sigterm "$quit_limit_ms" || return 1
  # (The launch during the quit begins its own recovery of the folder at once.)
  library_intact 6 || return 1
  [ -s "$folder/system.m4a" ] && [ -s "$folder/mic.m4a" ] || { fail "the recording left behind is not kept"; return 1; }
  ! grep -q "Quorilo error" "$run/app.log" || { fail "the stopped recovery reported an error"; return 1; }
  next_launch_shows_the_main_window
}

# The disk shim of the disk cases: writes of files whose name holds
# $QUORILO_SLOW_FSYNC_MATCH take $QUORILO_SLOW_FSYNC_MS longer to reach the disk,
# and each write() into a file whose name holds $QUORILO_SLOW_WRITE_MATCH takes
# $QUORILO_SLOW_WRITE_MS longer. And it holds one call on a file whose path
# holds $QUORILO_HOLD_MATCH (create: an open that may create it; rename: a
# rename from it) or $QUORILO_HOLD_SOURCE (read: a read() 16 MiB or more into
# it), once the folder $QUORILO_HOLD_DIR has a file named after the call: the
# first such call takes that file away, makes "held" there and waits until
# "release" is there (20 s at most).
shim=""
for c in "${cases[@]}"; do
  case $c in slow-disk | hung-disk | launch-during-save-quit | export-quit) shim="$run/slow_disk.so" ;; esac
done
if [ -n "$shim" ]; then
  cc -shared -fPIC -O2 -o "$shim" -x c - -ldl <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
/* The path of an open file, or 0. */
static const char* fd_path(int fd, char* target, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, size - 1);
    if (n <= 0) return 0;
    target[n] = 0;
    return target;
}
/* Sleeps MS_VAR milliseconds when the file of fd has MATCH_VAR in its name. */
static void slow(int fd, const char* match_var, const char* ms_var) {
    const char* match = getenv(match_var);
    const char* ms = getenv(ms_var);
    char target[4096];
    if (!match || !ms) return;
    const char* path = fd_path(fd, target, sizeof target);
    if (!path || !strstr(path, match)) return;
    long delay = atol(ms);
    struct timespec t = {delay / 1000, (delay % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {}
}
typedef int (*open_fn)(const char*, int, ...);
static open_fn real_open, real_open64;
static void hold(const char* call, const char* path, const char* match_var) {
    const char* dir = getenv("QUORILO_HOLD_DIR");
    const char* match = getenv(match_var);
    char armed[4096], mark[4096], release[4096];
    if (!dir || !match || !path || !strstr(path, match)) return;
    snprintf(armed, sizeof armed, "%s/%s", dir, call);
    if (unlink(armed) != 0) return; /* not armed, or taken by another call */
    snprintf(mark, sizeof mark, "%s/held", dir);
    snprintf(release, sizeof release, "%s/release", dir);
    if (!real_open) real_open = (open_fn)dlsym(RTLD_NEXT, "open");
    int fd = real_open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    struct timespec t = {0, 10000000L};
    for (int i = 0; i < 2000 && access(release, F_OK) != 0; ++i) nanosleep(&t, 0);
}
/* open and open64: an open that may create the file is held at "create". */
#define HELD_OPEN(name, real) \
    int name(const char* path, int flags, ...) { \
        mode_t mode = 0; \
        if (flags & (O_CREAT | __O_TMPFILE)) { va_list ap; va_start(ap, flags); mode = va_arg(ap, int); va_end(ap); } \
        if (!real) real = (open_fn)dlsym(RTLD_NEXT, #name); \
        if (flags & O_CREAT) hold("create", path, "QUORILO_HOLD_MATCH"); \
        return real(path, flags, mode); \
    }
HELD_OPEN(open, real_open)
HELD_OPEN(open64, real_open64)
int rename(const char* from, const char* to) {
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    hold("rename", from, "QUORILO_HOLD_MATCH");
    return real(from, to);
}
int fsync(int fd) {
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    slow(fd, "QUORILO_SLOW_FSYNC_MATCH", "QUORILO_SLOW_FSYNC_MS");
    return real(fd);
}
ssize_t write(int fd, const void* buf, size_t count) {
    ssize_t (*real)(int, const void*, size_t) = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    slow(fd, "QUORILO_SLOW_WRITE_MATCH", "QUORILO_SLOW_WRITE_MS");
    return real(fd, buf, count);
}
ssize_t read(int fd, void* buf, size_t count) {
    static ssize_t (*real)(int, void*, size_t);
    if (!real) real = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    const char* dir = getenv("QUORILO_HOLD_DIR");
    if (dir) {
        char armed[4096], target[4096];
        snprintf(armed, sizeof armed, "%s/read", dir);
        if (access(armed, F_OK) == 0 && lseek(fd, 0, SEEK_CUR) >= (16 << 20))
            hold("read", fd_path(fd, target, sizeof target), "QUORILO_HOLD_SOURCE");
    }
    return real(fd, buf, count);
}
EOF
  # The sanitizer runtime need not come first when the shim is preloaded.
  ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0"
fi

status=0
for c in "${cases[@]}"; do
  declare -F "case_$c" >/dev/null || { echo "quit-run: no case $c" >&2; exit 2; }
  passed=0
  for ((i = 1; i <= runs; i++)); do
    rm -f "$run/why"
    elapsed_ms=0
    if "case_$c" "$i"; then
      passed=$((passed + 1))
      echo "quit-run: $c $i/$runs: ok (ended ${elapsed_ms} ms after the quit)"
    else
      status=1
      echo "quit-run: $c $i/$runs: FAILED: $(cat "$run/why" 2>/dev/null || echo unknown)"
      echo "--- program output"; tail -n 20 "$run/app.log"
      if [ -n "${QUORILO_QUIT_RUN_FAILURES:-}" ]; then
        mkdir -p "$QUORILO_QUIT_RUN_FAILURES"
        import -window root "$QUORILO_QUIT_RUN_FAILURES/$c-$i.png" 2>/dev/null || true
        cp "$run/app.log" "$QUORILO_QUIT_RUN_FAILURES/$c-$i.log"
        cat "$run"/map/*.txt > "$QUORILO_QUIT_RUN_FAILURES/$c-$i.map" 2>/dev/null || true
      fi
      # (A program that ended by itself is gone already: kill and wait fail.)
      [ -z "$app_pid" ] || { kill -KILL "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; app_pid=""; }
      [ -z "$next_pid" ] || { kill -KILL "$next_pid" 2>/dev/null || true; wait "$next_pid" 2>/dev/null || true; next_pid=""; }
    fi
  done
  echo "quit-run: $c: $passed of $runs runs passed"
done
exit "$status"
