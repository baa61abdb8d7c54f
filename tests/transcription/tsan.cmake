# The live feed's tests once more under ThreadSanitizer (label "tsan"): the feed is
# the one structure that capture threads and the main thread touch together.
if(QUORILO_SANITIZE)
  quorilo_tsan_variant(quorilo_transcription)
  add_executable(tests_live_feed_tsan
    ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_live_audio_feed.cpp)
  target_compile_options(tests_live_feed_tsan PRIVATE ${QUORILO_WARNINGS} -fsanitize=thread -O1 -g)
  target_link_libraries(tests_live_feed_tsan PRIVATE quorilo_transcription_tsan GTest::gtest)
  gtest_discover_tests(tests_live_feed_tsan TEST_PREFIX "tsan." DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS tsan ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endif()
