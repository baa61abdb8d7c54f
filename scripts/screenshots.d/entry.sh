#!/usr/bin/env bash
# Screenshots of the program's windows together: the main window and the settings
# window open side by side (the record keys work in both), the settings opened from
# the main window's toolbar when there is no tray host, the panel's recent row
# before and after its note changes while the panel is open, a note waiting for a
# speech model, and the idle tray icon on the test desktop's light panel (also
# enlarged). Leaves entry-*.png in OUTDIR.
#
#   scripts/screenshots.d/entry.sh OUTDIR
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
out=$(realpath -m "${1:?usage: entry.sh OUTDIR}")
# In a subshell: the desktop it may start sets its own exit trap.
(
  source "$here/../real-run-screenshots.sh"
  quorilo_real_run_screenshots 'EntryRealRun.*' 'entry-*.png' "$out"
)
# The panel's corner, enlarged: the icon is small on the whole screen.
convert "$out/entry-tray-idle.png" -gravity NorthEast -crop 160x28+0+0 +repage -scale 400% "$out/entry-tray-idle-zoom.png"
