# Run by ctest (see TestSuites.cmake): one test per suite the program lists.
if(NOT EXISTS "${vantrel_suite_exe}")
  # A failing test rather than none at all: a missing program must not pass as an empty suite.
  add_test("${vantrel_suite_prefix}NOT_BUILT" "${vantrel_suite_exe}")
  set_tests_properties("${vantrel_suite_prefix}NOT_BUILT" PROPERTIES LABELS "${vantrel_suite_labels}")
  return()
endif()
execute_process(COMMAND "${vantrel_suite_cmake}" -E env ${vantrel_suite_environment}
                        "${vantrel_suite_exe}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE failed TIMEOUT 60)
if(failed)
  add_test("${vantrel_suite_prefix}LIST_FAILED" "${vantrel_suite_exe}" --gtest_list_tests)
  set_tests_properties("${vantrel_suite_prefix}LIST_FAILED" PROPERTIES LABELS "${vantrel_suite_labels}"
                       ENVIRONMENT "${vantrel_suite_environment}")
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with a dot, typed suites add "  # TypeParam = ...".
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${vantrel_suite_prefix}${suite}")
    add_test("${name}" "${vantrel_suite_exe}" "--gtest_filter=${suite}.*" --gtest_brief=1)
    set_tests_properties("${name}" PROPERTIES LABELS "${vantrel_suite_labels}"
                         TIMEOUT "${vantrel_suite_timeout}" ENVIRONMENT "${vantrel_suite_environment}")
    # These capture into /dev/full to see a failed write; a capture holds its file for itself,
    # so two of them at once would refuse each other.
    if(suite MATCHES "^(TerminalTest|TerminalFeedTest)$")
      set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK dev_full)
    endif()
  endif()
endforeach()
