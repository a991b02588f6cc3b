tarvelle_test(common_tests
  ${CMAKE_CURRENT_LIST_DIR}/file_lock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rfc3339_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf8_test.cpp
)
