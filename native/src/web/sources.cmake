target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rect_payload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
)
tarvelle_embed_text(TARGET tarvelle_core NAME kHomeLinkScript FILE ${CMAKE_CURRENT_LIST_DIR}/home_link.js)
tarvelle_embed_text(TARGET tarvelle_core NAME kUserDeviceScript FILE ${CMAKE_CURRENT_LIST_DIR}/user_device.js)
