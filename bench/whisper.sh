#!/usr/bin/env bash
# Times WhisperEngine against whisper.cpp's own command-line tool on a 60 s speech
# fixture, with random-weight models of the real tiny and base shapes, the same
# thread count and the same decoding options, and prints the ratio (ours / the
# tool; the adapter may add at most 5 %). Whole processes are timed (load, audio,
# transcription): the median over alternating pairs of runs beside the best case.
# Our side is the project's
# bench_transcribe with the "whispercml" engine (STTPipeline and WhisperEngine).
# Two of the engine's fixed options have no switch in the tool: it leaves the
# first timestamp unbounded and blanks unsuppressed, where the tool bounds it to
# 1 s and suppresses them. With random weights that moves a few segment times,
# not the text; the check line below says how many segments differ.
# whisper.cpp's worker threads wait by spinning, so on a busy machine a single
# run can take many times longer; the median shows how often that happens.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
runs="${QUORILO_BENCH_RUNS:-5}"
threads=$(( $(nproc) < 4 ? $(nproc) : 4 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
BENCH_SERIES_DIR="$work/series"
source "$root/bench/pairs.bash"
cmake --build "$build" --target whisper-cli whisper_bench bench_transcribe >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
cli="$build/bin/whisper-cli"
helper="$build/bench/whisper_bench"
ours="$build/bench/bench_transcribe"

# One minute of speech: flite sentences, joined and padded to 60 s, 16 kHz mono.
text="Good morning everyone. Today we will talk about the plan for the next quarter. The quick brown fox jumps over the lazy dog. Please write down your questions and we will answer them at the end of the meeting."
flite -voice slt -t "$text" -o "$work/a.wav"
flite -voice rms -t "$text" -o "$work/b.wav"
sox "$work/a.wav" "$work/b.wav" "$work/a.wav" "$work/b.wav" "$work/a.wav" "$work/b.wav" -r 16000 -c 1 -b 16 "$work/long.wav"
sox -V1 "$work/long.wav" "$work/speech-60s.wav" pad 0 60 trim 0 60
audio="$work/speech-60s.wav"

for shape in tiny base; do
  model="$work/ggml-random-$shape.bin"
  "$helper" model "$model" "$shape"
  # bench_transcribe's "whispercml" runs the tiny variant of the store under $XDG_DATA_HOME.
  data="$work/data-$shape"
  "$helper" install "$model" "$data/BrisvaneSTT/Models" "$(sha256sum "$model" | cut -d' ' -f1)"
  cli_run() {
    "$cli" -m "$model" -f "$audio" -t "$threads" -l en -bs 1 -bo 5 -tp 0.0 -tpi 0.2 -et 2.4 -lpt -1.0 -nth 0.6 \
      -ojf -of "$work/cli-$shape" -np >/dev/null 2>"$work/cli.err"
  }
  ours_run() { XDG_DATA_HOME="$data" "$ours" whispercml "$audio" --language en >"$work/ours-$shape.json" 2>/dev/null; }
  for i in $(seq "$runs"); do
    for who in $(bench_order "$i" ours cli); do bench_time "$who-$shape" "${who}_run"; done
  done
  # Same work: the same segments (text and times) out of both.
  same=$(python3 - "$work/cli-$shape.json" "$work/ours-$shape.json" <<'PY'
import json, sys
cli = [(s["text"].strip(), s["offsets"]["from"] / 1000, s["offsets"]["to"] / 1000)
       for s in json.load(open(sys.argv[1], errors="replace"))["transcription"]]
cli = [c for c in cli if c[0]]
ours = [(s["text"], s["start"], s["end"]) for s in json.load(open(sys.argv[2]))["segments"]]
if len(cli) != len(ours):
    print(f"segments differ ({len(ours)} ours, {len(cli)} tool)")
else:
    texts = sum(a[0] != b[0] for a, b in zip(ours, cli))
    times = sum(abs(a[1] - b[1]) > 0.011 or abs(a[2] - b[2]) > 0.011 for a, b in zip(ours, cli))
    print(f"{len(ours)} segments, {texts} with other text, {times} with other times")
PY
)
  echo "whisper $shape: engine $(bench_summary "ours-$shape"), whisper-cli $(bench_summary "cli-$shape"), $threads threads, $same"
  bench_ratio "whisper $shape ratio (engine/whisper-cli)" "ours-$shape" "cli-$shape" "(the adapter may add at most 5 %)"
done
