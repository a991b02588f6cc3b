# The packages CPack makes from the install rules: a .deb, and an .rpm where rpmbuild is there
# (Debian's rpm package). `cpack` in a configured tree; scripts/package runs it on the release tree.
set(CPACK_PACKAGE_NAME ${TARVELLE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${TARVELLE_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${TARVELLE_AUTHORS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${TARVELLE_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION ${TARVELLE_LONG_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL "${TARVELLE_WEB_ORIGIN}/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
find_program(TARVELLE_RPMBUILD rpmbuild)
if(TARVELLE_RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARVELLE_AUTHORS})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Read by Qt WebEngine at run time, so not seen in the binary's library list (its helper
# process, libqt6webenginecore6-bin, comes with the engine library's own entry).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webengine6-data")
# The Secret Service keeps the data-protection key on a desktop with a session bus; the texts
# are Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-cjk")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_URL "${TARVELLE_WEB_ORIGIN}/")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${TARVELLE_LONG_DESCRIPTION})
# No /usr/lib/.build-id links: they would belong to every package built from this binary.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
# Folders that belong to the system's own packages, not to this one.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/metainfo /usr/share/icons /usr/share/icons/hicolor)
foreach(_size IN LISTS TARVELLE_ICON_DIRS)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
       /usr/share/icons/hicolor/${_size} /usr/share/icons/hicolor/${_size}/apps)
endforeach()

include(CPack)
