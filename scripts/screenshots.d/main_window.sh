#!/usr/bin/env bash
# Screenshots of the main window: the empty library, a list with queued, running,
# failed and done notes, a note playing with its segment marked, AI results, the
# live transcript card while recording and the drop highlight. The real run
# drives the window with xdotool on the desktop session and leaves main-*.png
# in OUTDIR.
#
#   scripts/screenshots.d/main_window.sh OUTDIR
# Uses the running desktop session (QUORILO_TEST_DISPLAY) when there is one, else
# starts its own. The build folder is $QUORILO_BUILD_DIR, else build, else build-test.
set -euo pipefail
out=$(realpath -m "${1:?usage: main_window.sh OUTDIR}")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$out"

build=${QUORILO_BUILD_DIR:-}
if [ -z "$build" ]; then
  for candidate in "$root/build" "$root/build-test"; do
    [ -f "$candidate/CMakeCache.txt" ] && { build=$candidate; break; }
  done
fi
[ -n "$build" ] || { echo "main_window.sh: no configured build folder" >&2; exit 1; }
cmake --build "$build" -j"${QUORILO_JOBS:-3}" --target tests_app >/dev/null

if [ -z "${QUORILO_TEST_DISPLAY:-}" ]; then
  source "$root/scripts/desktop-session.sh"
  trap quorilo_session_stop EXIT
  quorilo_start_session_bus && quorilo_start_desktop
fi

QUORILO_SCREENSHOT_DIR="$out" "$build/tests/tests_app" --gtest_filter='MainWindowRealRun.*' --gtest_brief=1
ls "$out"/main-*.png
