#!/usr/bin/env bash
# Screenshot of an import under way: the program in window mode imports a
# 20-minute video through its main window's import button and open dialog
# (the import benchmark's run, shorter); import-under-way.png shows the file in
# the note list above the notes while its audio is re-encoded.
#
#   scripts/screenshots.d/import.sh OUTDIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=$(realpath -m "${1:?usage: import.sh OUTDIR}")
mkdir -p "$out"
source "$root/scripts/build-dir.sh"
build=$(quorilo_build_dir "$root" CMakeCache.txt) || { echo "import screenshot: no configured build folder" >&2; exit 1; }
# In a subshell: the desktop session it starts sets its own exit trap.
(QUORILO_BENCH_BUILD="$build" QUORILO_IMPORT_MINUTES=20 QUORILO_IMPORT_SHOT="$out/import-under-way.png" \
  bash "$root/bench/app/import_stall.sh")
ls "$out/import-under-way.png"
