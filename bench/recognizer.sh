#!/usr/bin/env bash
# Real-time factor of the on-device recogniser (PocketSphinx, engine "apple.speech")
# on 60 s of flite speech made here: processing time over audio duration, as the
# pipeline measures it (below 1 means faster than real time); the model load is
# printed apart. For scale, the same file is decoded in the same run by
# pocketsphinx_continuous (Debian's pocketsphinx package) with the same model,
# which like the engine ends an utterance wherever the speech pauses (the engine
# also cuts at its 55 s chunks). Whole processes are compared (model load, audio,
# decoding): the median over alternating pairs of runs beside the best case.
# Then both word error rates on real recorded speech (tests/stt/real_speech.tsv).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
runs="${QUORILO_BENCH_RUNS:-5}"
model="${QUORILO_POCKETSPHINX_MODEL:-/usr/share/pocketsphinx/model/en-us}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
BENCH_SERIES_DIR="$work/series"
source "$root/bench/pairs.bash"

# Sentences in two voices until a minute is filled, then cut to exactly 60 s.
sentences=(
  "Please call me back when the meeting is over."
  "The weather is nice today and the children are playing outside."
  "Turn off the lights before you leave the office."
  "We will review the budget on Monday morning."
)
parts=()
i=0
for round in 1 2 3 4; do
  for voice in slt rms; do
    for s in "${sentences[@]}"; do
      flite -voice "$voice" -t "$s" -o "$work/p$i.raw.wav"
      sox -q "$work/p$i.raw.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/p$i.wav" pad 0 0.4
      parts+=("$work/p$i.wav")
      i=$((i + 1))
    done
  done
done
sox -q "${parts[@]}" "$work/all.wav"
sox -q "$work/all.wav" "$work/speech-60s.wav" trim 0 60
duration=$(soxi -D "$work/speech-60s.wav")

ref=""
if command -v pocketsphinx_continuous >/dev/null; then
  ref=pocketsphinx_continuous
else
  echo "recognizer: pocketsphinx_continuous not installed (Debian package pocketsphinx), no reference"
fi

ours_run() {
  "$build/bench/bench_transcribe" apple.speech "$work/speech-60s.wav" --language en >"$work/out.json" 2>"$work/metrics"
  bench_record rtf "$(grep -o 'rtf=[0-9.]*' "$work/metrics" | cut -d= -f2)"
  bench_record load "$(grep -o 'loadTime=[0-9.]*' "$work/metrics" | cut -d= -f2)"
}
ref_run() {
  "$ref" -infile "$work/speech-60s.wav" -hmm "$model/en-us" -lm "$model/en-us.lm.bin" \
    -dict "$model/cmudict-en-us.dict" -samprate 16000 -logfn /dev/null >"$work/ref.txt"
}
for i in $(seq "$runs"); do
  if [ -n "$ref" ]; then
    for who in $(bench_order "$i" ours ref); do bench_time "$who" "${who}_run"; done
  else
    bench_time ours ours_run
  fi
done
echo "recognizer: $(printf %.1f "$duration") s of speech, model load median $(printf %.3f "$(bench_median load)") s"
awk -v r="$(bench_median rtf)" -v b="$(bench_best rtf)" 'BEGIN{printf "recognizer real-time factor (processing/audio): median %.3f (%.1fx faster than real time), best %.3f\n", r, (r > 0) ? 1 / r : 0, b}'
if [ -n "$ref" ]; then
  # How closely the two decodings agree: the word edit distance between them.
  agree=$(python3 - "$work/out.json" "$work/ref.txt" <<'PY'
import json, re, sys
ours = re.findall(r"[a-z']+", " ".join(s["text"] for s in json.load(open(sys.argv[1]))["segments"]).lower())
ref = re.findall(r"[a-z']+", open(sys.argv[2]).read().lower())
row = list(range(len(ref) + 1))
for i, a in enumerate(ours, 1):
    prev, row[0] = row[:], i
    for j, b in enumerate(ref, 1):
        row[j] = min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (a != b))
print(f"{len(ours)} words ours, {len(ref)} words pocketsphinx_continuous, "
      f"{row[-1]} word edits apart ({100 * row[-1] / max(len(ref), 1):.1f} %)")
PY
)
  echo "recognizer: engine process $(bench_summary ours), pocketsphinx_continuous $(bench_summary ref), $agree"

  # Word errors on real recorded speech (the recordings the recogniser's test
  # uses), each file decoded by both with the same model.
  n=0
  while IFS=$'\t' read -r file spoken; do
    case "$file" in ''|'#'*) continue ;; esac
    [ -f "$file" ] || { echo "recognizer: $file missing (scripts/packages/stt.txt installs it)"; continue; }
    n=$((n + 1))
    sox -q "$file" -r 16000 -c 1 -b 16 -e signed-integer "$work/real$n.wav"
    "$build/bench/bench_transcribe" apple.speech "$work/real$n.wav" --language en 2>/dev/null >"$work/real$n.json"
    "$ref" -infile "$work/real$n.wav" -hmm "$model/en-us" -lm "$model/en-us.lm.bin" \
      -dict "$model/cmudict-en-us.dict" -samprate 16000 -logfn /dev/null >"$work/real$n.ref"
    printf '%s\n' "$spoken" >"$work/real$n.spoken"
  done <"$root/tests/stt/real_speech.tsv"
  python3 - "$work" "$n" <<'PY'
import json, re, sys
work, n = sys.argv[1], int(sys.argv[2])
def words(text): return re.findall(r"[a-z0-9']+", text.lower())
def errors(ref, hyp):
    row = list(range(len(hyp) + 1))
    for i, a in enumerate(ref, 1):
        prev, row[0] = row[:], i
        for j, b in enumerate(hyp, 1):
            row[j] = min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (a != b))
    return row[-1]
total = ours = theirs = 0
for i in range(1, n + 1):
    spoken = words(open(f"{work}/real{i}.spoken").read())
    ours_text = " ".join(s["text"] for s in json.load(open(f"{work}/real{i}.json"))["segments"])
    total += len(spoken)
    ours += errors(spoken, words(ours_text))
    theirs += errors(spoken, words(open(f"{work}/real{i}.ref").read()))
print(f"recognizer word error rate on {n} real recordings ({total} words): "
      f"engine {100 * ours / max(total, 1):.1f} % ({ours} wrong), "
      f"pocketsphinx_continuous {100 * theirs / max(total, 1):.1f} % ({theirs} wrong)")
PY
  bench_ratio "recognizer ratio (engine/pocketsphinx_continuous)" ours ref
fi
