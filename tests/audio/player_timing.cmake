# The player's timing tests hold what a null sink's monitor heard against the
# wall clock: a seek or a speed change heard within 150 ms, the position at a
# pause, a position that never stands still while sound plays. Run beside the
# rest of the suite on a small machine, a decoder starved of the CPU shows up as
# a late change, so these run alone. The names are set
# once ctest has read the tests discovered in tests_audio.
if(TARGET tests_audio)
  quorilo_run_serial(player_timing_tests
    PlayerOnPulse.EverySpeedKeepsThePitchAndPlaysToTheEnd
    PlayerOnPulse.ThePositionIsWhatHasBeenHeard
    PlayerOnPulse.ASeekWhilePlayingIsHeardAtOnce
    PlayerOnPulse.ASpeedChangeWhilePlayingIsHeardAtOnce
    PlayerOnPulse.CutAndJoinedMp3sPlayToTheLengthOfTheirSound)
endif()
