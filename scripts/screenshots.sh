#!/usr/bin/env bash
# screenshots.sh OUTDIR: a PNG of each state of the program for a person to look
# at, from the scripted real run on a seeded library (tray idle, panel idle,
# recording with its elapsed time, saving, the main window with the new note, a
# detected call, a toast, the settings window), then every screenshots.d/*.sh,
# which the windows add for their own states. Checks that each PNG exists and
# is not blank (a single colour).
set -euo pipefail
out=$(realpath -m "${1:?usage: screenshots.sh OUTDIR}")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$out"

bash "$root/scripts/real-run.sh" "$out"
for part in "$root"/scripts/screenshots.d/*.sh; do
  [ -e "$part" ] || continue
  echo "screenshots: $(basename "$part")"
  bash "$part" "$out"
done

status=0
for state in tray-idle panel-idle call-detected main-window toast settings recording saving main-window-new-note; do
  [ -s "$out/$state.png" ] || { echo "screenshots: $state.png is missing" >&2; status=1; }
done
for png in "$out"/*.png; do
  spread=$(convert "$png" -format '%[fx:standard_deviation]' info:)
  if awk -v s="$spread" 'BEGIN { exit !(s < 0.001) }'; then
    echo "screenshots: $(basename "$png") is blank" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "screenshots: $(ls "$out"/*.png | wc -l) PNGs in $out"
exit "$status"
