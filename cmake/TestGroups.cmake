# Run after a test program is linked: lists its tests and writes the CTest file that registers
# them in groups, each group a run of at most GROUP_SIZE consecutive tests of one suite.
#
# A sanitizer build's test program takes more than half a second to start and to check for leaks
# at its exit, longer than most of its tests: started once per test, the starts were more than
# half of the whole run. A group keeps the suite's own order, as a run of the whole program does,
# and stays small enough that a long suite still spreads over several cores.
#
# Inputs (-D): TEST_EXECUTABLE, TEST_PREFIX, TEST_WORKING_DIR, TEST_TIMEOUT, GROUP_SIZE, CTEST_FILE.

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_result)
if(NOT listing_result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${listing_result}):\n"
                      "${listing}\n${listing_errors}")
endif()

set(script "")
set(suite "")
set(group "")
set(group_size 0)
set(chunk 0)
set(groups_of_suite 0)
set(suite_groups "")

# Brackets keep names with spaces, quotes or semicolons out of CMake's own parsing.
macro(flush_group)
  if(group_size GREATER 0)
    math(EXPR chunk "${chunk} + 1")
    list(APPEND suite_groups "${chunk}|${group_size}|${group}")
    set(group "")
    set(group_size 0)
  endif()
endmacro()

macro(flush_suite)
  flush_group()
  list(LENGTH suite_groups count)
  foreach(entry IN LISTS suite_groups)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 number)
    list(GET parts 1 size)
    list(GET parts 2 filter)
    if(count EQUAL 1)
      set(name "${TEST_PREFIX}.${suite}")
    else()
      set(name "${TEST_PREFIX}.${suite}#${number}")
    endif()
    string(APPEND script
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] "
      "TIMEOUT ${TEST_TIMEOUT} COST ${size})\n")
  endforeach()
  set(suite_groups "")
  set(chunk 0)
endmacro()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ #]+)")
    set(test "${CMAKE_MATCH_1}")
    if(suite STREQUAL "")
      continue()
    endif()
    if(test MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
      # Listed on its own and never run, so that every run shows what stays disabled.
      set(name "${TEST_PREFIX}.${suite}.${test}")
      string(APPEND script
        "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.${test}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
      continue()
    endif()
    if(group_size EQUAL GROUP_SIZE)
      flush_group()
    endif()
    if(group_size GREATER 0)
      string(APPEND group ":")
    endif()
    string(APPEND group "${suite}.${test}")
    math(EXPR group_size "${group_size} + 1")
  elseif(line MATCHES "^([^ #]+)\\.")
    if(NOT suite STREQUAL "")
      flush_suite()
    endif()
    set(suite "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suite STREQUAL "")
  flush_suite()
endif()

file(WRITE "${CTEST_FILE}" "${script}")
