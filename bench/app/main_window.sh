#!/usr/bin/env bash
# Main window over libraries of 1,000, 10,000 and 100,000 notes (offscreen).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
sizes="${QUORILO_BENCH_WINDOW_SIZES:-1000 10000 100000}"
QT_QPA_PLATFORM=offscreen "$build/bench/bench_main_window" $sizes
