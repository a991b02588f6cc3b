tarvelle_test(shell_tests
  ${CMAKE_CURRENT_LIST_DIR}/command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capabilities_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context_test.cpp
)
