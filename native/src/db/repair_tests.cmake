tarvelle_test(db_repair_tests
  ${CMAKE_CURRENT_LIST_DIR}/stable_id_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/canvas_refs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_dedupe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_projects_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_cards_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_media_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_restart_test.cpp
)
# Random dirty stores stopped at every commit and started twice at once; its own executable, as it
# forks a process per case.
tarvelle_test(db_repair_campaign_tests
  ${CMAKE_CURRENT_LIST_DIR}/repair_campaign_test.cpp
)
