# The live feed's tests once more under ThreadSanitizer (label "tsan"): the feed is
# the one structure that capture threads and the main thread touch together. The
# feed stands on FFmpeg alone, so only its own source is built a second time.
if(QUORILO_SANITIZE AND TARGET tests_transcription)
  add_executable(tests_live_feed_tsan
    ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp
    ${PROJECT_SOURCE_DIR}/transcription/live_audio_feed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_live_audio_feed.cpp)
  target_include_directories(tests_live_feed_tsan PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(tests_live_feed_tsan PRIVATE ${QUORILO_WARNINGS} -fsanitize=thread ${QUORILO_SANITIZED_CODEGEN})
  target_link_options(tests_live_feed_tsan PRIVATE -fsanitize=thread)
  target_link_libraries(tests_live_feed_tsan PRIVATE PkgConfig::FFMPEG Threads::Threads GTest::gtest)
  gtest_discover_tests(tests_live_feed_tsan TEST_PREFIX "tsan." DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS tsan ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endif()
