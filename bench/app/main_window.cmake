# Main window at growing library sizes: list shown, search keystroke, detail of a
# long transcript, one highlight update, and the main thread's share of a save.
if(TARGET quorilo_app)
  add_executable(bench_main_window ${CMAKE_CURRENT_LIST_DIR}/bench_main_window.cpp)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(bench_main_window PRIVATE quorilo_app Qt6::Test)
  quorilo_driver_flags(bench_main_window)
endif()
