#!/usr/bin/env bash
# Sourced by test.sh (and by anyone running tests that need real services): starts
# what the tests talk to, each recorded by pid so that stop_test_services ends exactly
# those processes:
#  - a PulseAudio daemon on a private socket (null sink "speaker", sine source "mic")
#  - a private D-Bus session bus
#  - a desktop for real runs of the program: Xvfb on a free display, openbox, the
#    trayer tray host and the dunst notification daemon on that session bus
# A service that does not start is an error naming it (start_test_services returns
# non-zero). With the services up, a skipped test counts as a failed one: exported
# QUORILO_TEST_FAIL_ON_SKIP makes the test executables fail a test that skips.
#
# Exported for the tests: QUORILO_TEST_PULSE_SERVER (and PULSE_SERVER),
# QUORILO_TEST_DBUS (and DBUS_SESSION_BUS_ADDRESS), QUORILO_TEST_DISPLAY (the real
# X display; DISPLAY is left as it was), QT_QPA_PLATFORM=offscreen for widget tests.
source "$(dirname "${BASH_SOURCE[0]}")/desktop-session.sh"

start_test_services() {
  quorilo_start_pulse &&
    quorilo_start_session_bus &&
    quorilo_start_desktop || { stop_test_services; return 1; }
  export QUORILO_TEST_RUNTIME="$QUORILO_SESSION_DIR"
  export QT_QPA_PLATFORM=offscreen
  export QUORILO_TEST_FAIL_ON_SKIP=1
}

stop_test_services() {
  quorilo_session_stop
}
