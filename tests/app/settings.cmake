# The settings window's widget tests press buttons and keys through Qt Test.
if(TARGET tests_app)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(tests_app PRIVATE Qt6::Test)
endif()
