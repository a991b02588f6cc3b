target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capabilities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/origin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_error.cpp
)
tarvelle_embed_text(TARGET tarvelle_core NAME capability_file FILE ${TARVELLE_TOP}/native/capabilities/default.json)
tarvelle_embed_text(TARGET tarvelle_core NAME permission_sets FILE ${TARVELLE_TOP}/native/capabilities/permission-sets.json)
tarvelle_embed_text(TARGET tarvelle_core NAME app_config FILE ${TARVELLE_TOP}/native/app.conf.json)
tarvelle_embed_text(TARGET tarvelle_core NAME window_icon_rgba FILE ${TARVELLE_TOP}/native/icons/32x32.rgba)

# The fake shell is test support: never linked into the client.
if(TARVELLE_BUILD_TESTS)
  add_library(tarvelle_fake_shell STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_shell.cpp)
  target_link_libraries(tarvelle_fake_shell PUBLIC tarvelle_core)
endif()
