#!/usr/bin/env bash
# The importer's audio extraction on two 1-hour videos made here, against the
# ffmpeg command line doing the same extraction in the same run:
#  - VP8 video with Opus audio (WebM): decode, resample and encode AAC into M4A,
#    against `ffmpeg -c:a aac` at the same bit rate into the same (ipod) muxer;
#  - MPEG-4 video with AAC audio (MP4): stream copy into M4A, against
#    `ffmpeg -c:a copy`.
# Whole processes are timed, wall and CPU time, best of several runs; ratios are
# ours / ffmpeg (at most 1: no slower). The encoding path takes a minute or more
# per run, so it runs twice by default.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
runs="${QUORILO_BENCH_RUNS:-3}"
encode_runs="${QUORILO_BENCH_IMPORT_ENCODE_RUNS:-2}"
minutes="${QUORILO_BENCH_IMPORT_MINUTES:-60}"
ours="$build/bench/bench_import"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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

least() { awk -v a="$1" -v b="${2:-1e9}" 'BEGIN{print (a < b) ? a : b}'; }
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
  local wall_ours="" cpu_ours="" wall_ffmpeg="" cpu_ffmpeg="" i t
  # ours: FFmpeg's own log is left at its default level, so its encoder reports
  # too, as the tool's AAC encoder does even at -loglevel error.
  ours_run() { "$ours" "$video" "$work/ours.m4a"; }
  ffmpeg_run() { ffmpeg -nostdin -loglevel error -y -i "$video" -map 0:a:0 "$@" -f ipod "$work/ffmpeg.m4a"; }
  for i in $(seq "$n"); do
    # Alternate who goes first, so that a drift in the machine's load favours neither.
    for who in $( [ $((i % 2)) -eq 1 ] && echo "ours ffmpeg" || echo "ffmpeg ours"); do
      if [ "$who" = ours ]; then
        t=$(timed ours_run)
        wall_ours=$(least "${t% *}" "$wall_ours"); cpu_ours=$(least "${t#* }" "$cpu_ours")
      else
        t=$(timed ffmpeg_run "$@")
        wall_ffmpeg=$(least "${t% *}" "$wall_ffmpeg"); cpu_ffmpeg=$(least "${t#* }" "$cpu_ffmpeg")
      fi
    done
  done
  echo "import $label: ours $(printf %.3f "$wall_ours") s (CPU $(printf %.3f "$cpu_ours") s) [$(describe "$work/ours.m4a")]," \
    "ffmpeg $(printf %.3f "$wall_ffmpeg") s (CPU $(printf %.3f "$cpu_ffmpeg") s) [$(describe "$work/ffmpeg.m4a")]"
  awk -v a="$wall_ours" -v b="$wall_ffmpeg" -v c="$cpu_ours" -v d="$cpu_ffmpeg" -v l="$label" \
    'BEGIN{printf "import %s ratio (ours/ffmpeg): %.3f (CPU time %.3f)\n", l, a / b, c / d}'
  rm -f "$work/ours.m4a" "$work/ffmpeg.m4a"
}

echo "import: $minutes-minute videos: $(du -m "$work/video.webm" | cut -f1) MB WebM (VP8, Opus), $(du -m "$work/video.mp4" | cut -f1) MB MP4 (MPEG-4, AAC)"
compare "AAC stream copy (mp4)" "$work/video.mp4" "$runs" -c:a copy
# The same encoder, bit rate (64 kb/s a channel) and rate (the source's 48 kHz) as ours.
compare "Opus to AAC (webm)" "$work/video.webm" "$encode_runs" -c:a aac -b:a 128k -ar 48000 -ac 2
