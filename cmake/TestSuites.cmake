# GoogleTest programs registered with CTest one suite per process: the cases of a suite share one
# start-up (for the window tests a QApplication and its fonts), while a crash or hang still names
# its suite. The suites are listed when ctest starts, from the built program, so a new suite needs
# no reconfigure.
#
# vantrel_test_suites(TARGET PREFIX <name.> LABELS <labels...> TIMEOUT <seconds>
#                     [ENVIRONMENT <VAR=value...>])
function(vantrel_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;TIMEOUT" "LABELS;ENVIRONMENT")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${script} CONTENT "\
set(vantrel_suite_cmake [==[${CMAKE_COMMAND}]==])
set(vantrel_suite_exe [==[$<TARGET_FILE:${target}>]==])
set(vantrel_suite_prefix [==[${arg_PREFIX}]==])
set(vantrel_suite_labels [==[${arg_LABELS}]==])
set(vantrel_suite_timeout [==[${arg_TIMEOUT}]==])
set(vantrel_suite_environment [==[${arg_ENVIRONMENT}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/TestSuitesList.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
