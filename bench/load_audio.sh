#!/usr/bin/env bash
# Times bench_load_audio against the ffmpeg command line doing the same conversion
# (mono, 16 kHz, 32-bit float) on a 10-minute 44.1 kHz stereo file made here, and
# prints the ratio (ours / ffmpeg; at most 1 means no slower): the median over
# alternating pairs of runs beside the best case.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
runs="${QUORILO_BENCH_RUNS:-5}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
BENCH_SERIES_DIR="$work/series"
source "$root/bench/pairs.bash"

input="$work/speech-10min.wav"
# Ten minutes of varied sound: a chirp and pink noise on two different channels.
ffmpeg -nostdin -loglevel error -y \
  -f lavfi -i "sine=frequency=220:beep_factor=4:sample_rate=44100:duration=600" \
  -f lavfi -i "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=600" \
  -filter_complex "[0:a][1:a]amerge=inputs=2[a]" -map "[a]" -ar 44100 -ac 2 -c:a pcm_s16le "$input"
cat "$input" >/dev/null  # warm the page cache for both contenders

ffmpeg_run() { ffmpeg -nostdin -loglevel error -y -i "$input" -ac 1 -ar 16000 -f f32le "$work/ffmpeg.f32"; }
ours_run() { "$build/bench/bench_load_audio" "$input" >"$work/line"; }
for i in $(seq "$runs"); do
  for who in $(bench_order "$i" ours ffmpeg); do bench_time "$who" "${who}_run"; done
done
ffmpeg_samples=$(( $(stat -c %s "$work/ffmpeg.f32") / 4 ))
echo "load_audio: ours $(cat "$work/line") (process $(bench_summary ours)), ffmpeg samples=$ffmpeg_samples ($(bench_summary ffmpeg))"
bench_ratio "load_audio ratio (ours/ffmpeg)" ours ffmpeg
