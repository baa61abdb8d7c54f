# Capture benchmarks: the importer's audio extraction.
if(TARGET quorilo_capture)
  add_executable(bench_import ${CMAKE_CURRENT_LIST_DIR}/bench_import.cpp)
  target_link_libraries(bench_import PRIVATE quorilo_capture)
  quorilo_target_flags(bench_import)
endif()
