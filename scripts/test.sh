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

# The program itself on a desktop of its own, driven by input events, with a
# picture of each state. Before the test services start, so that it shares none
# of their sockets or settings; and first, so that ctest's summary closes the output.
screenshots=0
quitruns=0
exerciser=0
if [ $# -eq 0 ]; then
  echo "== real run and screenshots"
  QUORILO_BUILD_DIR="$build" bash "$root/scripts/screenshots.sh" "$build/screenshots" || screenshots=$?
  # Quitting while the last saves are written, over 10,000 notes: once each of
  # a slow disk, SIGTERM while recording, Quit during an AI request, Quit during
  # a long audio export and SIGTERM during the launch's recovery of a long
  # recording (the full set, and many runs: scripts/quit-run.sh RUNS).
  echo "== quit runs"
  QUORILO_BUILD_DIR="$build" bash "$root/scripts/quit-run.sh" 1 slow-disk record-sigterm ai-quit export-quit recovery-quit ||
    quitruns=$?
  # Random real input over the whole program, one seed (more: scripts/ui-exerciser.sh SEED ACTIONS).
  echo "== exerciser"
  QUORILO_BUILD_DIR="$build" QUORILO_EXERCISER_MINUTES=3 bash "$root/scripts/ui-exerciser.sh" 1 100 || exerciser=$?
fi

echo "== services"
source "$root/scripts/test-services.sh"
quorilo_on_exit stop_test_services
if ! start_test_services; then
  echo "test: the test services did not start (see above); no test ran" >&2
  exit 1
fi
echo "services: PulseAudio at $QUORILO_TEST_PULSE_SERVER, session bus, desktop on display $QUORILO_TEST_DISPLAY"

echo "== tests"
status=0
ctest --test-dir "$build" --output-on-failure -j "${QUORILO_JOBS:-$(nproc)}" "$@" || status=$?
[ "$screenshots" -eq 0 ] || status=1
[ "$quitruns" -eq 0 ] || status=1
[ "$exerciser" -eq 0 ] || status=1
exit "$status"
