tarvelle_test(cloud_tests
  ${CMAKE_CURRENT_LIST_DIR}/http_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tokens_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/save_device_tokens_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presence_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_test.cpp
)
if(TARVELLE_BUILD_TESTS)
  # The tests answer from an HTTP server on a loopback port.
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(cloud_tests PRIVATE PkgConfig::CPP_HTTPLIB)
endif()
