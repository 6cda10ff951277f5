# What `cmake --install` (and so `make install` and the Debian package) puts where, under
# the prefix (/usr for the package):
#   bin/lectern, bin/shelver               the two programs, stripped
#   bin/lectern-door                       the telnet door: a node, the caller's name,
#                                          DOOR.SYS, the door on standard input and output
#   share/man/man1/lectern.1.gz, man8/shelver.8.gz, man8/lectern-door.8.gz
#   share/lectern/sample/                  a ready library (display files, books, lists,
#                                          DSZ.COM), to be copied for each BBS
#   share/doc/lectern/                     the README, the sysop's guide, copyright and
#                                          changelog.gz
#   share/lectern/web/                     the caller's web page (xterm.js included)
#   lib/sysusers.d/lectern.conf, lib/tmpfiles.d/lectern.conf
#                                          the lectern user and its directories
# and, for the prefix /usr in /etc and /lib (else under the prefix, as etc/ and lib/):
#   /etc/default/lectern-door              the telnet door's settings, all commented
#   /etc/xinetd.d/lectern                  the telnet door under xinetd, disabled
#   /etc/logrotate.d/lectern               the call log's rotation
#   /lib/systemd/system/lectern.socket, lectern@.service   the same under systemd
#   /lib/systemd/system/lectern-web.socket, lectern-web@.service, lectern-websockify.service
#                                          the web page's units, off until enabled
# The package's maintainer scripts (packaging/postinst, prerm, postrm) make the user, its
# directories and the library; a plain install leaves that to the sysop.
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
# The rest depends on the prefix installed to, known only then (cmake --install --prefix,
# the package's /usr): made by InstallPrefixed.cmake at install time.
install(CODE "set(LECTERN_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
set(LECTERN_STAGING_DIR \"${CMAKE_BINARY_DIR}/install-staging\")
set(LECTERN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(LECTERN_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
set(LECTERN_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
set(LECTERN_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")")
install(SCRIPT cmake/InstallPrefixed.cmake)

# `make package`: a Debian package of the same files, installed under /usr. The address
# is a setting, for whoever builds and signs the package.
set(PACKAGE_MAINTAINER "LECTERN maintainers <lectern@lists.example.org>" CACHE STRING
  "the Debian package's Maintainer field")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lectern)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text library door for BBS callers, and its maintenance tool")
# The extended description, at most 80 columns a line as dpkg shows it.
set(CPACK_PACKAGE_DESCRIPTION "LECTERN is a BBS door: a caller browses a library of plain-text books,
searches it and reads page by page, with bookmarks kept from call to call,
while the sysop watches the session. It reads the DOOR.SYS, DORINFO1.DEF and
DOOR32.SYS drop files, and takes the caller's line from a serial device, an
inherited socket or standard input and output, with the telnet protocol and
CP437 screens translated for UTF-8 terminals.
SHELVER maintains the library the door serves.

The package also sets up a telnet door: lectern-door takes a free node, asks
the caller's name and starts the door, under systemd units or an xinetd entry
(both shipped disabled), as the system user lectern it makes, on a library
made from the sample.")
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The shared libraries the programs link (libsqlite3 for the full-text index among them)
# are found by dpkg-shlibdeps. The maintainer scripts make the user and directories with
# systemd-sysusers and systemd-tmpfiles (systemd, or their stand-alone packages); flock
# and runuser are essential. lrzsz's rz is what the sample DSZ.COM hands a caller's
# upload to.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "systemd | systemd-standalone-sysusers | systemd-sysusers, systemd | systemd-standalone-tmpfiles | systemd-tmpfiles")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS lrzsz)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "socat, xinetd, logrotate, websockify")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/conffiles ${CMAKE_SOURCE_DIR}/packaging/postinst
  ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
