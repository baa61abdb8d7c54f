#!/usr/bin/env bash
# Sourced by scripts that drive the program: wait_for SECONDS DESCRIPTION COMMAND...
# polls the command every 0.2 s until it succeeds. It calls the sourcing script's
# own `fail` when the time is up, or when the program ($app_pid, if set) has ended.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what (waited ${limit}s)"
    [ -z "$app_pid" ] || kill -0 "$app_pid" 2>/dev/null || fail "$what: the program ended"
    sleep 0.2
  done
}
