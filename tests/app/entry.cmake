# The launch's real runs start the built program itself on the test desktop.
if(TARGET tests_app)
  add_dependencies(tests_app quorilo)
  # They take the desktop's pointer, keyboard and notices: they run alone.
  quorilo_run_serial(entry_launch_real_runs
    LaunchRealRun.ALaunchOpensTheMainWindowALaunchAtLoginStaysInTheTray
    LaunchRealRun.ALaunchDuringAQuitThatSavesARecordingForOverAMinuteSaysSoThenOpens
    LaunchRealRun.AnotherUsersSocketAndLockInTheSharedFolderKeepNothingFromStarting
    LaunchRealRun.EveryLaunchOnOneLibraryMeetsTheFirstWhateverItsEnvironmentALaunchOnAnotherRuns
    LaunchRealRun.ALaunchThatCannotHaveItsLibrarysLockSaysSoAndEndsWithStatusOne
    LaunchRealRun.ALaunchBesideAStoppedInstanceSaysAtOnceThatItWaitsThenGivesUpWithStatusOne)
endif()
