# The Qt WebEngine shell and the client executable. Only this library and main.cpp use Qt.
add_library(tarvelle_shell_qt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/qt_shell.h
  ${CMAKE_CURRENT_LIST_DIR}/qt_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_shell_detail.h
  ${CMAKE_CURRENT_LIST_DIR}/qt_shell_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_shell_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_shell_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_shell_message_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_shell_cookies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page.h
  ${CMAKE_CURRENT_LIST_DIR}/page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_snapshot.h
  ${CMAKE_CURRENT_LIST_DIR}/history_snapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scheme.h
  ${CMAKE_CURRENT_LIST_DIR}/scheme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform.h
  ${CMAKE_CURRENT_LIST_DIR}/platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display.h
  ${CMAKE_CURRENT_LIST_DIR}/display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/first_geometry.h
  ${CMAKE_CURRENT_LIST_DIR}/first_geometry.cpp
)
set_target_properties(tarvelle_shell_qt PROPERTIES AUTOMOC ON)
# The shell interface has a member named emit; Qt's keyword macros stay off.
target_compile_definitions(tarvelle_shell_qt PUBLIC QT_NO_KEYWORDS)
target_compile_options(tarvelle_shell_qt PRIVATE -Wall -Wextra)
# libxcb: the start-up checks that the X display answers before Qt would abort on it.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(tarvelle_shell_qt PUBLIC
  tarvelle_core Qt6::Widgets Qt6::WebEngineCore Qt6::WebEngineWidgets Qt6::WebChannel OpenSSL::Crypto
  PkgConfig::XCB)
tarvelle_embed_text(TARGET tarvelle_shell_qt NAME kBridgeScript FILE ${CMAKE_CURRENT_LIST_DIR}/bridge.js)
tarvelle_embed_text(TARGET tarvelle_shell_qt NAME kTitleCaptureScript FILE ${CMAKE_CURRENT_LIST_DIR}/title_capture.js)

add_executable(tarvelle ${CMAKE_CURRENT_LIST_DIR}/../../main.cpp)
target_link_libraries(tarvelle PRIVATE tarvelle_shell_qt tarvelle_core tarvelle_assets)
target_compile_options(tarvelle PRIVATE -Wall -Wextra)
set_target_properties(tarvelle PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/native)
if(TARVELLE_SANITIZE MATCHES "address")
  target_sources(tarvelle PRIVATE ${CMAKE_CURRENT_LIST_DIR}/asan_options.cpp)
endif()
