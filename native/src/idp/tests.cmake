tarvelle_test(idp_tests
  ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listener_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/provider_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signin_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
)
if(TARVELLE_BUILD_TESTS)
  # The provider tests answer from an HTTP server on a loopback port.
  if(NOT TARGET PkgConfig::CPP_HTTPLIB)
    pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  endif()
  target_link_libraries(idp_tests PRIVATE PkgConfig::CPP_HTTPLIB)
endif()
