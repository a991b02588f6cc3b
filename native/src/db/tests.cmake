tarvelle_test(db_tests
  ${CMAKE_CURRENT_LIST_DIR}/schema_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/repair_tests.cmake)
