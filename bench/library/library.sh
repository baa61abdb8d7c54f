#!/usr/bin/env bash
# Library store at 1,000, 10,000 and 100,000 notes (each with a transcript file):
# load, save, search (transcripts read from disk, then cached) and both list
# orders. The load is also given as a ratio to a bare JSON parse of the same
# file, measured in the same run; the growth from size to size is what to read.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
sizes="${QUORILO_BENCH_LIBRARY_SIZES:-1000 10000 100000}"
"$build/bench/bench_library" $sizes
