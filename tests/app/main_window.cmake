# The window tests drive widgets with Qt's test input events.
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET tests_app)
  target_link_libraries(tests_app PRIVATE Qt6::Test)
endif()
