# Audio benchmarks: playback of a long file through the sound server.
if(TARGET quorilo_audio)
  add_executable(bench_player ${CMAKE_CURRENT_LIST_DIR}/bench_player.cpp)
  target_link_libraries(bench_player PRIVATE quorilo_audio)
  quorilo_driver_flags(bench_player)
endif()
