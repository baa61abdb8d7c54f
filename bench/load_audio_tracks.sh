#!/usr/bin/env bash
# Files of 10, 300 and 1,000 one-second FLAC tracks in Matroska, made here,
# through every path that reads media (loader, duration, WAV export, M4A export,
# import) and through the ffmpeg command line's mix of the same file (amix of
# every track to 16 kHz mono), in one run. For each: wall time, peak resident
# memory, and the most threads and open files seen (sampled every 10 ms).
# Ends with the ratios to ffmpeg and "tracks_bench ok" when every path is
# within 2x of ffmpeg's time and memory, "tracks_bench FAILED" (exit 1) if not.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
ours="$build/bench/bench_media_paths"
counts="${QUORILO_BENCH_TRACK_COUNTS:-10 300 1000}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure <label> <command...>: runs it, prints one line, leaves seconds and KiB in $work/last.
measure() {
  local label=$1 t0 t1 threads=0 files=0 pid n
  shift
  t0=$(date +%s.%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >"$work/out" 2>"$work/err" &
  local timer=$!
  while kill -0 "$timer" 2>/dev/null; do
    for pid in $(pgrep -P "$timer" || true); do
      # The process may end between two reads: what it no longer has counts 0.
      n=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
      if [ "${n:-0}" -gt "$threads" ]; then threads=$n; fi
      n=$( (ls "/proc/$pid/fd" 2>/dev/null || true) | wc -l)
      if [ "$n" -gt "$files" ]; then files=$n; fi
    done
    sleep 0.01
  done
  local status=0
  wait "$timer" || status=$?
  t1=$(date +%s.%N)
  local rss
  rss=$(tail -n 1 "$work/rss")
  local seconds
  seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", b - a}')
  printf '%-9s tracks=%-5s seconds=%-8s peak_mb=%-7.1f threads_max=%-4s files_max=%-4s status=%s %s\n' \
    "$label" "$tracks" "$seconds" "$(awk -v k="$rss" 'BEGIN{print k / 1024}')" "$threads" "$files" "$status" \
    "$(tr '\n' ' ' <"$work/out")$(head -c 200 "$work/err" | tr '\n' ' ')"
  echo "$seconds $rss" >"$work/last"
}

verdict=ok
summary=()
for tracks in $counts; do
  file="$work/tracks-$tracks.mkv"
  maps=""
  for _ in $(seq "$tracks"); do maps+=" -map 0:a"; done
  # shellcheck disable=SC2086
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=f=440:sample_rate=44100:d=1" $maps -c:a flac "$file"
  cat "$file" >/dev/null  # warm the page cache for every contender
  measure ffmpeg ffmpeg -nostdin -loglevel error -y -i "$file" -filter_complex "amix=inputs=$tracks" \
    -ac 1 -ar 16000 -f f32le "$work/ffmpeg.f32"
  read -r ff_s ff_kb <"$work/last"
  for path in loader duration wav m4a import; do
    rm -rf "$work/import" "$work/out.wav" "$work/out.m4a"
    case $path in
      wav) output="$work/out.wav" ;;
      m4a) output="$work/out.m4a" ;;
      *) output="$work/import" ;;
    esac
    measure "$path" "$ours" "$path" "$file" "$output"
    read -r s kb <"$work/last"
    ratios=$(awk -v s="$s" -v fs="$ff_s" -v k="$kb" -v fk="$ff_kb" \
      'BEGIN{printf "time %.2fx memory %.2fx", s / fs, k / fk; exit !(s <= 2 * fs && k <= 2 * fk)}') || verdict=FAILED
    summary+=("tracks=$tracks $path/ffmpeg: $ratios")
  done
done
printf '%s\n' "${summary[@]}"
echo "tracks_bench $verdict"
[ "$verdict" = ok ]
