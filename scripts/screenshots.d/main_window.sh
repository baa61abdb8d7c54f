#!/usr/bin/env bash
# Screenshots of the main window: the empty library, a list with queued, running,
# failed and done notes, a note playing with its segment marked, AI results, the
# live transcript card while recording and the drop highlight. The real run
# drives the window with xdotool on the desktop session and leaves main-*.png
# in OUTDIR.
#
#   scripts/screenshots.d/main_window.sh OUTDIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../real-run-screenshots.sh"
quorilo_real_run_screenshots 'MainWindowRealRun.*' 'main-*.png' "${1:?usage: main_window.sh OUTDIR}"
