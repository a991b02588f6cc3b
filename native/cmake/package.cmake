# The packages CPack makes from the install rules: a .deb, and an .rpm where rpmbuild is there
# (Debian's rpm package). `cpack` in a configured tree; scripts/package runs it on the release tree.
set(CPACK_PACKAGE_NAME ${TARVELLE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${TARVELLE_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${TARVELLE_MAINTAINER})
# The package managers' own texts are English (Debian translates them apart from the package);
# the Chinese description follows as a paragraph of its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for the ${TARVELLE_DISPLAY_NAME} note service")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Opens the workspace of the ${TARVELLE_DISPLAY_NAME} note service, a card-based canvas"
  "kept in the cloud, in a desktop window, signs in to the account through"
  "the service's own pages and shows the account's overview and statistics."
  ""
  "${TARVELLE_LONG_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${TARVELLE_WEB_ORIGIN}/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
find_program(TARVELLE_RPMBUILD rpmbuild)
if(TARVELLE_RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARVELLE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Read by Qt WebEngine at run time, so not seen in the binary's library list (its helper
# process, libqt6webenginecore6-bin, comes with the engine library's own entry).
# xdg-utils: links open in the system browser through xdg-open. A Depends, not a Recommends:
# under a forced update the mask blocks every control but its download link, so without
# xdg-open the client is a dead end; and xdg-utils depends on nothing itself.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webengine6-data, xdg-utils")
# The Secret Service keeps the data-protection key on a desktop with a session bus; the texts
# are Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-cjk")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE ${TARVELLE_LICENSE})
set(CPACK_RPM_PACKAGE_URL "${TARVELLE_WEB_ORIGIN}/")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# xdg-open, for the same reason as the .deb's Depends.
set(CPACK_RPM_PACKAGE_REQUIRES "xdg-utils")
# No /usr/lib/.build-id links: they would belong to every package built from this binary.
# CPack has no setting for the Packager tag; these lines stand in the preamble of the .spec
# file it hands to rpmbuild.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none\nPackager: ${TARVELLE_MAINTAINER}")
# Folders that belong to the system's own packages, not to this one.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/metainfo /usr/share/icons /usr/share/icons/hicolor
    /usr/share/man /usr/share/man/man1)
foreach(_size IN LISTS TARVELLE_ICON_DIRS)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
       /usr/share/icons/hicolor/${_size} /usr/share/icons/hicolor/${_size}/apps)
endforeach()

include(CPack)
