# Library benchmarks: the store (load, save, search, sort at growing sizes) and
# the note export in every format.
if(TARGET quorilo_library)
  foreach(name bench_library bench_export)
    add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
    target_link_libraries(${name} PRIVATE quorilo_library)
    quorilo_driver_flags(${name})
  endforeach()
endif()
