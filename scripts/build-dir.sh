#!/usr/bin/env bash
# Sourced: quorilo_build_dir ROOT FILE prints the build folder that scripts run
# the program from: $QUORILO_BUILD_DIR when set, else the first of ROOT/build
# (the run command's) and ROOT/build-test (the test command's) that holds FILE
# (app/quorilo for a built program, CMakeCache.txt for a configured tree).
# Returns non-zero when there is none. A relative $QUORILO_BUILD_DIR is taken from
# the current folder and printed whole: the scripts hand paths in it to the
# program, whose file dialogs start elsewhere.
quorilo_build_dir() {
  local root=$1 file=$2 candidate
  if [ -n "${QUORILO_BUILD_DIR:-}" ]; then
    realpath -m "$QUORILO_BUILD_DIR"
    return 0
  fi
  for candidate in "$root/build" "$root/build-test"; do
    [ -e "$candidate/$file" ] && { echo "$candidate"; return 0; }
  done
  return 1
}
