target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkce.cpp
  ${CMAKE_CURRENT_LIST_DIR}/callback_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
)
