# Run by `cmake --install` (see Install.cmake): the files whose place or text depends on
# the prefix installed to. The sources name the package's places (/usr/bin, /etc,
# /usr/share); for another prefix those names are changed to its own, and the units go
# where systemd looks for them there. Man pages and the changelog are
# compressed as Debian wants them, with gzip -9n: no name or time in the header, so that
# every build gives the same bytes.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(etc /etc)
  set(units /lib/systemd/system)
else()
  set(etc ${prefix}/etc)
  set(units ${prefix}/lib/systemd/system)
endif()
set(bin ${prefix}/${LECTERN_BINDIR})
set(man ${prefix}/${LECTERN_MANDIR})
set(doc ${prefix}/${LECTERN_DOCDIR})

# lectern_install(SOURCE DIRECTORY NAME PROGRAM|FILE|GZIP): SOURCE (relative to the
# source tree) as DIRECTORY/NAME; a program or file with the package's paths changed to
# this prefix's (the pages describe the package).
function(lectern_install source directory name kind)
  file(READ "${LECTERN_SOURCE_DIR}/${source}" text)
  if(NOT kind STREQUAL "GZIP")
    string(REPLACE "/usr/bin/lectern-door" "${bin}/lectern-door" text "${text}")
    string(REPLACE "/etc/default/lectern-door" "${etc}/default/lectern-door" text "${text}")
    string(REPLACE "/usr/share/lectern/web" "${prefix}/${LECTERN_DATADIR}/lectern/web" text
      "${text}")
  endif()
  set(staged "${LECTERN_STAGING_DIR}/${source}/${name}")
  if(kind STREQUAL "GZIP")
    file(WRITE "${staged}.plain" "${text}")
    execute_process(COMMAND gzip -9n -c "${staged}.plain" OUTPUT_FILE "${staged}"
      RESULT_VARIABLE zipped)
    if(NOT zipped EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${source}")
    endif()
  else()
    file(WRITE "${staged}" "${text}")
  endif()
  if(kind STREQUAL "PROGRAM")
    set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
      WORLD_EXECUTE)
  else()
    set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  file(INSTALL "${staged}" DESTINATION "${directory}" PERMISSIONS ${mode})
endfunction()

lectern_install(scripts/lectern-door "${bin}" lectern-door PROGRAM)
lectern_install(man/lectern.1 "${man}/man1" lectern.1.gz GZIP)
lectern_install(man/shelver.8 "${man}/man8" shelver.8.gz GZIP)
lectern_install(man/lectern-door.8 "${man}/man8" lectern-door.8.gz GZIP)
lectern_install(packaging/copyright "${doc}" copyright FILE)
lectern_install(packaging/changelog "${doc}" changelog.gz GZIP)
lectern_install(packaging/lectern-door.default "${etc}/default" lectern-door FILE)
lectern_install(packaging/xinetd "${etc}/xinetd.d" lectern FILE)
lectern_install(packaging/logrotate "${etc}/logrotate.d" lectern FILE)
lectern_install(packaging/lectern.socket "${units}" lectern.socket FILE)
lectern_install(packaging/lectern@.service "${units}" lectern@.service FILE)
foreach(unit lectern-web.socket lectern-web@.service lectern-websockify.service)
  lectern_install(packaging/${unit} "${units}" ${unit} FILE)
endforeach()
lectern_install(packaging/sysusers.conf "${prefix}/lib/sysusers.d" lectern.conf FILE)
lectern_install(packaging/tmpfiles.conf "${prefix}/lib/tmpfiles.d" lectern.conf FILE)
