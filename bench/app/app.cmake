# The start-up benchmark's reference program (bench/app/startup.sh).
if(QUORILO_APP)
  add_executable(bench_empty_window ${CMAKE_CURRENT_LIST_DIR}/empty_window.cpp)
  target_link_libraries(bench_empty_window PRIVATE Qt6::Widgets)
  quorilo_driver_flags(bench_empty_window)
endif()
