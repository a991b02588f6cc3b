target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http.cpp
)
