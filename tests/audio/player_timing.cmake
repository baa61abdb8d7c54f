# A seek or a speed change heard within 150 ms of the position it was made at is
# still held against the wall clock: a decoder starved of the CPU shows up as a
# late change, so these run alone. The names are set once ctest has read the
# tests discovered in tests_audio.
if(TARGET tests_audio)
  quorilo_run_serial(player_timing_tests
    PlayerOnPulse.ASeekWhilePlayingIsHeardAtOnce
    PlayerOnPulse.ASpeedChangeWhilePlayingIsHeardAtOnce)
endif()
