# The checks of an installed tree, of the package's telnet door and of the sysop's guide,
# run by ctest in the plain build (what they check does not change under a sanitizer).
# One install into install-test/ is their fixture. And the check of scripts/run-tests'
# output against the README.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_FOUND)
  message(STATUS "python3 not found: the install and guide checks are not configured")
  return()
endif()

set(INSTALL_TEST_ROOT ${CMAKE_BINARY_DIR}/install-test)
set(INSTALL_CHECKS ${CMAKE_SOURCE_DIR}/tests/install/installed_tree.py)
set(GUIDE_CHECKS ${CMAKE_SOURCE_DIR}/tests/install/guide_examples.py)
set(DOOR_CHECKS ${CMAKE_SOURCE_DIR}/tests/install/lectern_door.py)
set(CHECK_OPTIONS --build ${CMAKE_BINARY_DIR} --root ${INSTALL_TEST_ROOT}
  --source ${CMAKE_SOURCE_DIR})

add_test(NAME Install.Setup COMMAND Python3::Interpreter ${INSTALL_CHECKS} setup ${CHECK_OPTIONS})
set_tests_properties(Install.Setup PROPERTIES FIXTURES_SETUP installed_tree TIMEOUT 300)

foreach(check layout manpages local-call package lintian)
  add_test(NAME Install.${check}
    COMMAND Python3::Interpreter ${INSTALL_CHECKS} ${check} ${CHECK_OPTIONS})
  set_tests_properties(Install.${check} PROPERTIES FIXTURES_REQUIRED installed_tree
    SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
# Each makes a package under the build tree's _CPack_Packages: one at a time.
set_tests_properties(Install.package Install.lintian PROPERTIES RUN_SERIAL TRUE)

foreach(check name-prompt settings refusals)
  add_test(NAME Door.${check}
    COMMAND Python3::Interpreter ${DOOR_CHECKS} ${check} ${CHECK_OPTIONS})
  set_tests_properties(Door.${check} PROPERTIES FIXTURES_REQUIRED installed_tree
    SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()

foreach(example coverage library cron dsz serial-door-sys serial-dorinfo stdio-xinetd
    stdio-systemd nodes socket-door-sys socket-door32 call-log watch web)
  add_test(NAME Guide.${example}
    COMMAND Python3::Interpreter ${GUIDE_CHECKS} ${example} ${CHECK_OPTIONS})
  set_tests_properties(Guide.${example} PROPERTIES FIXTURES_REQUIRED installed_tree
    SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()

add_test(NAME Scripts.run-tests COMMAND Python3::Interpreter
  ${CMAKE_SOURCE_DIR}/tests/scripts/run_tests_check.py run-tests --source ${CMAKE_SOURCE_DIR})
set_tests_properties(Scripts.run-tests PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
