tarvelle_test(crypto_tests
  ${CMAKE_CURRENT_LIST_DIR}/protect_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyring_test.cpp
)
if(TARVELLE_BUILD_TESTS)
  add_test(NAME crypto_keyring_session
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/keyring_session.sh $<TARGET_FILE:crypto_tests>)
  # The race test starts two client processes in each of its 40 rounds; under ThreadSanitizer
  # each of them sleeps a second at exit (its at-exit check) and the session takes minutes.
  set_tests_properties(crypto_keyring_session PROPERTIES TIMEOUT 480)
endif()
