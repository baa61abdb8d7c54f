#!/usr/bin/env bash
# Sourced by test.sh: starts the services the tests talk to and records their pids
# so that stop_test_services ends exactly those processes.
#  - a PulseAudio daemon on a private socket (null sink "speaker", sine source "mic")
#  - a private D-Bus session bus
#  - an X server (Xvfb) for window screenshots
QUORILO_SERVICE_PIDS=()

start_test_services() {
  local run
  run=$(mktemp -d /tmp/quorilo-test-run.XXXXXX)
  chmod 700 "$run"
  export QUORILO_TEST_RUNTIME="$run"

  # PulseAudio: no sound card, anonymous auth, no autospawn, never exits on idle.
  mkdir -p "$run/pulse" "$run/home"
  export PULSE_RUNTIME_PATH="$run/pulse" PULSE_STATE_PATH="$run/pulse"
  printf 'autospawn = no\n' > "$run/pulse/client.conf"
  export PULSE_CLIENTCONFIG="$run/pulse/client.conf"
  HOME="$run/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=file:"$run/pulse.log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$run/pulse/native" \
    -L "module-null-sink sink_name=speaker sink_properties=device.description=Speaker" \
    -L "module-sine-source source_name=mic frequency=440" \
    -L "module-always-sink" >/dev/null 2>&1 &
  QUORILO_SERVICE_PIDS+=($!)
  export PULSE_SERVER="unix:$run/pulse/native"
  export QUORILO_TEST_PULSE_SERVER="$PULSE_SERVER"
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-source mic >/dev/null 2>&1 || true
  pactl set-default-sink speaker >/dev/null 2>&1 || true
  pactl info >/dev/null 2>&1 || echo "test-services: PulseAudio did not start (see $run/pulse.log)" >&2

  # Session bus.
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
  QUORILO_SERVICE_PIDS+=($(echo "$bus" | sed -n 2p))
  export QUORILO_TEST_DBUS="$DBUS_SESSION_BUS_ADDRESS"

  # X server for screenshots; widget tests use the offscreen platform.
  local display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  QUORILO_SERVICE_PIDS+=($!)
  export QUORILO_TEST_DISPLAY="$display"
  export QT_QPA_PLATFORM=offscreen
}

stop_test_services() {
  local pid
  for pid in "${QUORILO_SERVICE_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${QUORILO_SERVICE_PIDS[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  QUORILO_SERVICE_PIDS=()
  [ -n "${QUORILO_TEST_RUNTIME:-}" ] && rm -rf "$QUORILO_TEST_RUNTIME"
}
