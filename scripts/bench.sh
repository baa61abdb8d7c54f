#!/usr/bin/env bash
# Builds an optimised, unsanitised tree and runs every benchmark script in bench/
# (or only those named: bench.sh load_audio diarizer ...).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build-bench"
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DQUORILO_TESTS=OFF
export QUORILO_BENCH_BUILD="$build"
for script in "$root"/bench/*.sh "$root"/bench/*/*.sh; do
  [ -e "$script" ] || continue
  name=$(basename "$script" .sh)
  if [ $# -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  echo "== $name"
  bash "$script"
done
