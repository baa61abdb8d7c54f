#!/usr/bin/env bash
# Hostile input: mutated media files through every path that reads media (the
# audio loader and the diarizer, the import with its duration, the WAV export
# and the M4A extraction), each path's sample count checked against the ffmpeg
# command line; and mutated library files through the library's load. Each path
# runs in its own process with a time limit. Prints the counts of clean reads,
# clean errors, crashes, hangs and files lost or overwritten, and for each path
# the share of the files ffmpeg decodes where it counts within 1 % of ffmpeg
# (for a file of several audio tracks: of ffmpeg's mix of them all, as long as
# its longest track). Crashes, hangs, losses (an input changed, a file left
# behind) and disagreements over 1 % that no listed rule of refusal explains
# must be 0: the script fails otherwise, naming the files. Not part of
# CI. For the sanitised run, point QUORILO_FUZZ_BUILD at a tree configured with
# -DQUORILO_SANITIZE=ON (e.g. build-test).
#   fuzz.sh                       the mutant run
#   fuzz.sh files [FILE...]       the given files, unmutated, one line each (without
#                                 files: the odd files odd_files.sh writes)
#   QUORILO_FUZZ_MEDIA / _STORES  how many mutants of each kind (300 each)
#   QUORILO_FUZZ_JOBS             media runs side by side, each with its own seed (1)
#   QUORILO_FUZZ_KEEP             a folder that keeps the logs and the files that
#                                 crashed, hung or disagreed with ffmpeg
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QUORILO_FUZZ_BUILD:-${QUORILO_BENCH_BUILD:-$root/build-bench}}"
media="${QUORILO_FUZZ_MEDIA:-300}"
stores="${QUORILO_FUZZ_STORES:-300}"
limit="${QUORILO_FUZZ_LIMIT:-30}"
seed="${QUORILO_FUZZ_SEED:-20}"
jobs="${QUORILO_FUZZ_JOBS:-1}"
cmake --build "$build" --target fuzz_inputs -j3 >/dev/null
if [ -n "${QUORILO_FUZZ_KEEP:-}" ]; then
  work="$QUORILO_FUZZ_KEEP"
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
# A sanitizer's report ends the child with a signal, so that it counts as a crash.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:abort_on_error=1}"

if [ "${1:-}" = files ]; then
  shift
  files=("$@")
  if [ ${#files[@]} = 0 ]; then
    bash "$root/bench/fuzz/odd_files.sh" "$work/odd"
    files=("$work"/odd/*)
  fi
  mkdir -p "$work/files"
  status=0
  "$build/bench/fuzz_inputs" files "$work/files" "$limit" "${files[@]}" 2>"$work/files.log" || status=1
  if [ "$status" != 0 ]; then
    grep -E '^failed:' "$work/files.log" >&2 || true
    echo "fuzz: a path crashed, hung, lost something or disagreed with ffmpeg; what each path said is in" \
      "files.log of QUORILO_FUZZ_KEEP" >&2
  fi
  exit "$status"
fi

mkdir -p "$work/seeds"
make() { ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=330:duration=$1" "${@:3}" "$work/seeds/$2"; }
make 2 a.wav
make 2 b.mp3 -c:a libmp3lame -b:a 32k
make 2 c.m4a -c:a aac
make 2 d.flac
make 2 e.ogg -c:a libopus
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=5:duration=2 -f lavfi -i sine=duration=2 \
  -c:v mpeg4 -c:a aac -shortest "$work/seeds/f.mp4"
# Two alternating "voices" with pauses, as 32-bit float (flipped bytes become
# NaN, infinities and huge values) for the diarizer to cluster.
voices='0.5*sin(2*PI*(140+90*gt(mod(t\,3)\,1.5))*t)*sin(2*PI*(3+gt(mod(t\,3)\,1.5))*t)*lt(mod(t\,1.5)\,1.2)'
ffmpeg -nostdin -loglevel error -y -f lavfi -i "aevalsrc=${voices}:s=16000:d=6" -c:a pcm_f32le "$work/seeds/g.wav"
# A stream whose rate and channel count change halfway, and two tracks of different lengths.
make 1 h1.mp3 -ar 44100 -ac 1 -c:a libmp3lame
make 1 h2.mp3 -ar 22050 -ac 2 -c:a libmp3lame
cat "$work/seeds/h1.mp3" "$work/seeds/h2.mp3" >"$work/seeds/h.mp3"
rm "$work/seeds/h1.mp3" "$work/seeds/h2.mp3"
ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 -f lavfi -i sine=frequency=900:duration=2 \
  -map 0:a -map 1:a -c:a flac "$work/seeds/i.mkv"

cat >"$work/library.json" <<'JSON'
{"notes":[{"id":1,"title":"Caf\u00e9 plan","createdAt":"2024-05-01T09:30:00Z","durationMs":65000,"pinned":true,
"protected":false,"status":"done","progress":1,"memo":"memo","bookmarks":[1,2],"preview":"hello","tags":["team"],
"audioBytes":1234,"audioFile":"imp_1.m4a","folderId":7,"language":"de","rtf":0.25},
{"id":2,"title":"second","createdAt":"2024-05-02T09:30:00Z","durationMs":1,"pinned":false,"protected":true,
"status":"queued","progress":0,"memo":"","bookmarks":[],"preview":"","tags":[],"audioBytes":0}],
"folders":[{"id":7,"name":"Work","color":4294967295,"createdAt":"2024-01-02T03:04:05Z","icon":"star"}]}
JSON

mkdir -p "$work/store"
started=$(date +%s)
status=0
pids=()
for ((j = 0; j < jobs; j++)); do
  share=$(( media / jobs + (j < media % jobs ? 1 : 0) ))
  mkdir -p "$work/media$j"
  "$build/bench/fuzz_inputs" media "$work/seeds" "$work/media$j" "$share" "$limit" "$((seed + j))" \
    >"$work/media$j.out" 2>"$work/media$j.log" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
if [ "$stores" -gt 0 ]; then
  "$build/bench/fuzz_inputs" store "$work/library.json" "$work/store" "$stores" "$limit" "$seed" 2>"$work/store.log" ||
    status=1
fi
# One line for the media runs together, then each path's agreement with ffmpeg.
cat "$work"/media*.out | awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); sum[kv[1]] += kv[2]; order[i] = kv[1] } }
  END {
    printf "media"; for (i = 2; i in order; i++) printf " %s=%d", order[i], sum[order[i]]; printf "\n"
    d = sum["ffmpeg_decodes"]
    printf "%-8s %s\n", "path", "within 1 % of ffmpeg, of the " d " files ffmpeg decodes"
    n = split("load dur wav m4a import all", paths, " ")
    for (p = 1; p <= n; p++) {
      a = sum[paths[p] "_agree"]
      printf "%-8s %d (%.1f %%)\n", paths[p], a, d ? 100 * a / d : 0
    }
    printf "refused by a listed rule: %d; disagreements: %d\n", sum["refusals"], sum["disagreements"]
  }'
echo "fuzz: $(( $(date +%s) - started )) s in all (time limit ${limit} s a file, build $build)"
if [ "$status" != 0 ]; then
  grep -hE '^(crash|hang|lost|disagree)' "$work"/media*.log "$work/store.log" >&2 || true
  exit 1
fi
