#!/usr/bin/env bash
# Sourced by setup.sh, build.sh and test.sh: one line per step for the person
# watching, the tools' full output in a log file whose end is shown on failure.

# The folder for the logs (git-ignored), made on first use.
quorilo_log_dir() {
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  local dir="${QUORILO_LOG_DIR:-$root/build-logs}"
  mkdir -p "$dir" && printf '%s\n' "$dir"
}

# quorilo_show_failure <label> <log>: the end of a failed step's log.
quorilo_show_failure() {
  echo "$1: FAILED; the last lines of $2:" >&2
  tail -n "${QUORILO_LOG_TAIL:-60}" "$2" | sed 's/^/  | /' >&2
}

# quorilo_step <label> <log> <command...>: runs the command with its output
# appended to the log, printing "<label> ... done (N s)" or the failure.
quorilo_step() {
  local label=$1 log=$2 start=$SECONDS status=0
  shift 2
  echo "$label ..."
  { echo "== $label: $*"; } >>"$log"
  "$@" >>"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    quorilo_show_failure "$label" "$log"
    return "$status"
  fi
  echo "$label: done ($((SECONDS - start)) s)"
}

# Reads ninja's output on stdin into the log and prints compact progress: a line per
# tenth of the build (or one line rewritten in place on a terminal), every compiler
# warning or error as it comes, and the count of warnings at the end.
quorilo_build_progress() {
  local label=$1 log=$2 line done total percent shown=-1 warnings=0
  local tty=0
  [ -t 1 ] && tty=1
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\[([1-9][0-9]*)/([0-9]+)\] ]]; then
      done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
      percent=$((done * 100 / total))
      if [ "$tty" -eq 1 ]; then
        printf '\r%s: %3d%% (%d/%d)' "$label" "$percent" "$done" "$total"
      elif [ $((percent / 10)) -gt "$shown" ]; then
        shown=$((percent / 10))
        echo "$label: $percent% ($done/$total)"
      fi
    elif [[ $line == *"warning:"* || $line == *"error:"* ]]; then
      [[ $line == *"warning:"* ]] && warnings=$((warnings + 1))
      [ "$tty" -eq 1 ] && printf '\n'
      printf '%s: %s\n' "$label" "$line"
    fi
  done
  [ "$tty" -eq 1 ] && printf '\n'
  [ "$warnings" -eq 0 ] || echo "$label: $warnings compiler warnings (full output in $log)"
  return 0
}
