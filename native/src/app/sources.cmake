target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
)
