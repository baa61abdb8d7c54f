# The tap's count of a meeting client's samples holds the sound server's render
# ahead to one 25 ms sink block. Beside the rest of the suite on a loaded machine,
# the null sink's thread wakes late and renders what it missed in one go, so the
# loss measured is the machine's, not the recording's: this runs alone.
if(TARGET tests_capture)
  quorilo_run_serial(tap_timing_tests
    TapCounterTest.ClientPlayingWhenAMeetingRecordingStartsLosesAtMostOneSinkBlock)
endif()
