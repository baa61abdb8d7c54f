# Capture benchmarks: the importer's audio extraction, and recordings through the
# capture controller (CPU time, stop-to-note time, delay to the live feed).
if(TARGET quorilo_capture)
  add_executable(bench_import ${CMAKE_CURRENT_LIST_DIR}/bench_import.cpp)
  target_link_libraries(bench_import PRIVATE quorilo_capture)
  quorilo_driver_flags(bench_import)

  # Every path that reads media, one per run, for files of many audio tracks.
  add_executable(bench_media_paths ${CMAKE_CURRENT_LIST_DIR}/bench_media_paths.cpp)
  target_link_libraries(bench_media_paths PRIVATE quorilo_capture)
  quorilo_driver_flags(bench_media_paths)

  # libpulse-simple for the bare reference record streams of the delay measurement.
  pkg_check_modules(LIBPULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
  add_executable(bench_recording ${CMAKE_CURRENT_LIST_DIR}/bench_recording.cpp)
  target_link_libraries(bench_recording PRIVATE quorilo_capture quorilo_transcription quorilo_bench_engines
    PkgConfig::LIBPULSE_SIMPLE)
  quorilo_driver_flags(bench_recording)
endif()
