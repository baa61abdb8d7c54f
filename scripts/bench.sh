#!/usr/bin/env bash
# Builds an optimised, unsanitised tree and runs every benchmark script in bench/
# (or only those named: bench.sh load_audio diarizer ...). A benchmark that fails
# does not stop the others; the run then ends with a failure naming them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build-bench"
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DQUORILO_TESTS=OFF
export QUORILO_BENCH_BUILD="$build"
failed=()
for script in "$root"/bench/*.sh "$root"/bench/*/*.sh; do
  [ -e "$script" ] || continue
  name=$(basename "$script" .sh)
  if [ $# -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  echo "== $name"
  bash "$script" || { echo "== $name FAILED" >&2; failed+=("$name"); }
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
