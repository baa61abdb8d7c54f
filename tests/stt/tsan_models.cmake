# The model manager's download tests once more under ThreadSanitizer (label
# "tsan"): downloads run on worker threads that report progress and end while
# callers read, cancel and restart them.
if(QUORILO_SANITIZE)
  quorilo_tsan_variant(quorilo_stt)
  add_executable(tests_models_tsan
    ${PROJECT_SOURCE_DIR}/tests/support/test_env.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_offline_speech.cpp)
  target_include_directories(tests_models_tsan PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(tests_models_tsan PRIVATE ${QUORILO_WARNINGS} -fsanitize=thread ${QUORILO_SANITIZED_CODEGEN})
  target_link_libraries(tests_models_tsan PRIVATE quorilo_stt_tsan GTest::gtest)
  gtest_discover_tests(tests_models_tsan TEST_PREFIX "tsan." DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS tsan ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endif()
