#!/usr/bin/env bash
# Playback of a 3-hour AAC file (M4A, 48 kHz stereo) through a PulseAudio daemon
# started here, with a null sink as the speaker:
#  - how soon after play the server plays it out, how long the open takes on its
#    worker and how long the load call holds its caller, over several runs (median
#    and best);
#  - the player's resident memory before the open, after it, and while playing,
#    with jumps to the middle and near the end (streamed: it stays flat, far below
#    the 2 GB the decoded file would take);
#  - the CPU time of playing the first 60 s at 2x, against
#    `ffmpeg -t 60 -af atempo=2 -f null -` on the same file, runs alternating,
#    median and best of each and their ratios (ours / ffmpeg).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
runs="${QUORILO_BENCH_RUNS:-5}"
ours="$build/bench/bench_player"
work=$(mktemp -d)
source "$root/scripts/desktop-session.sh"
quorilo_on_exit 'quorilo_session_stop; rm -rf "$work"'
quorilo_start_pulse

# One minute of a tone with pink noise, repeated by stream copy to three hours.
ffmpeg -nostdin -loglevel error -y \
  -f lavfi -i "sine=frequency=330:beep_factor=4:sample_rate=48000:duration=60" \
  -f lavfi -i "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=60" \
  -filter_complex "[0:a][1:a]amerge=inputs=2[a]" -map "[a]" -c:a aac -b:a 128k "$work/minute.m4a"
for _ in $(seq 180); do echo "file '$work/minute.m4a'"; done >"$work/list.txt"
ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i "$work/list.txt" -c copy "$work/long.m4a"
cat "$work/long.m4a" >/dev/null  # both read it from the page cache
echo "player: $(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$work/long.m4a" | cut -d. -f1) s file, $(du -m "$work/long.m4a" | cut -f1) MB"

median() { sort -g | awk '{v[NR]=$1} END{print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
best() { sort -g | head -1; }
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }

# Start: a fresh process each run.
: >"$work/start.txt"
for _ in $(seq "$runs"); do "$ours" start "$work/long.m4a" 1 >>"$work/start.txt"; done
starts=$(field start_ms <"$work/start.txt"); opens=$(field open_ms <"$work/start.txt")
calls=$(field load_call_ms <"$work/start.txt")
echo "player start after play: median $(echo "$starts" | median) ms, best $(echo "$starts" | best) ms"
echo "player open (off the main thread): median $(echo "$opens" | median) ms, best $(echo "$opens" | best) ms;" \
  "the load call on the caller's thread: median $(echo "$calls" | median) ms, best $(echo "$calls" | best) ms"

# Memory over 20 s of playing.
"$ours" start "$work/long.m4a" 20 >"$work/memory.txt"
m=$(cat "$work/memory.txt")
echo "player memory: $(echo "$m" | field rss_before_mb) MB before the open, $(echo "$m" | field rss_loaded_mb) MB after," \
  "$(echo "$m" | field rss_playing_min_mb)-$(echo "$m" | field rss_playing_max_mb) MB while playing (decoded whole: $((3 * 3600 * 48000 * 2 * 4 / 1048576)) MB)"

# CPU: 60 s of the file at 2x, ours and ffmpeg alternating who goes first.
TIMEFORMAT='%3U %3S'
: >"$work/cpu-ours.txt"; : >"$work/cpu-ffmpeg.txt"
ffmpeg_run() {
  { time ffmpeg -nostdin -loglevel error -y -i "$work/long.m4a" -t 60 -af atempo=2 -f null - ; } 2>&1 |
    awk '{print $1 + $2}' >>"$work/cpu-ffmpeg.txt"
}
ours_run() { "$ours" cpu "$work/long.m4a" 60 2 | field cpu_s >>"$work/cpu-ours.txt"; }
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then ours_run; ffmpeg_run; else ffmpeg_run; ours_run; fi
done
mo=$(median <"$work/cpu-ours.txt"); mf=$(median <"$work/cpu-ffmpeg.txt")
bo=$(best <"$work/cpu-ours.txt"); bf=$(best <"$work/cpu-ffmpeg.txt")
echo "player CPU for 60 s at 2x: ours median $mo s (best $bo s), ffmpeg atempo=2 median $mf s (best $bf s)"
awk -v a="$mo" -v b="$mf" -v c="$bo" -v d="$bf" \
  'BEGIN{printf "player CPU ratio (ours/ffmpeg): median %.2f, best %.2f\n", a / b, c / d}'
