# Stable ids, canvas reference rewriting and the start-up repair passes.
target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/stable_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/canvas_refs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_sql.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_dedupe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_projects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_cards.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_media.cpp
)
