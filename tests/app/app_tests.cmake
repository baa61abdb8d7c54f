# The application's widget tests drive widgets with QTest.
if(TARGET tests_app)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(tests_app PRIVATE Qt6::Test)
endif()
