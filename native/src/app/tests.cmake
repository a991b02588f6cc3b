tarvelle_test(app_tests
  ${CMAKE_CURRENT_LIST_DIR}/dispatch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_commands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp
)
