#!/usr/bin/env bash
# Import stall: Quorilo runs on a private X server in window mode (no tray host)
# and imports a 2-hour video through its main window's import button and open
# dialog (xdotool). The video's audio is MP3, so the import decodes it and
# encodes AAC for the whole two hours. The program itself measures how long its
# main thread goes without turning its event loop, from the start of the import
# until a quarter second after its note is shown (QUORILO_STALL_LOG, see
# app/stall_watch.h). A stall is counted without the time the thread waited
# for a processor that other programs held (its run-queue delay), which on a
# busy machine says nothing about the program; the longest gap with that time
# is printed too. The longest stall is the last line (aim <= 50 ms); before it
# come the longest stalls with their moments, the import's wall time and the
# note's length. Auto-transcribe is off, so no transcription of the new note
# runs alongside.
#
# The video (a 32x32 picture at 1 frame/s with a tone) is made once with the
# ffmpeg command line and kept in the build folder.
#   QUORILO_IMPORT_MINUTES: the video's length (default 120)
#   QUORILO_IMPORT_SHOT:    a PNG of the screen taken while the import runs
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${QUORILO_BENCH_BUILD:-$root/build-bench}
minutes=${QUORILO_IMPORT_MINUTES:-120}
shot=${QUORILO_IMPORT_SHOT:-}
cmake --build "$build" --target quorilo >/dev/null

video="$build/bench-data/tone-${minutes}min-mp3.mkv"
if [ ! -s "$video" ]; then
  mkdir -p "$(dirname "$video")"
  echo "making a ${minutes}-minute video with MP3 audio (once) ..."
  ffmpeg -loglevel error -y -f lavfi -i "color=c=0x335577:s=32x32:r=1" -f lavfi -i "sine=f=220:sample_rate=44100" \
    -t $((minutes * 60)) -map 0:v -map 1:a -c:v mpeg4 -c:a libmp3lame -b:a 64k -ac 2 "$video.part.mkv"
  mv "$video.part.mkv" "$video"
fi

source "$root/scripts/desktop-session.sh"
work=$(mktemp -d --tmpdir quorilo-bench-import.XXXXXX)
app_pid=""
cleanup() {
  quorilo_end_process "$app_pid"
  quorilo_session_stop
  rm -rf "$work"
}
quorilo_on_exit cleanup
quorilo_start_session_bus && quorilo_start_x && quorilo_start_window_manager || exit 1
export DISPLAY=$QUORILO_TEST_DISPLAY QT_QPA_PLATFORM=xcb LANGUAGE=en
mkdir -p "$work/runtime" "$work/map" "$work/config/Quorilo"
chmod 700 "$work/runtime"
export HOME="$work" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export QUORILO_WIDGET_MAP="$work/map" QUORILO_STALL_LOG="$work/stalls.log"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
echo '{"auto_transcribe": false}' >"$work/config/Quorilo/settings.json"
python3 "$root/scripts/seed-library.py" "$XDG_DATA_HOME" 50

fail() {
  echo "import_stall: FAILED: $*" >&2
  [ -f "$work/app.log" ] && tail -n 20 "$work/app.log" >&2
  [ -n "${QUORILO_IMPORT_DEBUG:-}" ] && { cat "$work"/map/*.txt >&2; import -window root "$QUORILO_IMPORT_DEBUG"; }
  exit 1
}
source "$root/scripts/wait-for.sh"
source "$root/scripts/widget-map.sh"

"$build/app/quorilo" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for 120 "the main window shows its import button" control main importButton
wait_for 120 "the main window is mapped" xdotool search --onlyvisible --name '^Quorilo$'
# The map may predate the window manager's placement: the button's place within
# the window is taken from it, the window's place from the X server.
sleep 1
read -r X Y < <(xwininfo -id "$(xdotool search --onlyvisible --name '^Quorilo$' | head -n 1)" |
  awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
read -r main_x main_y < <(awk '$1 == "main" { print $2, $3 }' "$work/map/main.txt")
read -r button_x button_y < <(control main importButton)
xdotool mousemove --sync $((X + button_x - main_x)) $((Y + button_y - main_y)) click 1
wait_for 120 "the open dialog appears" xdotool search --onlyvisible --name '^Import audio or video$'
fill_file_dialog '^Import audio or video$' "$video" || fail "the open dialog takes the file and closes (waited 120s)"
started=$(date +%s.%N)
if [ -n "$shot" ]; then
  sleep 2  # the list shows the file under way
  import -window root "$shot"
fi
wait_for $((minutes * 10 + 60)) "the import ends" grep -q 'longest main-thread stall' "$work/stalls.log"
ended=$(date +%s.%N)
echo "the longest stalls:"
grep '^stall ' "$work/stalls.log" | sort -k2,2nr | head -n 8 | sed 's/^/  /' || true
stall=$(sed -n 's/.*longest main-thread stall \([0-9]*\) ms.*/\1/p' "$work/stalls.log" | tail -n 1)
gap=$(sed -n 's/.*longest gap \([0-9]*\) ms.*/\1/p' "$work/stalls.log" | tail -n 1)
length=$(python3 - "$XDG_DATA_HOME/Quorilo/library.json" <<'PY'
import json, sys
notes = [n for n in json.load(open(sys.argv[1]))["notes"] if (n.get("audioFile") or "").startswith("imp_")]
print("%.1f" % (notes[0]["durationMs"] / 60000) if len(notes) == 1 else "none")
PY
)
[ "$length" != none ] || fail "no imported note in the library"
awk -v s="$started" -v e="$ended" -v l="$length" 'BEGIN { printf "import took %.1f s; the note is %s minutes long\n", e - s, l }'
echo "longest gap between two turns of the main thread: $gap ms, with the time it waited for a processor"
if [ "$minutes" -eq 120 ]; then name="a 2-hour video"; else name="a ${minutes}-minute video"; fi
echo "import of $name: longest main-thread stall $stall ms"
