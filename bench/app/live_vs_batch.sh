#!/usr/bin/env bash
# Live transcript against batch: Quorilo runs on a private desktop (as
# scripts/real-run.sh) with the live transcript and auto-transcribe on, diarisation
# off and no downloaded model, so both transcribe with the built-in recogniser.
# Its microphone is a pipe source on the test sound server. A recording is started
# from the tray panel; AUDIO plays into the microphone at the real pace 2 s later;
# the recording is stopped and saved 3 s after the audio ends. Once the note is
# transcribed (by its live transcript, or by the batch transcriber when the live
# one was not adopted), the note's audio file is transcribed once more in a batch
# (bench_transcribe) and the words of both are counted. The last line:
#   note transcript: N words; batch transcription of the same audio: M words; live adopted: yes|no;
#   stop to transcript: S s; batch alone: B s
# (one line): "live adopted: yes" when the note's transcript came from the live
# transcript, whole or with the spans it passed over filled, rather than from a
# batch run over the whole recording; S from the stop click until the note is
# done; B the time bench_transcribe takes over the note's audio in the same run.
#
#   bench/app/live_vs_batch.sh [AUDIO]   (default: whisper.cpp's jfk sample)
# The build folder is $QUORILO_BENCH_BUILD, else build-bench.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${QUORILO_BENCH_BUILD:-$root/build-bench}
audio=$(realpath "${1:-$root/third_party/whisper.cpp/samples/jfk.mp3}")
[ -f "$audio" ] || { echo "live_vs_batch: no such file: $audio" >&2; exit 1; }
cmake --build "$build" --target quorilo bench_transcribe >/dev/null

source "$root/scripts/desktop-session.sh"
work=$(mktemp -d --tmpdir quorilo-bench-live.XXXXXX)
app_pid=""
feeder_pid=""
cleanup() {
  quorilo_end_process "$app_pid" "$feeder_pid"
  quorilo_session_stop
  rm -rf "$work"
}
quorilo_on_exit cleanup
quorilo_start_pulse && quorilo_start_session_bus && quorilo_start_desktop || exit 1
export DISPLAY=$QUORILO_TEST_DISPLAY QT_QPA_PLATFORM=xcb LANGUAGE=en

fail() {
  echo "live_vs_batch: FAILED: $*" >&2
  [ -f "$work/app.log" ] && tail -n 20 "$work/app.log" >&2
  exit 1
}
source "$root/scripts/wait-for.sh"

# The microphone: a pipe source fed by a writer that keeps real time, with
# silence until $work/play appears, then AUDIO, then silence again ($work/played
# marks the audio's end). A pipe source without a writer gives no audio at all.
ffmpeg -loglevel error -i "$audio" -ac 1 -ar 16000 -f s16le "$work/speech.raw" || fail "ffmpeg cannot read $audio"
pactl load-module module-pipe-source source_name=speech file="$work/mic.fifo" format=s16le rate=16000 channels=1 \
  >/dev/null || fail "no pipe source on the test sound server"
pactl set-default-source speech
python3 - "$work/mic.fifo" "$work/speech.raw" "$work/play" "$work/played" <<'EOF' &
import os, sys, time
fifo, raw, play, played = sys.argv[1:5]
speech = open(raw, "rb").read()
chunk = 640  # 20 ms of 16 kHz mono 16-bit
fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
at, due = None, time.monotonic()
while True:
    if at is None and os.path.exists(play):
        at = 0
    data = bytes(chunk)
    if at is not None and at < len(speech):
        data = speech[at:at + chunk]
        at += chunk
        if at >= len(speech):
            open(played, "w").close()
    try:
        os.write(fd, data)
    except BlockingIOError:
        pass  # nobody reads: the audio is dropped, as a microphone's would be
    due += 0.02
    time.sleep(max(0.0, due - time.monotonic()))
EOF
feeder_pid=$!

mkdir -p "$work/runtime" "$work/map" "$work/config/Quorilo"
chmod 700 "$work/runtime"
export HOME="$work" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export QUORILO_WIDGET_MAP="$work/map"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
echo '{"auto_transcribe": true, "live_transcript_on": true, "diarization": false}' \
  >"$work/config/Quorilo/settings.json"
data="$XDG_DATA_HOME/Quorilo"
source "$root/scripts/widget-map.sh"

# The panel opens on a click on the tray icon (a second click when the first
# lands while the icon still settles).
panel_open() { [ -s "$work/map/panel.txt" ]; }
open_panel() {
  local attempt X Y WIDTH HEIGHT SCREEN WINDOW
  for attempt in 1 2 3; do
    panel_open && return 0
    eval "$(xdotool getwindowgeometry --shell "$(tray_icon)")"
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
    sleep 2
  done
  panel_open || fail "the panel does not open on a click on the tray icon"
}
# note_done: the one note is transcribed.
note_done() {
  python3 -c 'import json, sys; n = json.load(open(sys.argv[1]))["notes"]; sys.exit(len(n) != 1 or n[0]["status"] != "done")' \
    "$data/library.json"
}

"$build/app/quorilo" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for 60 "the tray icon appears" has_tray_icon
open_panel
click_control panel recordMic
wait_for 120 "the recording runs (stop control shown)" has_control panel stopAndSave
sleep 2
touch "$work/play"
wait_for 600 "the audio has played" test -e "$work/played"
sleep 3
open_panel
stopped=$(date +%s.%N)
click_control panel stopAndSave
wait_for 600 "the note is transcribed" note_done
transcribed=$(date +%s.%N)
file=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["notes"][0]["audioFile"])' "$data/library.json")
batch_start=$(date +%s.%N)
"$build/bench/bench_transcribe" apple.speech "$data/audio/$file" --language en >"$work/batch.json" 2>/dev/null ||
  fail "the batch transcription of the note's audio failed"
batch_end=$(date +%s.%N)

python3 - "$data" "$work/batch.json" "$stopped" "$transcribed" "$batch_start" "$batch_end" <<'PY'
import json, os, sys
data, batch = sys.argv[1:3]
stopped, transcribed, batch_start, batch_end = map(float, sys.argv[3:7])
note = json.load(open(os.path.join(data, "library.json")))["notes"][0]
def text(transcript):
    return " ".join(s["text"] for s in transcript["segments"])
live = text(json.load(open(os.path.join(data, "transcripts", "%d.json" % note["id"]))))
other = text(json.load(open(batch)))
# The batch transcriber measures its run; an adopted live transcript has no such figure.
adopted = "no" if "rtf" in note else "yes"
print("note:  " + live)
print("batch: " + other)
print("note transcript: %d words; batch transcription of the same audio: %d words; live adopted: %s; "
      "stop to transcript: %.1f s; batch alone: %.1f s"
      % (len(live.split()), len(other.split()), adopted, transcribed - stopped, batch_end - batch_start))
PY
