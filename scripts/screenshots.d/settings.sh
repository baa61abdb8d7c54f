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
source "$(dirname "${BASH_SOURCE[0]}")/../real-run-screenshots.sh"
quorilo_real_run_screenshots 'SettingsRealRun.*' 'settings-*.png' "${1:?usage: settings.sh OUTDIR}"
