# The caller's web page in a real browser (Chromium driven by Playwright), run by ctest
# in the plain build when the page is built. Screenshots go to build/test-logs.
if(NOT WEB_PAGE_BUILT)
  return()
endif()
find_program(NODE_PROGRAM NAMES node nodejs)
if(NOT NODE_PROGRAM)
  message(STATUS "node not found: the browser tests are not configured")
  return()
endif()
foreach(case reading two-nodes hang-up keys renderers)
  add_test(NAME Web.${case}
    COMMAND ${NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/tests/web/browser_call.mjs ${case}
      --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR}
      --logs ${CMAKE_BINARY_DIR}/test-logs)
  set_tests_properties(Web.${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
