# The caller's web page: the page's own files from web/ and xterm.js from the npm lock
# file, which `npm ci` brings into the build tree, assembled in build/web/page, ready to
# be served by websockify as it is and installed. LECTERN_WEB=OFF builds without it
# (and without npm); AUTO builds it when npm is found.
set(LECTERN_WEB AUTO CACHE STRING "build the caller's web page: ON, OFF or AUTO")
set(WEB_NPM_DIR ${CMAKE_BINARY_DIR}/web)
set(WEB_PAGE_DIR ${WEB_NPM_DIR}/page)
set(WEB_PAGE_BUILT FALSE)
# The sanitizer and fuzz builds test the programs alone: AUTO leaves the page to the others.
if(LECTERN_WEB STREQUAL "AUTO" AND (SANITIZE OR BUILD_FUZZERS))
  set(LECTERN_WEB_NOW OFF)
else()
  set(LECTERN_WEB_NOW ${LECTERN_WEB})
endif()
if(NOT LECTERN_WEB_NOW STREQUAL "OFF")
  find_program(NPM_PROGRAM npm)
  if(NOT NPM_PROGRAM)
    if(LECTERN_WEB STREQUAL "ON")
      message(FATAL_ERROR "LECTERN_WEB=ON needs npm (scripts/install-deps brings it)")
    endif()
    message(STATUS "npm not found: the web page is not built (scripts/install-deps brings it)")
  endif()
endif()
if(NOT LECTERN_WEB_NOW STREQUAL "OFF" AND NPM_PROGRAM)
  set(WEB_PAGE_BUILT TRUE)
  set(WEB_SOURCE ${CMAKE_SOURCE_DIR}/web)
  set(WEB_PAGE_OWN ${WEB_SOURCE}/index.html ${WEB_SOURCE}/lectern.js ${WEB_SOURCE}/lectern.css)
  set(XTERM ${WEB_NPM_DIR}/node_modules/@xterm/xterm)
  set(XTERM_WEBGL ${WEB_NPM_DIR}/node_modules/@xterm/addon-webgl)
  # Exactly the lock file's versions, fetched only when the lock file changes.
  add_custom_command(OUTPUT ${WEB_NPM_DIR}/npm-ci.stamp
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${WEB_SOURCE}/package.json
      ${WEB_SOURCE}/package-lock.json ${WEB_NPM_DIR}
    COMMAND ${NPM_PROGRAM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${WEB_NPM_DIR}/npm-ci.stamp
    WORKING_DIRECTORY ${WEB_NPM_DIR}
    DEPENDS ${WEB_SOURCE}/package.json ${WEB_SOURCE}/package-lock.json
    COMMENT "npm ci: xterm.js for the web page, Playwright for its test")
  # The browser loads these and nothing else: no source maps, no other site.
  add_custom_command(OUTPUT ${WEB_PAGE_DIR}/index.html
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${WEB_PAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WEB_PAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${WEB_PAGE_OWN} ${XTERM}/lib/xterm.mjs
      ${XTERM}/css/xterm.css ${XTERM_WEBGL}/lib/addon-webgl.mjs ${WEB_PAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${XTERM}/LICENSE ${WEB_PAGE_DIR}/LICENSE.xterm.txt
    COMMAND ${CMAKE_COMMAND} -E copy ${XTERM_WEBGL}/LICENSE
      ${WEB_PAGE_DIR}/LICENSE.addon-webgl.txt
    DEPENDS ${WEB_NPM_DIR}/npm-ci.stamp ${WEB_PAGE_OWN}
    COMMENT "the web page in ${WEB_PAGE_DIR}")
  add_custom_target(web_page ALL DEPENDS ${WEB_PAGE_DIR}/index.html)
endif()
