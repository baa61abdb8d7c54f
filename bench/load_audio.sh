#!/usr/bin/env bash
# Times bench_load_audio against the ffmpeg command line doing the same conversion
# (mono, 16 kHz, 32-bit float) on a 10-minute 44.1 kHz stereo file made here, and
# prints the ratio (ours / ffmpeg; at most 1 means no slower). Best of several runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
runs="${QUORILO_BENCH_RUNS:-5}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

input="$work/speech-10min.wav"
# Ten minutes of varied sound: a chirp and pink noise on two different channels.
ffmpeg -nostdin -loglevel error -y \
  -f lavfi -i "sine=frequency=220:beep_factor=4:sample_rate=44100:duration=600" \
  -f lavfi -i "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=600" \
  -filter_complex "[0:a][1:a]amerge=inputs=2[a]" -map "[a]" -ar 44100 -ac 2 -c:a pcm_s16le "$input"
cat "$input" >/dev/null  # warm the page cache for both contenders

now() { date +%s.%N; }
best_ffmpeg=""
best_ours=""
for _ in $(seq "$runs"); do
  t0=$(now)
  ffmpeg -nostdin -loglevel error -y -i "$input" -ac 1 -ar 16000 -f f32le "$work/ffmpeg.f32"
  t1=$(now)
  ffmpeg_s=$(awk "BEGIN{print $t1 - $t0}")
  t0=$(now)
  line=$("$build/bench/bench_load_audio" "$input")
  t1=$(now)
  ours_s=$(awk "BEGIN{print $t1 - $t0}")
  best_ffmpeg=$(awk -v a="$ffmpeg_s" -v b="${best_ffmpeg:-1e9}" 'BEGIN{print (a < b) ? a : b}')
  best_ours=$(awk -v a="$ours_s" -v b="${best_ours:-1e9}" 'BEGIN{print (a < b) ? a : b}')
done
ffmpeg_samples=$(( $(stat -c %s "$work/ffmpeg.f32") / 4 ))
echo "load_audio: ours $line (process $(printf %.3f "$best_ours") s), ffmpeg samples=$ffmpeg_samples ($(printf %.3f "$best_ffmpeg") s)"
awk -v a="$best_ours" -v b="$best_ffmpeg" 'BEGIN{printf "load_audio ratio (ours/ffmpeg): %.3f\n", a / b}'
