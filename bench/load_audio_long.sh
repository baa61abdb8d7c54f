#!/usr/bin/env bash
# The audio loader's peak memory on a long file: 10 hours of 48 kHz stereo
# 16-bit WAV (RF64, 6.9 GB, sparse: silence costs no disk) loaded at 16 kHz
# through bench_load_audio, whose resident memory at its highest is set beside
# the samples' own bytes measured in the same run (ratio 1: nothing but the
# samples). About five minutes on one core of an optimised build.
#   QUORILO_LONG_HOURS   how many hours (10)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
hours="${QUORILO_LONG_HOURS:-10}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target bench_load_audio -j3 >/dev/null
python3 - "$work/long.wav" "$hours" <<'PY'
import struct, sys
path, hours = sys.argv[1], float(sys.argv[2])
rate, channels = 48000, 2
data = int(hours * 3600 * rate) * channels * 2
header = b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE"
header += b"ds64" + struct.pack("<IQQQI", 28, 72 + data, data, data // (channels * 2), 0)
header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16)
header += b"data" + struct.pack("<I", 0xFFFFFFFF)
with open(path, "wb") as f:
    f.write(header)
    f.truncate(len(header) + data)
PY
echo "load_audio_long: ${hours} h of 48 kHz stereo, $(stat -c %s "$work/long.wav") bytes"
line=$("$build/bench/bench_load_audio" "$work/long.wav")
echo "load_audio_long: $line"
echo "load_audio_long: peak memory / the samples' bytes = ${line##*peak_ratio=}"
