#!/usr/bin/env bash
# Sourced by scripts that drive the program with real input events: where its
# named controls are, from the widget map it writes into $QUORILO_WIDGET_MAP
# (one file per window, a line "name x y width height" per control), where its
# tray icon sits in trayer's panel, and whether its main window shows.
# click_control calls the sourcing script's own `fail` when the control is missing.

# control WINDOW NAME: "x y" of the centre of a named control in the window's map.
control() {
  awk -v n="$2" '$1 == n { printf "%d %d\n", $2 + $4 / 2, $3 + $5 / 2; found = 1 } END { exit !found }' \
    "$QUORILO_WIDGET_MAP/$1.txt" 2>/dev/null
}
has_control() { control "$1" "$2" >/dev/null; }
click_control() {
  local at
  at=$(control "$1" "$2") || { fail "no control $2 in $1"; return 1; }
  xdotool mousemove --sync $at click 1
}

# The tray icon: the program's window docked in trayer's panel.
tray_icon() { xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ { p = 1; next } p && /"quorilo"/ { print $1; exit }'; }
has_tray_icon() { [ -n "$(tray_icon)" ]; }
# The main window on the screen (the tray icon bears the same name, but not its size).
main_window_shown() {
  local w X Y WIDTH HEIGHT SCREEN WINDOW
  for w in $(xdotool search --onlyvisible --name '^Quorilo$'); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -ge 760 ] && return 0
  done
  return 1
}

# map_settled WINDOW: whether the window's map holds controls and stays the same
# for half a second. A window's controls move after it shows (the panel fills its
# lists and lays itself out again as its cards change, the window manager places
# the main window; the map is written again each time): they are clicked once
# their places have held.
map_settled() {
  local before
  before=$(cat "$QUORILO_WIDGET_MAP/$1.txt" 2>/dev/null)
  [ -n "$before" ] || return 1
  sleep 0.5
  [ "$(cat "$QUORILO_WIDGET_MAP/$1.txt" 2>/dev/null)" = "$before" ]
}

# fill_file_dialog TITLE TEXT: TEXT typed into the name field of the visible file
# dialog of that title once the dialog holds the keyboard (on a busy machine it
# shows before the window manager gives it the focus, and what is typed before
# then goes to the window behind it), then Return until it closes (at most 120 s
# each). The name field's completion list, which may open late on a busy
# machine, takes a Return for itself; a user presses it again, and so does this,
# every 3 s while the dialog stays.
fill_file_dialog() {
  local id="" deadline=$((SECONDS + 120)) pressed=-3
  until [ -n "$id" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$id" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -z "$id" ] || timeout 10 xdotool windowactivate --sync "$id" >/dev/null 2>&1 || sleep 0.2
  done
  xdotool key ctrl+a
  xdotool type --delay 15 "$2"
  deadline=$((SECONDS + 120))
  while xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    if [ $((SECONDS - pressed)) -ge 3 ]; then
      xdotool key Return
      pressed=$SECONDS
    fi
    sleep 0.2
  done
}
