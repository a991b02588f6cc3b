# What `cmake --install` puts under the prefix: the client, its desktop entry, its icons in the
# hicolor theme and its AppStream metainfo. The names and texts come from app.conf.json, so the
# package says what the running client reports about itself.
include(GNUInstallDirs)

file(READ ${TARVELLE_TOP}/native/app.conf.json _conf)
string(JSON TARVELLE_APP_ID GET "${_conf}" identifier)
string(JSON _conf_version GET "${_conf}" version)
string(JSON TARVELLE_DISPLAY_NAME GET "${_conf}" app windows 0 title)
string(JSON TARVELLE_PACKAGE_NAME GET "${_conf}" package name)
string(JSON TARVELLE_AUTHORS GET "${_conf}" package authors)
string(JSON TARVELLE_DESCRIPTION GET "${_conf}" package description)
if(NOT _conf_version VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "app.conf.json says version ${_conf_version}, the project ${PROJECT_VERSION}")
endif()
# The description names the product first; what follows it is the generic name.
string(REPLACE "${TARVELLE_DISPLAY_NAME}" "" TARVELLE_GENERIC_NAME "${TARVELLE_DESCRIPTION}")
# The longer text of the package and of the software centre's page.
set(TARVELLE_LONG_DESCRIPTION "${TARVELLE_DESCRIPTION}：在桌面窗口中打开岚序笔记的工作区，登录账户，查看账户概览与统计。")
# The class of the client's X11 windows: the shell sets the application name to the package name.
set(TARVELLE_WM_CLASS "${TARVELLE_PACKAGE_NAME}")

set(_packaging ${TARVELLE_TOP}/native/packaging)
configure_file(${_packaging}/com.drovik.tarvelle.desktop.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/${TARVELLE_APP_ID}.desktop @ONLY)
configure_file(${_packaging}/com.drovik.tarvelle.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/${TARVELLE_APP_ID}.metainfo.xml @ONLY)

install(TARGETS tarvelle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${TARVELLE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${TARVELLE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(TARVELLE_ICON_DIRS "")
foreach(_icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES ${TARVELLE_TOP}/native/icons/${_file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps
          RENAME ${TARVELLE_APP_ID}.png)
  list(APPEND TARVELLE_ICON_DIRS ${_size})
endforeach()
