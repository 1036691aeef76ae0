# Installing and packaging korvelt: the program in bin, its man page, and
# KORVELT.COM beside them for a real DOS machine; `cpack -G DEB` in the
# build directory makes the Debian package.
include(GNUInstallDirs)

install(TARGETS korvelt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/korvelt.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(KORVELT_DOS)
  install(FILES ${CMAKE_BINARY_DIR}/dos/KORVELT.COM DESTINATION ${CMAKE_INSTALL_DATADIR}/korvelt)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvelt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KORVELT developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert DOS line ends (CR LF) to CR alone, in place")
set(CPACK_PACKAGE_DESCRIPTION
    "korvelt converts a text file with DOS line ends (CR LF) into one with classic
Macintosh line ends (CR alone), in place, keeping a backup in TEMP while it
runs.  It runs the DOS tool KORVELT.COM on an emulated PC; KORVELT.COM itself
is in /usr/share/korvelt for use on DOS.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# The shared libraries' packages and versions as this build needs them;
# without dpkg-shlibdeps, the packages korvelt links against by name.
find_program(KORVELT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVELT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
include(CPack)
