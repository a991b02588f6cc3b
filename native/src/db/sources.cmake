target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/schema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sqlite_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/repair_sources.cmake)
