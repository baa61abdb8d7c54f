#!/usr/bin/env bash
# Hostile input: a few hundred mutated media files through the audio loader, the
# importer's duration and the WAV export, and a few hundred mutated library files
# through the library's load, each in its own process with a time limit. Prints
# the counts of clean reads, clean errors, crashes, hangs and files lost or
# overwritten; all but the first two must be 0 (the script fails otherwise).
# Not part of CI. For the sanitised run, point QUORILO_FUZZ_BUILD at a tree
# configured with -DQUORILO_SANITIZE=ON (e.g. build-test).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QUORILO_FUZZ_BUILD:-${QUORILO_BENCH_BUILD:-$root/build-bench}}"
media="${QUORILO_FUZZ_MEDIA:-300}"
stores="${QUORILO_FUZZ_STORES:-300}"
limit="${QUORILO_FUZZ_LIMIT:-30}"
seed="${QUORILO_FUZZ_SEED:-20}"
cmake --build "$build" --target fuzz_inputs -j3 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"

mkdir -p "$work/seeds"
make() { ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=330:duration=$1" "${@:3}" "$work/seeds/$2"; }
make 2 a.wav
make 2 b.mp3 -c:a libmp3lame -b:a 32k
make 2 c.m4a -c:a aac
make 2 d.flac
make 2 e.ogg -c:a libopus
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=5:duration=2 -f lavfi -i sine=duration=2 \
  -c:v mpeg4 -c:a aac -shortest "$work/seeds/f.mp4"

cat >"$work/library.json" <<'JSON'
{"notes":[{"id":1,"title":"Caf\u00e9 plan","createdAt":"2024-05-01T09:30:00Z","durationMs":65000,"pinned":true,
"protected":false,"status":"done","progress":1,"memo":"memo","bookmarks":[1,2],"preview":"hello","tags":["team"],
"audioBytes":1234,"audioFile":"imp_1.m4a","folderId":7,"language":"de","rtf":0.25},
{"id":2,"title":"second","createdAt":"2024-05-02T09:30:00Z","durationMs":1,"pinned":false,"protected":true,
"status":"queued","progress":0,"memo":"","bookmarks":[],"preview":"","tags":[],"audioBytes":0}],
"folders":[{"id":7,"name":"Work","color":4294967295,"createdAt":"2024-01-02T03:04:05Z","icon":"star"}]}
JSON

mkdir -p "$work/media" "$work/store"
started=$(date +%s)
"$build/bench/fuzz_inputs" media "$work/seeds" "$work/media" "$media" "$limit" "$seed" 2>"$work/media.log" || status=1
"$build/bench/fuzz_inputs" store "$work/library.json" "$work/store" "$stores" "$limit" "$seed" 2>"$work/store.log" || status=1
echo "fuzz: $(( $(date +%s) - started )) s in all (time limit ${limit} s a file, build $build)"
if [ "${status:-0}" != 0 ]; then
  grep -E '^(crash|hang|lost)' "$work/media.log" "$work/store.log" >&2 || true
  exit 1
fi
