#!/usr/bin/env bash
# The delay from the sound server to the live feed, on a PulseAudio daemon started
# here (bench/capture/call.bash), during a call recorded through the capture
# controller for QUORILO_BENCH_DELAY_SECONDS (default 60).
# Method: a stand-in meeting application ("zoom", pacat) plays a click train (2 ms
# at 0.8 of full scale, one a second) into the speaker, which the system-audio
# tap records, and another client plays the same into the sink behind the
# microphone. bench_recording stamps each click's arrival in the recorders'
# buffer hand-off (what the live feed receives, before its own conversion) and,
# with the same clock, its arrival at a bare record stream of the speaker's
# monitor and of the microphone with 5 ms fragments, in the same process: the
# moment the server has the click for any client. The delay is the difference:
# the recorder's record stream, its blocks (4096 frames for the microphone) and,
# for the tap, its mixing delay (250 ms, which lets every stream's audio of a
# moment arrive before the moment is mixed). Printed per source: median, 99th
# percentile (nearest rank), least and most, over about one click a second.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
secs="${QUORILO_BENCH_DELAY_SECONDS:-60}"
work=$(mktemp -d)
source "$root/bench/capture/call.bash"
quorilo_on_exit 'call_stop; rm -rf "$work"'
call_start

ffmpeg -nostdin -loglevel error -y -f lavfi -i "aevalsrc='0.8*lt(mod(t\,1)\,0.002)':s=48000:d=10" \
  -f f32le "$work/clicks.raw"
call_play "$work/clicks.raw" speaker zoom
call_play "$work/clicks.raw" voice_feed voice-feed
call_input_of zoom >/dev/null
"$build/bench/bench_recording" latency "$secs" speaker.monitor voice "$work/data" >"$work/delay.txt" 2>"$work/ours.log" ||
  { cat "$work/ours.log" >&2; exit 1; }
d=$(cat "$work/delay.txt")
report() {  # report <field prefix> <what>
  printf 'live feed delay, %s: median %s ms, 99th percentile %s ms (least %s, most %s ms, %s clicks)\n' "$2" \
    "$(echo "$d" | call_field "$1_median_ms")" "$(echo "$d" | call_field "$1_p99_ms")" \
    "$(echo "$d" | call_field "$1_min_ms")" "$(echo "$d" | call_field "$1_max_ms")" "$(echo "$d" | call_field "$1_clicks")"
}
report tap "the meeting application's audio (system-audio tap)"
report mic "the microphone"
