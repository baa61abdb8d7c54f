# Runs one window's real-run tests (tests_app, filter $1) on the desktop session
# and leaves their screenshots ($2, a file pattern) in OUTDIR ($3). Sourced by
# the files of scripts/screenshots.d/. Uses the running desktop session
# (QUORILO_TEST_DISPLAY) when there is one, else starts its own. The build
# folder is $QUORILO_BUILD_DIR, else build, else build-test.
quorilo_real_run_screenshots() {
  local filter=$1 pattern=$2 out
  out=$(realpath -m "$3")
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  mkdir -p "$out"
  source "$root/scripts/build-dir.sh"
  local build
  build=$(quorilo_build_dir "$root" CMakeCache.txt) || { echo "real-run: no configured build folder" >&2; return 1; }
  cmake --build "$build" -j"${QUORILO_JOBS:-3}" --target tests_app >/dev/null
  if [ -z "${QUORILO_TEST_DISPLAY:-}" ]; then
    source "$root/scripts/desktop-session.sh"
    # Of its own: a caller's session (one lending its sound server) is the caller's to stop.
    quorilo_session_new
    quorilo_on_exit quorilo_session_stop
    quorilo_start_session_bus && quorilo_start_desktop
  fi
  QUORILO_SCREENSHOT_DIR="$out" "$build/tests/tests_app" --gtest_filter="$filter" --gtest_brief=1
  ls "$out"/$pattern
}
