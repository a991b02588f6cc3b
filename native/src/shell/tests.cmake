tarvelle_test(shell_tests
  ${CMAKE_CURRENT_LIST_DIR}/command_test.cpp
)
