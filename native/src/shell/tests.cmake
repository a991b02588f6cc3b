tarvelle_test(shell_tests
  ${CMAKE_CURRENT_LIST_DIR}/command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capabilities_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/origin_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_error_test.cpp
)

# Over the table built from the real front end.
tarvelle_test(embedded_assets_tests ${CMAKE_CURRENT_LIST_DIR}/embedded_assets_test.cpp)
if(TARGET embedded_assets_tests)
  target_link_libraries(embedded_assets_tests PRIVATE tarvelle_assets)
endif()
