# The player's timing tests hold what a null sink's monitor heard against the
# wall clock: a seek or a speed change heard within 150 ms, the position at a
# pause. Run beside the rest of the suite on a small machine, a decoder starved
# of the CPU shows up as a late change, so these run alone. The names are set
# once ctest has read the tests discovered in tests_audio.
if(TARGET tests_audio)
  set(_player_timing_tests
    PlayerOnPulse.EverySpeedKeepsThePitchAndPlaysToTheEnd
    PlayerOnPulse.ThePositionIsWhatHasBeenHeard
    PlayerOnPulse.ASeekWhilePlayingIsHeardAtOnce
    PlayerOnPulse.ASpeedChangeWhilePlayingIsHeardAtOnce)
  set(_player_timing_file ${CMAKE_CURRENT_BINARY_DIR}/player_timing_tests.cmake)
  set(_player_timing_text "")
  foreach(_test IN LISTS _player_timing_tests)
    string(APPEND _player_timing_text "set_tests_properties(${_test} PROPERTIES RUN_SERIAL TRUE)\n")
  endforeach()
  file(WRITE ${_player_timing_file} "${_player_timing_text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_player_timing_file})
endif()
