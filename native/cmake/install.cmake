# What `cmake --install` puts under the prefix: the client, its desktop entry, its icons in the
# hicolor theme, its AppStream metainfo, its manual page, and the copyright and changelog in its
# documentation folder. The names and texts come from app.conf.json, so the package says what the
# running client reports about itself; the version and the release date come from the project.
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
# As the metainfo, the copyright file and the .rpm state it.
set(TARVELLE_LICENSE "LicenseRef-proprietary")
# Who answers for the packages (Debian's Maintainer, the .rpm's Packager, the changelog's
# trailer). The domain is the one the application identifier is named after.
set(TARVELLE_MAINTAINER "${TARVELLE_AUTHORS} <packages@drovik.com>"
    CACHE STRING "The packages' maintainer: a name and an e-mail address in angle brackets")
if(NOT TARVELLE_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "TARVELLE_MAINTAINER is \"${TARVELLE_MAINTAINER}\": give a name and an "
                      "e-mail address, as \"Name <someone@example.org>\"")
endif()

if(NOT TARVELLE_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "TARVELLE_RELEASE_DATE is \"${TARVELLE_RELEASE_DATE}\": write it as YYYY-MM-DD")
endif()
# The changelog's trailer wants the date as RFC 2822 (with its day of the week); date(1) also
# refuses a day the calendar does not have.
execute_process(COMMAND date -u -R -d "${TARVELLE_RELEASE_DATE}"
                OUTPUT_VARIABLE TARVELLE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_VARIABLE _date_error RESULT_VARIABLE _date_rc)
if(NOT _date_rc EQUAL 0)
  message(FATAL_ERROR "TARVELLE_RELEASE_DATE ${TARVELLE_RELEASE_DATE} is not a date: ${_date_error}")
endif()

set(_packaging ${TARVELLE_TOP}/native/packaging)
configure_file(${_packaging}/com.drovik.tarvelle.desktop.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/${TARVELLE_APP_ID}.desktop @ONLY)
configure_file(${_packaging}/com.drovik.tarvelle.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/${TARVELLE_APP_ID}.metainfo.xml @ONLY)

# The manual page and the changelog are installed compressed, as Debian has them: gzip -9 with no
# name or time stamp, so that the same sources give the same bytes.
function(tarvelle_gzip_template template out)
  get_filename_component(_plain ${out} NAME_WLE)
  set(_plain ${CMAKE_CURRENT_BINARY_DIR}/packaging/${_plain})
  configure_file(${template} ${_plain} @ONLY)
  execute_process(COMMAND gzip -9 -n -c ${_plain} OUTPUT_FILE ${out} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gzip ${_plain} failed (${_rc})")
  endif()
endfunction()
configure_file(${_packaging}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright @ONLY)
# A package built from this tree by its own authors is native: its changelog is changelog.gz.
tarvelle_gzip_template(${_packaging}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
tarvelle_gzip_template(${_packaging}/tarvelle.1.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/tarvelle.1.gz)

install(TARGETS tarvelle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/tarvelle.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
