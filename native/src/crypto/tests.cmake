tarvelle_test(crypto_tests
  ${CMAKE_CURRENT_LIST_DIR}/protect_test.cpp
)
