# Installing and packaging korvelt: the program in bin, its man page, its
# copyright and changelog, its desktop entry, and KORVELT.COM beside them
# for a real DOS machine; `cpack -G DEB` in the build directory makes the Debian package,
# which lintian accepts (tests/package/package_test.sh checks it).
include(GNUInstallDirs)

# The man page and the changelog go compressed, as Debian has them; the
# changelog's first entry is the version being built.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog korvelt_changelog_top LIMIT_COUNT 1)
if(NOT korvelt_changelog_top MATCHES "^korvelt \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${korvelt_changelog_top}', "
                      "not an entry for korvelt ${PROJECT_VERSION}")
endif()
set(korvelt_compressed)
foreach(source docs/korvelt.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                     COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/${source} > ${compressed}
                     DEPENDS ${CMAKE_SOURCE_DIR}/${source})
  list(APPEND korvelt_compressed ${compressed})
endforeach()
add_custom_target(korvelt_docs ALL DEPENDS ${korvelt_compressed})
# Everything `cmake --install` takes from the build, for scripts/run.sh to
# build before its first run: the install line works after it.
add_custom_target(korvelt_installable DEPENDS korvelt korvelt_docs)
if(KORVELT_DOS)
  add_dependencies(korvelt_installable korvelt_com)
endif()

install(TARGETS korvelt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/packaging/korvelt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(KORVELT_DOS)
  install(FILES ${CMAKE_BINARY_DIR}/dos/KORVELT.COM DESTINATION ${CMAKE_INSTALL_DATADIR}/korvelt)
endif()
# For file managers: files dropped on korvelt, or "Open With" korvelt, are
# converted in a terminal window that stays until it is read.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvelt.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvelt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KORVELT developers <korvelt@example.org>")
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
