tarvelle_test(web_tests
  ${CMAKE_CURRENT_LIST_DIR}/auth_views_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logout_test.cpp
)
