#!/usr/bin/env bash
# Diarizes 60 minutes of synthetic three-voice conversation (flite voices slt,
# rms and awb in varying order, pauses, light pink noise) on one core and prints
# the real-time factor (target: under 0.02), the peak memory, the error rate
# against the known turns, and the ratio of diarisation time to decoding the
# same file with the ffmpeg command line, measured in the same run: the median
# over alternating pairs of runs beside the best case.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
minutes="${QUORILO_BENCH_DIARIZE_MINUTES:-60}"
runs="${QUORILO_BENCH_RUNS:-3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
BENCH_SERIES_DIR="$work/series"
source "$root/bench/pairs.bash"

subjects=(budget supplier website release schedule contract survey report launch review)
actions=("needs another look" "is ready for the team" "should move to next week" "looks better than last month"
         "has a few open questions" "came in under the estimate")
voices=(slt rms awb)
order=(0 1 0 2 1 2 0 1 2 1 0 2)

# One block of about four minutes: 60 lines, each trimmed and followed by a pause.
: >"$work/list.txt"
: >"$work/block_turns.txt"
offset=0
for i in $(seq 0 59); do
  voice_index=${order[$((i % ${#order[@]}))]}
  text="The ${subjects[$((i % 10))]} ${actions[$((i % 6))]}, and we agreed to check item $((i + 3)) again on Friday."
  if (( i % 7 == 3 )); then text="Right."; fi
  flite -voice "${voices[$voice_index]}" -t "$text" -o "$work/raw.wav"
  sox "$work/raw.wav" -r 16000 -c 1 -b 16 "$work/line$i.wav" \
    silence 1 0.02 -45d reverse silence 1 0.02 -45d reverse gain -n -3
  length=$(soxi -D "$work/line$i.wav")
  pause=$(awk -v i="$i" 'BEGIN{printf "%.2f", 0.5 + (i * 37 % 9) / 10}')
  sox -n -r 16000 -c 1 -b 16 "$work/pause$i.wav" trim 0 "$pause"
  echo "$work/line$i.wav" >>"$work/list.txt"
  echo "$work/pause$i.wav" >>"$work/list.txt"
  awk -v s="$voice_index" -v a="$offset" -v l="$length" 'BEGIN{printf "%d %.4f %.4f\n", s, a, a + l}' >>"$work/block_turns.txt"
  offset=$(awk -v a="$offset" -v l="$length" -v p="$pause" 'BEGIN{printf "%.4f", a + l + p}')
done
sox $(cat "$work/list.txt") "$work/block.wav"
block=$(soxi -D "$work/block.wav")
repeats=$(awk -v b="$block" -v m="$minutes" 'BEGIN{r = int(m * 60 / b); if (r * b < m * 60) r++; print r}')
seconds=$((minutes * 60))
sox "$work/block.wav" "$work/speech.wav" repeat $((repeats - 1)) trim 0 "$seconds"
sox -R -n -r 16000 -c 1 -b 16 "$work/noise.wav" synth "$seconds" pinknoise vol 0.004
sox -R -m -v 1 "$work/speech.wav" -v 1 "$work/noise.wav" -b 16 "$work/conversation.wav" trim 0 "$seconds"
awk -v b="$block" -v r="$repeats" -v end="$seconds" \
  '{ for (k = 0; k < r; k++) { s = $2 + k * b; e = $3 + k * b; if (s < end) printf "%d %.4f %.4f\n", $1, s, (e < end ? e : end) } }' \
  "$work/block_turns.txt" | sort -k2 -g >"$work/turns.txt"
cat "$work/conversation.wav" >/dev/null

ffmpeg_run() {
  ffmpeg -nostdin -loglevel error -y -i "$work/conversation.wav" -ac 1 -ar 16000 -f f32le "$work/ffmpeg.f32"
  rm -f "$work/ffmpeg.f32"
}
# The program reports its own diarisation time (the audio load apart).
ours_run() {
  taskset -c 0 "$build/bench/bench_voiceprint" "$work/conversation.wav" "$work/turns.txt" >"$work/line"
  echo "voiceprint ($minutes min, one core): $(cat "$work/line")"
  bench_record diarize "$(sed -E 's/.* diarize=([0-9.]+).*/\1/' "$work/line")"
}
for i in $(seq "$runs"); do
  for who in $(bench_order "$i" ours ffmpeg); do
    if [ "$who" = ours ]; then ours_run; else bench_time ffmpeg ffmpeg_run; fi
  done
done
echo "voiceprint: diarize $(bench_summary diarize), ffmpeg decode $(bench_summary ffmpeg)"
bench_ratio "voiceprint ratio (diarize/ffmpeg decode)" diarize ffmpeg
