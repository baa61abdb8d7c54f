# The window tests drive widgets with Qt's test input events.
if(TARGET tests_app)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(tests_app PRIVATE Qt6::Test)
  # The real runs move the one pointer and keyboard of the test desktop and
  # play on its sound server: beside another test that uses the desktop, each
  # would take the other's clicks. They run alone.
  quorilo_run_serial(main_window_real_runs
    MainWindowRealRun.ListPlaybackAIAndLiveCardUnderRealInput
    MainWindowRealRun.SpokenFileImportedTranscribedPlayedAndExported
    MainWindowRealRun.CutMp3PlaysToTheNotesLength
    MainWindowRealRun.TransportKeepsItsPlaceWhilePlaying
    MainWindowRealRun.TheShownNotesRowStaysHighlightedAfterAClickOnAHalfHiddenRow
    MainWindowRealRun.TranscriptRowsWrapAfterAClickInTheListAndAfterAResize
    EntryRealRun.RecordKeysAndSettingsKeyWithBothWindowsOpen
    EntryRealRun.SettingsFromTheMainWindowWithoutATrayHost
    EntryRealRun.PanelRowFollowsANoteAndANoteWaitsForAModel
    EntryRealRun.IdleTrayIconStandsOutOnThePanel
    EntryRealRun.StoppedFromThePanelTheNoteOpensAtOnceAndShowsItIsBeingTranscribed)
endif()
