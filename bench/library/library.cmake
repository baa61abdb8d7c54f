# Library store benchmark: load, save, search and sort at growing sizes.
if(TARGET quorilo_library)
  add_executable(bench_library ${CMAKE_CURRENT_LIST_DIR}/bench_library.cpp)
  target_link_libraries(bench_library PRIVATE quorilo_library)
  quorilo_target_flags(bench_library)
endif()
