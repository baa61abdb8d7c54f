#!/usr/bin/env bash
# The importer's audio extraction on two 1-hour videos made here, against the
# ffmpeg command line doing the same extraction in the same run:
#  - VP8 video with Opus audio (WebM): decode, resample and encode AAC into M4A,
#    against `ffmpeg -c:a aac` at the same bit rate into the same (ipod) muxer;
#  - MPEG-4 video with AAC audio (MP4): stream copy into M4A, against
#    `ffmpeg -c:a copy`.
# Whole processes are timed, wall and CPU time, in alternating pairs; ratios are
# ours / ffmpeg (at most 1: no slower), the median over the pairs beside the best
# case. The encoding path takes a minute or more per run, so it runs three pairs
# by default.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
runs="${QUORILO_BENCH_RUNS:-3}"
encode_runs="${QUORILO_BENCH_IMPORT_ENCODE_RUNS:-3}"
minutes="${QUORILO_BENCH_IMPORT_MINUTES:-60}"
ours="$build/bench/bench_import"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
BENCH_SERIES_DIR="$work/series"
source "$root/bench/pairs.bash"

# One minute of each video (a test pattern; a beeping tone and pink noise on the
# two channels at 48 kHz), repeated by stream copy, which keeps making them quick.
minute() {  # minute <file> <video codec and options...> -- <audio codec and options...>
  local out="$1"; shift
  local video=() audio=()
  while [ "$1" != "--" ]; do video+=("$1"); shift; done
  shift
  audio=("$@")
  ffmpeg -nostdin -loglevel error -y \
    -f lavfi -i "testsrc=size=96x64:rate=5:duration=60" \
    -f lavfi -i "sine=frequency=330:beep_factor=4:sample_rate=48000:duration=60" \
    -f lavfi -i "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=60" \
    -filter_complex "[1:a][2:a]amerge=inputs=2[a]" -map 0:v -map "[a]" "${video[@]}" "${audio[@]}" "$out"
}
repeat() {  # repeat <minute file> <output>
  local list="$work/list.txt"
  : >"$list"
  for _ in $(seq "$minutes"); do echo "file '$1'" >>"$list"; done
  ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i "$list" -c copy "$2"
  rm -f "$list" "$1"
}
minute "$work/minute.webm" -c:v libvpx -b:v 50k -- -c:a libopus -b:a 96k
repeat "$work/minute.webm" "$work/video.webm"
minute "$work/minute.mp4" -c:v mpeg4 -b:v 50k -- -c:a aac -b:a 128k
repeat "$work/minute.mp4" "$work/video.mp4"

describe() { ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels:format=duration \
  -of default=noprint_wrappers=1:nokey=1 "$1" | paste -sd' '; }

# timed <command...>: runs it and prints its wall time and its CPU time (user +
# system) in seconds; the CPU time is what a busy machine disturbs least.
timed() {
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" >/dev/null 2>"$work/run.log"; } 2>"$work/time.txt" || { cat "$work/run.log" >&2; return 1; }
  awk '{print $1, $2 + $3}' "$work/time.txt"
}

# compare <label> <video> <runs> <ffmpeg audio options...>
compare() {
  local label="$1" video="$2" n="$3"; shift 3
  cat "$video" >/dev/null  # both read it from the page cache
  local i t series
  # ours: FFmpeg's own log is left at its default level, so its encoder reports
  # too, as the tool's AAC encoder does even at -loglevel error.
  ours_run() { "$ours" "$video" "$work/ours.m4a"; }
  ffmpeg_run() { ffmpeg -nostdin -loglevel error -y -i "$video" -map 0:a:0 "$@" -f ipod "$work/ffmpeg.m4a"; }
  series="${label//[^A-Za-z0-9]/_}"
  for i in $(seq "$n"); do
    for who in $(bench_order "$i" ours ffmpeg); do
      if [ "$who" = ours ]; then t=$(timed ours_run); else t=$(timed ffmpeg_run "$@"); fi
      bench_record "$series-$who-wall" "${t% *}"
      bench_record "$series-$who-cpu" "${t#* }"
    done
  done
  echo "import $label: ours $(bench_summary "$series-ours-wall") (CPU $(bench_summary "$series-ours-cpu"))" \
    "[$(describe "$work/ours.m4a")], ffmpeg $(bench_summary "$series-ffmpeg-wall") (CPU $(bench_summary "$series-ffmpeg-cpu"))" \
    "[$(describe "$work/ffmpeg.m4a")]"
  bench_ratio "import $label ratio (ours/ffmpeg)" "$series-ours-wall" "$series-ffmpeg-wall"
  bench_ratio "import $label CPU time ratio (ours/ffmpeg)" "$series-ours-cpu" "$series-ffmpeg-cpu"
  rm -f "$work/ours.m4a" "$work/ffmpeg.m4a"
}

echo "import: $minutes-minute videos: $(du -m "$work/video.webm" | cut -f1) MB WebM (VP8, Opus), $(du -m "$work/video.mp4" | cut -f1) MB MP4 (MPEG-4, AAC)"
compare "AAC stream copy (mp4)" "$work/video.mp4" "$runs" -c:a copy
# The same encoder, bit rate (64 kb/s a channel) and rate (the source's 48 kHz) as ours.
compare "Opus to AAC (webm)" "$work/video.webm" "$encode_runs" -c:a aac -b:a 128k -ar 48000 -ac 2
