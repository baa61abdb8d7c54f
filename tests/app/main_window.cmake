# The window tests drive widgets with Qt's test input events.
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET tests_app)
  target_link_libraries(tests_app PRIVATE Qt6::Test)
  # The real runs move the one pointer and keyboard of the test desktop and
  # play on its sound server: beside another test that uses the desktop, each
  # would take the other's clicks. They run alone. The names are set once
  # ctest has read the tests discovered in tests_app.
  set(_main_window_real_runs
    MainWindowRealRun.ListPlaybackAIAndLiveCardUnderRealInput
    MainWindowRealRun.SpokenFileImportedTranscribedPlayedAndExported)
  set(_main_window_real_run_file ${CMAKE_CURRENT_BINARY_DIR}/main_window_real_runs.cmake)
  set(_main_window_real_run_text "")
  foreach(_test IN LISTS _main_window_real_runs)
    string(APPEND _main_window_real_run_text "set_tests_properties(${_test} PROPERTIES RUN_SERIAL TRUE)\n")
  endforeach()
  file(WRITE ${_main_window_real_run_file} "${_main_window_real_run_text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_main_window_real_run_file})
endif()
