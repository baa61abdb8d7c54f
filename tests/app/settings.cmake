# The settings window's widget tests press buttons and keys through Qt Test.
if(TARGET tests_app)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(tests_app PRIVATE Qt6::Test)
  # The real runs click and type on the one pointer and keyboard of the test
  # desktop and watch its focus: they run alone.
  quorilo_run_serial(settings_real_runs
    SettingsRealRun.DownloadChooseTranscribeAndTheLoginItem
    SettingsRealRun.ALanguageChosenInTheSettingsWindowLeavesItFocused)
endif()
