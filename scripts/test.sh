#!/usr/bin/env bash
# Sets up the machine, builds the sanitised test tree and runs every test with the
# services the tests need (PulseAudio, a session bus, a desktop on Xvfb), stopped
# again by pid. A service that does not start fails the run naming it; with the
# services up, a test that skips fails. Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
echo "== setup"
bash "$root/scripts/setup.sh"
echo "== build"
build="$root/build-test"
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORILO_SANITIZE=ON -DQUORILO_WERROR=ON

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:suppressions=$root/tests/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"

# The program itself on desktops of its own, driven by input events: pictures of
# each state, quits while the last saves are written, random real input. The three
# run side by side (each on its own Xvfb, session bus and sound server; they share
# nothing) and each one's output is shown whole when it ends. They start before the
# test services, so that they inherit none of their sockets or settings, and end
# before the tests, so that ctest's summary closes the output.
source "$root/scripts/test-services.sh"
lanes=()       # pids of the real runs still going
lane_out=$(mktemp -d --tmpdir quorilo-test-lanes.XXXXXX)
services_up=0
finish() {
  local pid
  for pid in "${lanes[@]}"; do [ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null; done
  for pid in "${lanes[@]}"; do [ -z "$pid" ] || wait "$pid" 2>/dev/null; done
  rm -rf "$lane_out"
  [ "$services_up" -eq 0 ] || stop_test_services
}
quorilo_on_exit finish

# lane NAME COMMAND...: COMMAND in the background, its output kept for NAME. In a
# session of its own: a Ctrl+C to this script's group would reach the services it
# started (Xvfb, PulseAudio) but not the script itself (a background command of a
# script ignores SIGINT), which would go on without them; finish's SIGTERM ends it.
lane() {
  local name=$1
  shift
  setsid "$@" >"$lane_out/$name" 2>&1 &
  lanes+=($!)
}
real_runs=0
if [ $# -eq 0 ]; then
  echo "== real runs: screenshots, quit runs and the exerciser, side by side"
  lane screenshots env QUORILO_BUILD_DIR="$build" bash "$root/scripts/screenshots.sh" "$build/screenshots"
  # Quitting while the last saves are written, over 10,000 notes: once each of
  # a slow disk, SIGTERM while recording, Quit during an AI request, Quit during
  # a long audio export and SIGTERM during the launch's recovery of a long
  # recording (the full set, and many runs: scripts/quit-run.sh RUNS).
  lane "quit runs" env QUORILO_BUILD_DIR="$build" bash "$root/scripts/quit-run.sh" 1 slow-disk record-sigterm \
    ai-quit export-quit recovery-quit
  # Random real input over the whole program, one seed (more: scripts/ui-exerciser.sh SEED ACTIONS).
  lane exerciser env QUORILO_BUILD_DIR="$build" QUORILO_EXERCISER_MINUTES=3 bash "$root/scripts/ui-exerciser.sh" 1 100
  i=0
  for name in screenshots "quit runs" exerciser; do
    lane_status=0
    wait "${lanes[$i]}" || lane_status=$?
    lanes[i]=""  # ended and waited for: its pid may be another's now
    echo "== $name"
    cat "$lane_out/$name"
    [ "$lane_status" -eq 0 ] || { echo "test: $name failed (status $lane_status)" >&2; real_runs=1; }
    i=$((i + 1))
  done
  lanes=()
fi

echo "== services"
services_up=1
if ! start_test_services; then
  echo "test: the test services did not start (see above); no test ran" >&2
  exit 1
fi
echo "services: PulseAudio at $QUORILO_TEST_PULSE_SERVER, session bus, desktop on display $QUORILO_TEST_DISPLAY"

echo "== tests"
status=0
ctest --test-dir "$build" --output-on-failure -j "${QUORILO_JOBS:-$(nproc)}" "$@" || status=$?
[ "$real_runs" -eq 0 ] || status=1
exit "$status"
