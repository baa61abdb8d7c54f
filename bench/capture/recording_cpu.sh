#!/usr/bin/env bash
# The CPU time of recording a call, against the command line doing the same
# capture and encoding, on a PulseAudio daemon started here (bench/capture/call.bash):
# two applications play tones into the speaker, a stand-in meeting application
# ("zoom", whose family the recording selects, as the tests do) and a browser
# that the recording leaves out, and a third client plays into the sink behind
# the microphone.
#  - ours: bench_recording records the call through the capture controller for
#    QUORILO_BENCH_CALL_SECONDS (default 60): the meeting application's stream
#    (AAC 96 kbit/s at the speaker's rate, stereo) and the microphone (AAC
#    64 kbit/s mono at its 48 kHz), with the live transcriber attached to the feed;
#    the process's own user + system time from the start until both files are closed.
#  - the reference: one `parec` per source (--monitor-stream of the meeting
#    application's stream, and the microphone), each piped into an `ffmpeg`
#    encoding AAC at the same rate, channels and bit rate into fragmented MP4 as
#    ours writes, for the same time; the user + system time of all four processes.
# Neither side counts the sound server's own work. Runs alternate in pairs; the
# ratio is ours / reference (aim: at most 1), median over the pairs beside the best case.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
runs="${QUORILO_BENCH_RUNS:-3}"
secs="${QUORILO_BENCH_CALL_SECONDS:-60}"
ours="$build/bench/bench_recording"
work=$(mktemp -d)
BENCH_SERIES_DIR="$work/series"
source "$root/bench/pairs.bash"
source "$root/bench/capture/call.bash"
quorilo_on_exit 'call_stop; rm -rf "$work"'
call_start

call_tone "$work/meeting.raw" 440
call_tone "$work/browser.raw" 660
call_tone "$work/voice.raw" 300
call_play "$work/meeting.raw" speaker zoom
call_play "$work/browser.raw" speaker firefox
call_play "$work/voice.raw" voice_feed voice-feed
meeting=$(call_input_of zoom)
call_input_of voice-feed >/dev/null

# The speaker's sample rate and channels as the server states them ("s16le 2ch 44100Hz").
spec=$(pactl list short sinks | awk '$2 == "speaker" { print $5, $6 }')
rate=${spec#* }; rate=${rate%Hz}
channels=${spec% *}; channels=${channels%ch}
[ "$channels" -gt 2 ] && channels=2
fragments=(-movflags +empty_moov+default_base_moof -frag_duration 1000000 -f mp4)

# parec for the call's length (timeout's status 124 is the end it was given).
capture() { timeout -s INT "$secs" parec "$@" || [ $? -eq 124 ]; }
reference() {
  local pids=()
  rm -f "$work/ref-system.m4a" "$work/ref-mic.m4a"
  capture --monitor-stream="$meeting" --raw --format=float32le --rate="$rate" \
    --channels="$channels" --latency-msec=20 |
    ffmpeg -nostdin -loglevel error -y -f f32le -ar "$rate" -ac "$channels" -i - \
      -c:a aac -b:a 96k "${fragments[@]}" "$work/ref-system.m4a" &
  pids+=("$!")
  capture --device=voice --raw --format=float32le --rate=48000 --channels=1 --latency-msec=85 |
    ffmpeg -nostdin -loglevel error -y -f f32le -ar 48000 -ac 1 -i - \
      -c:a aac -b:a 64k "${fragments[@]}" "$work/ref-mic.m4a" &
  pids+=("$!")
  local pid status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
  return "$status"
}

# Each prints its CPU seconds.
reference_run() {
  local TIMEFORMAT='%3U %3S'
  { time reference >/dev/null 2>"$work/run.log"; } 2>"$work/time.txt" || { cat "$work/run.log" >&2; return 1; }
  awk '{ print $1 + $2 }' "$work/time.txt"
}
ours_run() {
  rm -rf "$work/data"
  # FFmpeg's encoder reports on stderr when it closes; kept for a failure.
  "$ours" cpu "$secs" "$work/data" >"$work/ours.txt" 2>"$work/ours.log" || { cat "$work/ours.log" >&2; return 1; }
  echo "recording: ours: $(cat "$work/ours.txt")" >&2
  call_field cpu_s <"$work/ours.txt"
}

length() { ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1" | cut -c1-5; }

echo "recording: a ${secs} s call; the speaker at $rate Hz, $channels channels; the microphone 48 kHz mono"
for i in $(seq "$runs"); do
  for who in $(bench_order "$i" ours reference); do
    if [ "$who" = ours ]; then t=$(ours_run); else t=$(reference_run); fi
    bench_record "$who" "$t"
  done
  echo "recording: pair $i: reference files $(length "$work/ref-system.m4a") s and $(length "$work/ref-mic.m4a") s" >&2
done
echo "recording CPU time: ours $(bench_summary ours), parec + ffmpeg $(bench_summary reference)"
bench_ratio "recording CPU time ratio (ours/parec+ffmpeg)" ours reference
