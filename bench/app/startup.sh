#!/usr/bin/env bash
# Start-up: the time from starting Quorilo with a 10,000-note library to its main
# window shown on the X server (no tray host, so the window opens at launch),
# against an empty Qt Widgets window program built in the same tree. Runs
# alternate; medians and best cases are printed with their ratio.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${QUORILO_BENCH_BUILD:-$root/build-bench}
runs=${QUORILO_BENCH_RUNS:-7}
cmake --build "$build" --target quorilo bench_empty_window >/dev/null

source "$root/scripts/desktop-session.sh"
work=$(mktemp -d --tmpdir quorilo-bench-startup.XXXXXX)
measured=""
# The program measured is this shell's own child, ended by its pid (given a minute
# to quit) before the folder goes: on Ctrl+C or timeout's SIGTERM it may still be
# quitting, and a program that quits writes its library into the folder.
end_measured() {
  [ -z "$measured" ] || _quorilo_end "$measured" 60
  measured=""
}
quorilo_on_exit 'end_measured; quorilo_session_stop; rm -rf "$work"'
quorilo_start_session_bus && quorilo_start_x || exit 1
export DISPLAY=$QUORILO_TEST_DISPLAY QT_QPA_PLATFORM=xcb LANGUAGE=en
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
export HOME="$work" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
python3 "$root/scripts/seed-library.py" "$XDG_DATA_HOME" "${QUORILO_BENCH_NOTES:-10000}"

# measure COMMAND...: sets took to the milliseconds from the start of the program
# until a visible window titled "Quorilo" is mapped; the program is then ended.
measure() {
  local started=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 &
  measured=$!
  took=$(python3 - "$started" "$measured" <<'PY'
import subprocess, sys, time
started, pid = float(sys.argv[1]), int(sys.argv[2])
def running():
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(") ", 1)[1][0] != "Z"
    except OSError:
        return False
while True:
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorilo$"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    if found:
        break
    if not running() or time.time() - started > 60:
        sys.exit("the window never showed")
    time.sleep(0.005)
print(round((time.time() - started) * 1000))
PY
)
  end_measured
}

app=() ref=()
for _ in $(seq "$runs"); do
  measure "$build/bench/bench_empty_window"
  ref+=("$took")
  measure "$build/app/quorilo"
  app+=("$took")
done
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)], v[1] }'; }
read -r app_median app_best <<<"$(stats "${app[@]}")"
read -r ref_median ref_best <<<"$(stats "${ref[@]}")"
echo "startup to main window, 10,000 notes ($runs alternating runs each):"
echo "  quorilo       median ${app_median} ms, best ${app_best} ms"
echo "  empty window  median ${ref_median} ms, best ${ref_best} ms"
awk -v a="$app_median" -v r="$ref_median" -v ab="$app_best" -v rb="$ref_best" \
  'BEGIN { printf "  ratio         median %.2f, best %.2f (aim <= 1.5)\n", a / r, ab / rb }'
