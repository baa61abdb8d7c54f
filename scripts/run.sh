#!/usr/bin/env bash
# Sets up the machine, builds an optimised tree and starts Quorilo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DQUORILO_TESTS=OFF
if [ -x "$root/build/app/quorilo" ]; then
  exec "$root/build/app/quorilo" "$@"
fi
echo "Built everything in $root/build (the application window is not part of this build yet)."
