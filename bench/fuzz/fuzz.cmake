# The hostile-input run: mutated media and store files through the loaders.
if(TARGET quorilo_library)
  add_executable(fuzz_inputs ${CMAKE_CURRENT_LIST_DIR}/fuzz_inputs.cpp)
  target_link_libraries(fuzz_inputs PRIVATE quorilo_library)
  quorilo_target_flags(fuzz_inputs)
endif()
