# The Whisper benchmark's helper: our engine, with the random-weight model writer and
# the local hub stand-in shared with the tests. Built on demand by bench/whisper.sh.
add_executable(whisper_bench EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_SOURCE_DIR}/whisper_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/ggml_whisper_model.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/http_test_server.cpp)
target_include_directories(whisper_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(whisper_bench PRIVATE quorilo_stt)
quorilo_driver_flags(whisper_bench)
