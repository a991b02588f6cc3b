tarvelle_test(db_repair_tests
  ${CMAKE_CURRENT_LIST_DIR}/stable_id_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/canvas_refs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_dedupe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_projects_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_cards_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_media_test.cpp
)
