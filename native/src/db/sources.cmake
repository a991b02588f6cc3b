target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/schema.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/repair_sources.cmake)
