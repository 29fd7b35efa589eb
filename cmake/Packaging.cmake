# The Debian package (make package, make package-check): CPack's DEB generator over the install
# rules of src/gui, src/cli and packaging/. The package's dependencies come from the shared libraries
# the programs actually link (dpkg-shlibdeps), plus what no link shows: Qt's platform plugins, which
# the window loads at run time, and the certificates libcurl checks TLS answers against.
set(LISTFERRY_MAINTAINER "Listferry Sync developers <maintainers@listferry.invalid>" CACHE STRING
    "The Debian package's maintainer")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME listferry-sync)
set(CPACK_PACKAGE_VENDOR "Listferry Sync developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LISTFERRY_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # listferry-sync_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LISTFERRY_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${LISTFERRY_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-translations-l10n")  # xdg-open opens the sign-in pages; Qt's own dialogs in Spanish
# CPack puts the summary first as the synopsis, indents the rest and turns the empty line into " .".
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy a Spotify library to TIDAL")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Listferry Sync copies your music library from Spotify to TIDAL: every
Spotify playlist you own, one playlist given by its link, or your saved
tracks. Tracks are matched by ISRC, or by duration, title and artists;
TIDAL playlists are created or brought to the Spotify order, and tracks
that TIDAL does not have are listed in a report.

The package holds the window (listferry, in Spanish) with its desktop
launcher, and the console program listferry-sync, which runs the same
engine from a settings file.")

include(CPack)
