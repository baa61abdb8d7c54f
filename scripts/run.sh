#!/usr/bin/env bash
# Sets up the machine, builds an optimised tree and starts Quorilo. Each step says
# what it does; setup.sh and build.sh keep their tools' output to themselves.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

echo "==> [1/3] Setting up: Debian packages and the whisper.cpp source"
bash "$root/scripts/setup.sh"
echo "==> [2/3] Building an optimised tree in $root/build"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DQUORILO_TESTS=OFF
echo "==> [3/3] Starting Quorilo (it lives in the system tray; without a tray its main window opens)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No graphical session here (neither DISPLAY nor WAYLAND_DISPLAY is set): start $root/build/app/quorilo from your desktop." >&2
  exit 1
fi
exec "$root/build/app/quorilo" "$@"
