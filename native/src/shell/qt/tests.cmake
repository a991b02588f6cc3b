# The Qt shell on a head-less engine (no display needed).
if(TARVELLE_BUILD_TESTS)
  add_executable(shell_qt_tests ${CMAKE_CURRENT_LIST_DIR}/qt_shell_test.cpp)
  target_link_libraries(shell_qt_tests PRIVATE tarvelle_shell_qt tarvelle_core tarvelle_assets GTest::gtest)
  target_compile_options(shell_qt_tests PRIVATE -Wall -Wextra)
  # Some cases load pages from an HTTP server on a loopback port of the test's own.
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(shell_qt_tests PRIVATE PkgConfig::CPP_HTTPLIB Qt6::WebEngineWidgets)
  gtest_discover_tests(shell_qt_tests DISCOVERY_MODE PRE_TEST)
  # Refused navigations against a model of the history, in a process of their own.
  add_executable(shell_qt_refusal_tests ${CMAKE_CURRENT_LIST_DIR}/refusal_test.cpp)
  target_link_libraries(shell_qt_refusal_tests PRIVATE
    tarvelle_shell_qt tarvelle_core tarvelle_assets GTest::gtest PkgConfig::CPP_HTTPLIB Qt6::WebEngineWidgets)
  target_compile_options(shell_qt_refusal_tests PRIVATE -Wall -Wextra)
  # Each sequence steps the engine through dozens of loads, and a clicked link that arrives while a
  # page is still loading counts as one the page makes as it loads: on a machine busy with other
  # engines (a parallel run under the sanitizers) the timing it checks would be the machine's.
  gtest_discover_tests(shell_qt_refusal_tests DISCOVERY_MODE PRE_TEST PROPERTIES RUN_SERIAL TRUE)
  if(TARVELLE_SANITIZE MATCHES "address")
    target_sources(shell_qt_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/asan_options.cpp)
    target_sources(shell_qt_refusal_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/asan_options.cpp)
  endif()
endif()
