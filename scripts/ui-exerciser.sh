#!/usr/bin/env bash
# ui-exerciser.sh SEED ACTIONS: the program on a private desktop (Xvfb, openbox,
# trayer, dunst on a session bus of its own, PulseAudio with a sine-wave
# microphone), driven by real input events (xdotool) chosen at random from SEED:
# imports of files made before the run (audio, video, a long lecture, an
# unreadable file), searches, selections, playback and seeks, exports of every
# document format and of the audio with their save panels answered or cancelled,
# settings switched and the interface language changed, recordings started and
# stopped, the main window closed and opened, quits and launches. The same seed
# gives the same choices. It prints its seed, and ends with the line
#   exerciser: seed S: A actions, N sanitiser reports, M crashes
# exiting non-zero when N or M is not zero. A sanitiser report is an ASAN, UBSAN
# or LSAN report in the program's output; a crash is the program ending without
# a quit the run asked for, or a quit that ends by a signal no report explains.
#
# The build folder is $QUORILO_BUILD_DIR, else build, else build-test (a
# sanitised build is what finds most). The program's output, the actions and,
# with QUORILO_EXERCISER_SHOTS=N, a screenshot every N actions are kept in
# $QUORILO_EXERCISER_OUT (else BUILD/exerciser/seed-S). With
# QUORILO_EXERCISER_MINUTES=M it takes no new action after M minutes, and says
# how many it took.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seed=${1:?usage: ui-exerciser.sh SEED ACTIONS}
actions=${2:?usage: ui-exerciser.sh SEED ACTIONS}
[[ "$seed" =~ ^[0-9]+$ && "$actions" =~ ^[0-9]+$ ]] || { echo "exerciser: SEED and ACTIONS are numbers" >&2; exit 2; }
source "$root/scripts/build-dir.sh"
build=$(quorilo_build_dir "$root" app/quorilo) || build=""
[ -n "$build" ] && [ -x "$build/app/quorilo" ] || { echo "exerciser: no built program (app/quorilo)" >&2; exit 1; }
program="$build/app/quorilo"
out=$(realpath -m "${QUORILO_EXERCISER_OUT:-$build/exerciser/seed-$seed}")
rm -rf "$out"
mkdir -p "$out"
shots_every=${QUORILO_EXERCISER_SHOTS:-0}
echo "exerciser: seed $seed, $actions actions, $program (logs: $out)"

source "$root/scripts/desktop-session.sh"
run=$(mktemp -d --tmpdir quorilo-exerciser.XXXXXX)
app_pid=""
cleanup() {
  quorilo_end_process "$app_pid"
  quorilo_session_stop
  rm -rf "$run"
}
quorilo_on_exit cleanup
quorilo_start_pulse && quorilo_start_session_bus && quorilo_start_desktop || exit 1
export DISPLAY=$QUORILO_TEST_DISPLAY QT_QPA_PLATFORM=xcb

# The sanitisers as the test command sets them: the first report ends the program.
: "${ASAN_OPTIONS:=detect_leaks=1:abort_on_error=1:strict_string_checks=1:suppressions=$root/tests/asan.supp}"
: "${UBSAN_OPTIONS:=print_stacktrace=1:halt_on_error=1}"
: "${LSAN_OPTIONS:=suppressions=$root/tests/lsan.supp:print_suppressions=0}"
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

# The program's private folders.
mkdir -p "$run/map" "$run/runtime" "$run/home" "$run/media" "$run/saved"
chmod 700 "$run/runtime"
export HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" XDG_DATA_HOME="$run/data" XDG_CONFIG_HOME="$run/config"
export QUORILO_WIDGET_MAP="$run/map" LANGUAGE=en
python3 "$root/scripts/seed-library.py" "$XDG_DATA_HOME" 4

# ---- the files to import, made before the run
media="$run/media"
make_media() {
  sox -n -r 16000 -c 1 "$media/tone.wav" synth 3 sine 440 &&
    flite -voice slt -t "Please send the budget report by Friday. The meeting moves to room four." -o "$media/budget.wav" &&
    ffmpeg -v error -f lavfi -i "sine=frequency=330:duration=20" -c:a libmp3lame -b:a 64k "$media/talk.mp3" &&
    ffmpeg -v error -f lavfi -i "sine=frequency=220:duration=90" -c:a aac -b:a 32k "$media/lecture.m4a" &&
    ffmpeg -v error -f lavfi -i "testsrc=size=160x120:rate=10:duration=5" -f lavfi -i "sine=frequency=550:duration=5" \
      -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac "$media/clip.mp4" &&
    ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=4" -c:a libvorbis "$media/Vortrag über Zeit.ogg" &&
    ffmpeg -v error -f lavfi -i "sine=frequency=770:duration=4" -c:a flac "$media/notes.mka" &&
    printf 'not audio at all' >"$media/broken.mp3"
}
make_media || { echo "exerciser: the media files could not be made" >&2; exit 1; }
media_files=(tone.wav budget.wav talk.mp3 lecture.m4a clip.mp4 "Vortrag über Zeit.ogg" notes.mka broken.mp3)

source "$root/scripts/widget-map.sh"
fail() { echo "exerciser: $*" >> "$out/actions.log"; return 1; }

# Window titles in each interface language the program has.
titles() {
  python3 - "$root/resources/translations" "$1" <<'EOF'
import json, os, sys, re
folder, key = sys.argv[1], sys.argv[2]
names = sorted({json.load(open(os.path.join(folder, f)))[key] for f in os.listdir(folder) if f.endswith(".json")})
print("^(" + "|".join(re.escape(n) for n in names) + ")$")
EOF
}
save_title=$(titles export)
import_title=$(titles import_audio)
settings_title=$(titles st_settings)

# ---- random choices from the seed. Not $RANDOM: a subshell ($(...)) seeds its
# own. Each helper sets a variable in this shell instead of printing.
state=$seed
rnd() { state=$(((state * 1103515245 + 12345) % 2147483648)); R=$(((state >> 8) % $1)); }
chance() { rnd 100; [ "$R" -lt "$1" ]; }
pick() { rnd $#; local k=$((R + 1)); P=${!k}; }
between() { rnd $(($2 - $1 + 1)); B=$(($1 + R)); }

# ---- the program's runs
launch=0
reports=0
crashes=0
asked_quit=0
start_program() {
  launch=$((launch + 1))
  "$program" >"$out/app-$launch.log" 2>&1 &
  app_pid=$!
  asked_quit=0
  local deadline=$((SECONDS + 90))
  until main_window_shown && has_control main notes; do
    alive || return 0
    [ "$SECONDS" -lt "$deadline" ] || { fail "launch $launch: no main window after 90 s"; return 0; }
    sleep 0.2
  done
}
alive() { [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; }
reports_in() { grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer|ThreadSanitizer)|runtime error:|WARNING: ThreadSanitizer' "$1" || true; }
# The program ended: was it asked to, how did it end, what did the sanitisers say.
ended() {
  local status=0 found
  wait "$app_pid" 2>/dev/null || status=$?
  found=$(reports_in "$out/app-$launch.log")
  reports=$((reports + found))
  if [ "$asked_quit" -eq 0 ] || { [ "$status" -ge 128 ] && [ "$found" -eq 0 ]; }; then
    crashes=$((crashes + 1))
    echo "action $i: CRASH: launch $launch ended with status $status (asked to quit: $asked_quit)" | tee -a "$out/actions.log"
  fi
  [ "$found" -eq 0 ] || echo "action $i: $found sanitiser report(s) in app-$launch.log" | tee -a "$out/actions.log"
  app_pid=""
}
quit_program() {
  asked_quit=1
  local deadline=$((SECONDS + 90))
  while alive; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      fail "launch $launch did not end within 90 s of its quit: killed"
      kill -KILL "$app_pid" 2>/dev/null || true
      asked_quit=0
      break
    fi
    sleep 0.2
  done
  ended
}

# ---- input helpers
log() { printf '%(%T)T action %s: %s\n' -1 "$i" "$*" >> "$out/actions.log"; }
main_id() {
  local w X Y WIDTH HEIGHT SCREEN WINDOW
  for w in $(xdotool search --onlyvisible --name '^Quorilo$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -ge 760 ] && { echo "$w"; return 0; }
  done
  return 1
}
dialog_id() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
# The main window in front; a closed one is opened from the panel first, as a user would.
front_main() {
  local w k X Y WIDTH HEIGHT SCREEN WINDOW
  # Already in front: nothing to do.
  if w=$(xdotool getactivewindow 2>/dev/null) && [ "$(xdotool getwindowname "$w" 2>/dev/null)" = Quorilo ]; then
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -ge 760 ] && return 0
  fi
  if ! w=$(main_id); then
    open_panel && click_centre panel openMain || return 1
    for k in $(seq 25); do w=$(main_id) && break; sleep 0.2; done
    [ -n "$w" ] || { log "the main window did not open"; return 1; }
    sleep 0.3
  fi
  xdotool windowactivate --sync "$w" >/dev/null 2>&1 || true
}
# rect WINDOW NAME: "x y width height" of a control.
rect() { awk -v n="$2" '$1 == n { print $2, $3, $4, $5; found = 1; exit } END { exit !found }' "$run/map/$1.txt" 2>/dev/null; }
# click_in WINDOW NAME [BUTTON]: a click at a random point of the control (away from its edges).
click_in() {
  local r x y w h
  r=$(rect "$1" "$2") || return 1
  read -r x y w h <<<"$r"
  [ "$w" -gt 4 ] && [ "$h" -gt 4 ] || return 1
  rnd $((w - 4)); local dx=$R
  rnd $((h - 4))
  xdotool mousemove --sync $((x + 2 + dx)) $((y + 2 + R)) click "${3:-1}"
}
click_centre() { has_control "$1" "$2" && xdotool mousemove --sync $(control "$1" "$2") click 1; }
settle() { between 1 3; sleep "0.$B"; }
shot() { import -window root "$out/$1.png" 2>/dev/null || true; }

# A file dialog that is open: the save panel gets a new file or is cancelled, the
# open panel one or two of the media files or is cancelled. Return may be taken by
# the name field's completion list: pressed again while the dialog stays.
answer_dialogs() {
  local d kind tries
  xdotool search --onlyvisible --name "$save_title|$import_title" >/dev/null 2>&1 || return 0
  for kind in save import; do
    if [ "$kind" = save ]; then d=$(dialog_id "$save_title"); else d=$(dialog_id "$import_title"); fi
    [ -n "$d" ] || continue
    xdotool windowactivate --sync "$d" >/dev/null 2>&1 || true
    if chance 25; then
      log "$kind panel cancelled"
      xdotool key --window "$d" Escape
    else
      xdotool key --window "$d" ctrl+a
      if [ "$kind" = save ]; then
        pick .txt .m4a '' .pdf
        local name="$run/saved/export-$i-$launch$P"
        log "$kind panel: $name"
        xdotool type --delay 5 "$name"
      elif chance 20; then
        local a b
        pick "${media_files[@]}"; a=$P
        pick "${media_files[@]}"; b=$P
        log "import panel: \"$a\" \"$b\""
        xdotool type --delay 5 "$media/"
        xdotool key Return
        sleep 0.3
        xdotool key ctrl+a
        xdotool type --delay 5 "\"$a\" \"$b\""
      else
        local f
        pick "${media_files[@]}"; f=$P
        log "import panel: $f"
        xdotool type --delay 5 "$media/$f"
      fi
      for tries in 1 2 3; do
        xdotool key Return
        sleep 0.4
        xdotool search --onlyvisible --name "$( [ "$kind" = save ] && echo "$save_title" || echo "$import_title")" >/dev/null 2>&1 || break
      done
      # Still there (a replace question, a name it refuses): cancelled.
      d=$(dialog_id "$( [ "$kind" = save ] && echo "$save_title" || echo "$import_title")")
      [ -z "$d" ] || { xdotool key Escape; sleep 0.2; d=$(dialog_id "$save_title|$import_title"); [ -z "$d" ] || xdotool key --window "$d" Escape; }
    fi
    settle
  done
}

# ---- the actions
act_import() {
  if chance 70 && front_main; then
    log "import from the main window"
    click_centre main importButton || return 0
  else
    log "import from the panel"
    open_panel || return 0
    click_centre panel importAudio || return 0
  fi
  local k
  for k in 1 2 3 4 5 6 7 8 9 10; do [ -n "$(dialog_id "$import_title")" ] && break; sleep 0.2; done
  answer_dialogs
}
act_search() {
  front_main || return 0
  click_in main search || return 0
  xdotool key ctrl+a
  if chance 30; then
    log "search cleared"
    xdotool key BackSpace
  else
    local q
    pick lecture tone budget talk clip Vortrag notes meeting a zz "über" report 1; q=$P
    log "search: $q"
    xdotool type --delay 10 "$q"
  fi
}
act_select() {
  front_main || return 0
  if chance 30 && has_control main notes; then
    pick Up Down Home End
    log "list key $P"
    click_in main notes
    xdotool key "$P"
  else
    log "select a row"
    click_in main notes
  fi
}
act_row_menu() {
  front_main || return 0
  click_in main notes 3 || return 0
  sleep 0.3
  # Transcribe, or the trash now and then (the folder item would start a file manager).
  if chance 25; then log "row menu: delete"; xdotool key Down Down Down Return
  else log "row menu: transcribe"; xdotool key Down Return; fi
}
act_play() {
  front_main || return 0
  log "play or pause"
  click_centre main playPause || { chance 50 && xdotool key space; }
}
act_seek() {
  front_main || return 0
  rnd 4
  case $R in
    0) log "seek on the slider"; click_in main positionSlider ;;
    1) log "seek back 10 s"; click_centre main back10 ;;
    2) log "seek forward 10 s"; click_centre main forward10 ;;
    3) log "seek to a transcript row"; click_in main segments ;;
  esac || true
}
act_rate() {
  front_main || return 0
  log "playback rate"
  click_centre main rate || return 0
  sleep 0.2
  pick Up Down
  xdotool key "$P" Return
}
act_export() {
  front_main || return 0
  click_centre main exportButton || return 0
  sleep 0.3
  # txt md srt vtt docx pdf json, then the audio as M4A and WAV.
  local n
  between 1 9; n=$B
  log "export menu item $n"
  local keys=()
  for ((k = 0; k < n; k++)); do keys+=(Down); done
  xdotool key "${keys[@]}" Return
  sleep 0.5
  answer_dialogs
}
act_title() {
  front_main || return 0
  click_in main noteTitle || return 0
  log "rename"
  xdotool key End
  pick v2 draft '' final
  xdotool type --delay 10 " $P"
  pick Return Return Escape Tab
  xdotool key "$P"
}
act_ai() {
  front_main || return 0
  if chance 50; then pick tabAI tabTranscript; log "tab $P"; click_centre main "$P"; return 0; fi
  local names
  mapfile -t names < <(awk '$1 ~ /^ai_/ { print $1 }' "$run/map/main.txt" 2>/dev/null)
  [ "${#names[@]}" -gt 0 ] || return 0
  pick "${names[@]}"
  local name=$P
  log "AI task $name"
  click_centre main "$name"
}
act_settings() {
  local s
  s=$(dialog_id "$settings_title")
  if [ -z "$s" ]; then
    log "open the settings"
    if chance 50 && front_main; then xdotool key ctrl+comma; else front_main && click_centre main settingsButton; fi
    sleep 0.8
    s=$(dialog_id "$settings_title")
    [ -n "$s" ] || return 0
  fi
  xdotool windowactivate --sync "$s" >/dev/null 2>&1 || true
  # The General pane holds the switches and the pickers.
  if ! has_control settings autoTranscribe; then xdotool key ctrl+Tab; sleep 0.4; fi
  has_control settings autoTranscribe || { xdotool key ctrl+Tab; sleep 0.4; }
  if chance 35; then
    log "interface language"
    click_centre settings interfaceLanguage || return 0
    sleep 0.3
    pick Up Down Down
    xdotool key "$P" Return
    sleep 0.5
  else
    local sw
    pick autoTranscribe liveTranscript diarization showInDock deleteAudioAfter launchAtLogin transcriptionLanguage
    sw=$P
    log "setting $sw"
    if [ "$sw" = transcriptionLanguage ]; then
      click_centre settings "$sw" && { sleep 0.3; pick Up Down; xdotool key "$P" Return; }
    else
      click_centre settings "$sw"
    fi
  fi
  if chance 60; then
    log "settings closed"
    s=$(dialog_id "$settings_title")
    [ -z "$s" ] || { xdotool windowactivate --sync "$s" >/dev/null 2>&1; xdotool key Escape; }
  fi
}
act_record() {
  if has_control main stopButton 2>/dev/null; then
    log "stop the recording"
    front_main && click_centre main stopButton || true
  elif chance 50; then
    log "record (keys)"
    front_main && xdotool key ctrl+shift+r
  else
    log "record from the panel"
    pick recordMic recordSystem
    open_panel && click_centre panel "$P"
  fi
}
act_stop() {
  open_panel || return 0
  if has_control panel stopAndSave; then log "stop from the panel"; click_centre panel stopAndSave
  else log "panel opened and closed"; xdotool key Escape; fi
}
act_window() {
  if main_id >/dev/null; then
    log "main window closed"
    front_main && xdotool key alt+F4
  else
    log "main window opened from the panel"
    open_panel && click_centre panel openMain
  fi
}
act_quit() {
  if chance 70 && open_panel && has_control panel quit; then
    log "quit from the panel"
    click_centre panel quit
  else
    log "SIGTERM"
    kill -TERM "$app_pid" 2>/dev/null || true
  fi
  quit_program
  log "launch again"
  start_program
}
# open_panel: a click on the tray icon, again while the panel does not show (a
# click on the icon while it shows closes it). The panel writes its map afresh
# each time it shows.
open_panel() {
  local attempt k icon X Y WIDTH HEIGHT SCREEN WINDOW
  for attempt in 1 2 3; do
    rm -f "$run/map/panel.txt"
    icon=$(tray_icon) || return 1
    [ -n "$icon" ] || return 1
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
    for k in $(seq 25); do has_control panel openMain && return 0; sleep 0.2; done
  done
  log "the panel did not open"
  return 1
}

# Weighted: the things a user does most come most.
choose() {
  rnd 100; local r=$R
  if [ "$r" -lt 10 ]; then A=import
  elif [ "$r" -lt 20 ]; then A=search
  elif [ "$r" -lt 34 ]; then A=select
  elif [ "$r" -lt 38 ]; then A=row_menu
  elif [ "$r" -lt 45 ]; then A=play
  elif [ "$r" -lt 52 ]; then A=seek
  elif [ "$r" -lt 54 ]; then A=rate
  elif [ "$r" -lt 68 ]; then A=export
  elif [ "$r" -lt 71 ]; then A=title
  elif [ "$r" -lt 75 ]; then A=ai
  elif [ "$r" -lt 84 ]; then A=settings
  elif [ "$r" -lt 89 ]; then A=record
  elif [ "$r" -lt 92 ]; then A=stop
  elif [ "$r" -lt 96 ]; then A=window
  else A=quit
  fi
}

i=0
stop_at=$((SECONDS + ${QUORILO_EXERCISER_MINUTES:-100000} * 60))
start_program || true
for ((i = 1; i <= actions; i++)); do
  [ "$SECONDS" -lt "$stop_at" ] || { echo "exerciser: time is up after $((i - 1)) actions"; break; }
  if ! alive; then
    [ -z "$app_pid" ] || ended
    log "launch again"
    start_program || true
  fi
  answer_dialogs || true
  choose
  a=$A
  log "$a"
  "act_$a" || true
  settle
  if [ "$shots_every" -gt 0 ] && [ $((i % shots_every)) -eq 0 ]; then shot "$(printf '%04d' "$i")-$a"; fi
done
i=$((i - 1))
done_actions=$i
# The end: a quit, and the last launch's verdict (LSAN reports at the exit).
if alive; then
  answer_dialogs || true
  kill -TERM "$app_pid" 2>/dev/null || true
  quit_program
elif [ -n "$app_pid" ]; then
  ended
fi
echo "exerciser: $launch launches; the last actions:"
tail -n 5 "$out/actions.log" | sed 's/^/  /'
echo "exerciser: seed $seed: $done_actions actions, $reports sanitiser reports, $crashes crashes"
[ "$reports" -eq 0 ] && [ "$crashes" -eq 0 ]
