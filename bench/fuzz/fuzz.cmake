# The hostile-input run: mutated media and store files through the loaders, and
# given files through every path that reads media.
if(TARGET quorilo_capture)
  add_executable(fuzz_inputs ${CMAKE_CURRENT_LIST_DIR}/fuzz_inputs.cpp)
  target_link_libraries(fuzz_inputs PRIVATE quorilo_capture)
  quorilo_target_flags(fuzz_inputs)
endif()
