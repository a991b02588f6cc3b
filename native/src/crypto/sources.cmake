target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/protect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_store.cpp
)
