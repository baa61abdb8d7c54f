#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12, then
# runs the extra set-up steps in scripts/setup.d/ (third-party sources). Idempotent.
# Shows one line per step; apt's and the steps' output go to build-logs/setup.log.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/progress.sh"
log="$(quorilo_log_dir)/setup.log"
: >"$log"

packages=$(cat "$here"/packages/*.txt | sed 's/#.*//' | xargs)
missing=()
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  quorilo_step "setup: updating the package lists" "$log" apt-get update -q
  quorilo_step "setup: installing ${#missing[@]} packages (${missing[*]:0:6}${missing[6]:+ ...})" "$log" \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup: all $(wc -w <<<"$packages") packages are installed"
fi

for step in "$here"/setup.d/*.sh; do
  [ -e "$step" ] || continue
  quorilo_step "setup: $(basename "$step" .sh)" "$log" bash "$step"
done
