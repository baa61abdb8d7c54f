#!/usr/bin/env bash
# Screenshots of the main window: the empty library, a list with queued, running,
# failed and done notes, a note playing with its segment marked, AI results, the
# live transcript card (without a model, after several passes with its newest
# line in view, and with what it heard while recording), the drop highlight; a
# cut MP3 note played to its end (the player shows the note's length); then a
# spoken file imported through the open dialog, transcribed, playing, and
# exported through the save dialog. The real runs
# drive the window with xdotool on the desktop session and leave main-*.png in
# OUTDIR. Playback needs a sound server: without the test services' one, a
# private PulseAudio runs for the time of the script.
#
#   scripts/screenshots.d/main_window.sh OUTDIR
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
if [ -z "${QUORILO_TEST_PULSE_SERVER:-}" ]; then
  source "$here/../desktop-session.sh"
  quorilo_on_exit quorilo_session_stop
  quorilo_start_pulse || exit 1
fi
# In a subshell: the desktop it may start sets its own exit trap.
(
  source "$here/../real-run-screenshots.sh"
  quorilo_real_run_screenshots 'MainWindowRealRun.*' 'main-*.png' "${1:?usage: main_window.sh OUTDIR}"
)
