#!/usr/bin/env bash
# Sourced by the recording benchmarks: a call on a PulseAudio daemon of their own.
#  - the default output "speaker" (a null sink);
#  - the default input "voice": a remap of the monitor of the null sink
#    "voice_feed" (48 kHz mono), into which a client plays the microphone's sound,
#    so that the input is a real source and not a monitor;
#  - call_play: playing clients (pacat) with the identity of an application, their
#    tone looped until call_stop ends them by pid.
# (Not named *.sh: scripts/bench.sh runs every bench/*/*.sh as a benchmark.)
source "$root/scripts/desktop-session.sh"
CALL_PIDS=()

call_start() {
  quorilo_start_pulse || return 1
  pactl load-module module-null-sink sink_name=voice_feed rate=48000 channels=1 \
    sink_properties=device.description=VoiceFeed >/dev/null &&
    pactl load-module module-remap-source source_name=voice master=voice_feed.monitor \
      source_properties=device.description=Voice >/dev/null &&
    pactl set-default-source voice
}

call_stop() {
  quorilo_end_process "${CALL_PIDS[@]}"
  CALL_PIDS=()
  quorilo_session_stop
}

# call_tone <file> <hz>: ten seconds of a tone at half scale, raw 48 kHz mono float.
call_tone() {
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=$2:sample_rate=48000:duration=10" \
    -af volume=0.5 -f f32le "$1"
}

# call_play <raw tone> <sink> <binary name>: a client playing the tone over and over
# as the application <binary name>.
call_play() {
  local tone=$1 sink=$2 binary=$3
  (while cat "$tone"; do :; done) |
    PULSE_PROP="application.process.binary=$binary application.name=$binary" \
      pacat --playback --device="$sink" --raw --format=float32le --rate=48000 --channels=1 --latency-msec=20 &
  CALL_PIDS+=("$!")
}

# call_input_of <binary name>: the index of that application's playback stream, once it plays.
call_input_of() {
  local index="" deadline=$((SECONDS + 20))
  while [ -z "$index" ] && [ "$SECONDS" -lt "$deadline" ]; do
    index=$(pactl list sink-inputs | awk -v want="application.process.binary = \"$1\"" '
      /^Sink Input #/ { index_ = substr($3, 2) }
      index($0, want) { print index_; exit }')
    [ -n "$index" ] || sleep 0.1
  done
  [ -n "$index" ] || { echo "call: $1 never played" >&2; return 1; }
  echo "$index"
}

# call_field <key>: the value of key=value in the words on stdin.
call_field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
