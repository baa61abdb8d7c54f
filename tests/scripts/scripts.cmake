# The scripts that start a private desktop stop what they started, however they end.
# The cases run one after another in one test: each builds the program and makes the
# import's video in the build folder first, which no two may do at once.
add_test(NAME ScriptsStopWhatTheyStart
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/session_cleanup.py ${PROJECT_BINARY_DIR})
set_tests_properties(ScriptsStopWhatTheyStart PROPERTIES LABELS scripts TIMEOUT 900)
