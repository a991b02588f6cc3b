tarvelle_test(startup_tests
  ${CMAKE_CURRENT_LIST_DIR}/dotenv_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_test.cpp
)
