tarvelle_test(idp_tests
  ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listener_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_format_test.cpp
)
