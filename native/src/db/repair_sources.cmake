# Stable ids, canvas reference rewriting and the start-up repair passes.
target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/stable_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/canvas_refs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repair_json.cpp
)
