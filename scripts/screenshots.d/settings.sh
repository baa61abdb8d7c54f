#!/usr/bin/env bash
# Screenshots of the settings window: each pane, a model download in progress, the
# chosen model, a failed download's toast and the login item switched on. The real
# run drives the window with xdotool on the desktop session and leaves
# settings-*.png in OUTDIR.
#
#   scripts/screenshots.d/settings.sh OUTDIR
# Uses the running desktop session (QUORILO_TEST_DISPLAY) when there is one, else
# starts its own. The build folder is $QUORILO_BUILD_DIR, else build, else build-test.
set -euo pipefail
out=$(realpath -m "${1:?usage: settings.sh OUTDIR}")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$out"

build=${QUORILO_BUILD_DIR:-}
if [ -z "$build" ]; then
  for candidate in "$root/build" "$root/build-test"; do
    [ -f "$candidate/CMakeCache.txt" ] && { build=$candidate; break; }
  done
fi
[ -n "$build" ] || { echo "settings.sh: no configured build folder" >&2; exit 1; }
cmake --build "$build" -j"${QUORILO_JOBS:-3}" --target tests_app >/dev/null

if [ -z "${QUORILO_TEST_DISPLAY:-}" ]; then
  source "$root/scripts/desktop-session.sh"
  trap quorilo_session_stop EXIT
  quorilo_start_session_bus && quorilo_start_desktop
fi

QUORILO_SCREENSHOT_DIR="$out" "$build/tests/tests_app" --gtest_filter='SettingsRealRun.*' --gtest_brief=1
ls "$out"/settings-*.png
