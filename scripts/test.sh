#!/usr/bin/env bash
# Sets up the machine, builds the sanitised test tree and runs every test with the
# services the tests need (PulseAudio, a session bus, Xvfb), stopped again by pid.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build-test"
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORILO_SANITIZE=ON -DQUORILO_WERROR=ON

source "$root/scripts/test-services.sh"
trap stop_test_services EXIT
start_test_services

# No strict_string_checks: under it the strndup interceptor reads a whole string
# past the length asked for, which libxkbcommon (every X connection of the real
# runs) legitimately hands it unterminated.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
