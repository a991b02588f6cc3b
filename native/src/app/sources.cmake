target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_commands.cpp
  # The body of save_device_tokens sits with the other device-token code.
  ${CMAKE_CURRENT_LIST_DIR}/../cloud/save_device_tokens.cpp
)
