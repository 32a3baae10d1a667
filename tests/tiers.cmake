# The tiers of tests, as ctest labels (ctest -L unit, -L system, ...):
#   unit           the C++ suites (GoogleTest);
#   system         the real program as scripts and users meet it (the shell and Python tests);
#   memory         peak memory and speed, measured from outside: alone, not under the sanitizers;
#   accessibility  real windows and screen readers in a real X server (Xvfb);
#   cluster        the Slurm of its own that slurm_parts starts.
# scripts/test.sh --quick runs unit and system; the full run all of them. Included at the top
# of tests/CMakeLists.txt; the tests are labelled at its end (below), wherever they were added.

# Each GoogleTest executable is one test of the unit tier, a process for all its cases: a
# process per case, as gtest_discover_tests makes them, took 1.7 times as long (41.7 s
# against 25.2 s of test time on 2 cores), each starting and setting up its suite again; under
# the sanitizers 2.5 times (150 s against 59 s). Only failures are printed, with their case names
# ("[  FAILED  ] Suite.Case"); build/tests/NAME --gtest_filter=Suite.Case runs one case.
# -DCOLOURFIELD_TEST_EACH_CASE=ON makes a test per case again, for ctest -R on a case.
# This replaces GoogleTest's own gtest_discover_tests for the calls in this folder, so that
# every suite added the usual way is run so too.
option(COLOURFIELD_TEST_EACH_CASE "A ctest test for each GoogleTest case" OFF)
function(gtest_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX;DISCOVERY_TIMEOUT;DISCOVERY_MODE"
                        "PROPERTIES")
  if(COLOURFIELD_TEST_EACH_CASE)
    set(options "")
    foreach(option TEST_PREFIX DISCOVERY_TIMEOUT DISCOVERY_MODE)
      if(DEFINED arg_${option})
        list(APPEND options ${option} ${arg_${option}})
      endif()
    endforeach()
    _gtest_discover_tests(${target} ${options} ${arg_UNPARSED_ARGUMENTS}
                          PROPERTIES LABELS unit ${arg_PROPERTIES})
    return()
  endif()
  set(name ${arg_TEST_PREFIX}${target})
  add_test(NAME ${name} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS unit ${arg_PROPERTIES})
endfunction()

# Labels every test of this folder not labelled yet, by its name: a case of a GoogleTest
# executable run with a filter or an environment of its own is named as a case is
# (WindowOnSmallScreenAtDoubleScale), a unit test; the others are system tests unless named
# here.
function(colourfield_label_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} LABELS labels)
    if(labels)
      continue()
    endif()
    if(test MATCHES "^[A-Z]")
      set(tier unit)
    elseif(test MATCHES "^(orca|screen_reader|real_window|real_field_window)$")
      set(tier accessibility)
    elseif(test MATCHES "_memory$|^render_scale$")
      set(tier memory)
    elseif(test STREQUAL "slurm_parts")
      set(tier cluster)
    else()
      set(tier system)
    endif()
    set_tests_properties(${test} PROPERTIES LABELS ${tier})
  endforeach()
endfunction()
cmake_language(DEFER CALL colourfield_label_tests)
