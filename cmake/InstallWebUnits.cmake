# Run by `cmake --install` (see Install.cmake): the web page's systemd units, in /lib for
# the prefix /usr as Debian keeps a package's units, else under the prefix; the places
# they name (lectern-door, the page) changed to the prefix's own.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(units /lib/systemd/system)
else()
  set(units ${prefix}/lib/systemd/system)
endif()
foreach(unit lectern-web.socket lectern-web@.service lectern-websockify.service)
  file(READ "${LECTERN_SOURCE_DIR}/packaging/${unit}" text)
  string(REPLACE "/usr/bin/lectern-door" "${prefix}/${LECTERN_BINDIR}/lectern-door" text
    "${text}")
  string(REPLACE "/usr/share/lectern/web" "${prefix}/${LECTERN_DATADIR}/lectern/web" text
    "${text}")
  set(staged "${LECTERN_STAGING_DIR}/${unit}")
  file(WRITE "${staged}" "${text}")
  file(INSTALL "${staged}" DESTINATION "${units}"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
