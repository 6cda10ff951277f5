# What `cmake --install` (and so `make install` and the Debian package) puts where:
#   bin/lectern, bin/shelver               the two programs, stripped
#   share/man/man1/lectern.1, man8/shelver.8
#   share/lectern/sample/                  a ready library (display files, books, lists,
#                                          DSZ.COM), to be copied for each BBS
#   share/doc/lectern/                     the README and the sysop's guide
#   share/lectern/web/                     the caller's web page (xterm.js included)
# and, for the prefix /usr in /lib (else under the prefix, as lib/):
#   /lib/systemd/system/lectern-web.socket, lectern-web@.service, lectern-websockify.service
#                                          the web page's units, off until enabled
include(GNUInstallDirs)

# Installing must not build the tests and benchmarks: `make install` and `make package`
# build the two programs first and install only those.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS lectern shelver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped on every install, not only with `cmake --install --strip`, so that a sysop's
# plain install does not carry the debugging symbols of the default build type.
if(CMAKE_STRIP)
  foreach(program lectern shelver)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
      RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR \"strip failed on ${program}\")
    endif()")
  endforeach()
endif()

install(FILES man/lectern.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/shelver.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(DIRECTORY sample/ DESTINATION ${CMAKE_INSTALL_DATADIR}/lectern/sample
  USE_SOURCE_PERMISSIONS)
install(FILES README.md docs/sysop.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The web page as websockify serves it.
if(WEB_PAGE_BUILT)
  install(DIRECTORY ${WEB_PAGE_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/lectern/web)
endif()
# What `make install` and `make package` build first: the programs, and the page.
add_custom_target(install_parts)
add_dependencies(install_parts lectern shelver)
if(WEB_PAGE_BUILT)
  add_dependencies(install_parts web_page)
endif()
# The units name the package's places (/usr/bin, /usr/share); installed to another
# prefix they name its own, and go where systemd looks for them there. Known only at
# install time (cmake --install --prefix, the package's /usr).
install(CODE "set(LECTERN_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
set(LECTERN_STAGING_DIR \"${CMAKE_BINARY_DIR}/install-staging\")
set(LECTERN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(LECTERN_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT cmake/InstallWebUnits.cmake)

# `make package`: a Debian package of the same files, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lectern)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text library door for BBS callers, and its maintenance tool")
set(CPACK_PACKAGE_DESCRIPTION "LECTERN is a BBS door: a caller browses a library of plain-text
books, searches it and reads page by page, with bookmarks kept from call to call, while
the sysop watches the session. It reads DOOR.SYS and DORINFO1.DEF drop files and
takes the caller's line from a serial device, an inherited socket or standard input.
SHELVER maintains the library the door serves.")
set(CPACK_PACKAGE_CONTACT "LECTERN maintainers <lectern@localhost>")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The shared libraries the programs link (libsqlite3 for the full-text index among them)
# are found by dpkg-shlibdeps; lrzsz's rz is what the sample DSZ.COM hands a caller's
# upload to.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS lrzsz)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "socat, systemd | xinetd, websockify")
include(CPack)
