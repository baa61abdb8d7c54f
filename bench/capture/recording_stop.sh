#!/usr/bin/env bash
# Stop-to-note time of a call of QUORILO_BENCH_STOP_MINUTES (default 60) minutes,
# against `ffmpeg` mixing the same two files with amix into AAC.
#  - The two capture files as the recorders leave them: AAC in fragmented MP4
#    (one-second fragments), the applications' audio 48 kHz stereo at 96 kbit/s
#    and the microphone 48 kHz mono at 64 kbit/s; a minute of each (a beeping
#    tone with pink noise, a lower tone) repeated by stream copy.
#  - ours: bench_recording stop runs the real capture controller with its
#    standard mix (AudioMix) and import (the importer over a library of its own);
#    only the recorders are stand-ins that find the files already written. Timed
#    from stop() to the note being in the library, inside the process.
#  - the reference: `ffmpeg -filter_complex amix=normalize=0` (levels kept, as
#    ours) into AAC at the same rate, channels and bit rate (48 kHz stereo,
#    128 kbit/s), the whole process timed.
# No sound server is needed. Runs alternate in pairs; the ratio is ours /
# reference (aim: at most 1.1), median over the pairs beside the best case.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
runs="${QUORILO_BENCH_RUNS:-3}"
minutes="${QUORILO_BENCH_STOP_MINUTES:-60}"
ours="$build/bench/bench_recording"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
BENCH_SERIES_DIR="$work/series"
source "$root/bench/pairs.bash"
# Never the user's own sound server.
export PULSE_SERVER="unix:$work/no-server"

fragments=(-movflags +empty_moov+default_base_moof -frag_duration 1000000 -f mp4)
ffmpeg -nostdin -loglevel error -y \
  -f lavfi -i "sine=frequency=330:beep_factor=4:sample_rate=48000:duration=60" \
  -f lavfi -i "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=60" \
  -filter_complex "[0:a][1:a]amerge=inputs=2[a]" -map "[a]" -c:a aac -b:a 96k "${fragments[@]}" "$work/minute-system.m4a"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=220:sample_rate=48000:duration=60" \
  -af volume=0.5 -c:a aac -b:a 64k "${fragments[@]}" "$work/minute-mic.m4a"
for name in system mic; do
  for _ in $(seq "$minutes"); do echo "file '$work/minute-$name.m4a'"; done >"$work/list.txt"
  ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i "$work/list.txt" -c copy "${fragments[@]}" "$work/$name.m4a"
done
cat "$work/system.m4a" "$work/mic.m4a" >/dev/null  # both read them from the page cache

reference_run() {
  local TIMEFORMAT='%3R'
  { time ffmpeg -nostdin -loglevel error -y -i "$work/system.m4a" -i "$work/mic.m4a" \
      -filter_complex "[0:a][1:a]amix=inputs=2:duration=longest:normalize=0[a]" -map "[a]" \
      -c:a aac -b:a 128k -ar 48000 -ac 2 -f ipod "$work/reference.m4a" 2>"$work/run.log"; } 2>"$work/time.txt" ||
    { cat "$work/run.log" >&2; return 1; }
  cat "$work/time.txt"
}
ours_run() {
  rm -rf "$work/data"
  "$ours" stop "$work/system.m4a" "$work/mic.m4a" "$work/data" >"$work/ours.txt" 2>"$work/ours.log" ||
    { cat "$work/ours.log" >&2; return 1; }
  echo "stop-to-note: ours: $(cat "$work/ours.txt")" >&2
  tr ' ' '\n' <"$work/ours.txt" | sed -n 's/^stop_s=//p'
}

echo "stop-to-note: a $minutes-minute call: $(du -m "$work/system.m4a" | cut -f1) MB + $(du -m "$work/mic.m4a" | cut -f1) MB of capture files"
for i in $(seq "$runs"); do
  for who in $(bench_order "$i" ours reference); do
    if [ "$who" = ours ]; then t=$(ours_run); else t=$(reference_run); fi
    bench_record "$who" "$t"
  done
done
echo "stop-to-note: ours $(bench_summary ours), ffmpeg amix $(bench_summary reference)"
bench_ratio "stop-to-note ratio (ours/ffmpeg amix)" ours reference
