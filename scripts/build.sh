#!/usr/bin/env bash
# build.sh <build dir> [cmake options...]: configures (once) and builds, showing the
# steps and the build's progress; the full output goes to build-logs/build-<dir>.log,
# whose end is shown when a step fails. QUORILO_JOBS overrides the job count.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/progress.sh"
dir="$1"; shift
jobs=${QUORILO_JOBS:-$(nproc)}
name=$(basename "$dir")
log="$(quorilo_log_dir)/build-$name.log"
: >"$log"

# Where ccache is installed, rebuilds of unchanged files come from its cache,
# also across clones (paths are hashed relative to the source root).
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

quorilo_step "build: configuring $name" "$log" cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@"

echo "build: compiling $name with $jobs jobs (log: $log)"
start=$SECONDS
set +e
cmake --build "$dir" -j "$jobs" 2>&1 | quorilo_build_progress "build" "$log"
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  quorilo_show_failure "build: compiling $name" "$log"
  exit "$status"
fi
echo "build: $name done ($((SECONDS - start)) s)"
