# GoogleTest for every build: the system package natively, its sources for
# the Windows cross builds.
if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# GoogleTest's and GoogleMock's headers, compiled once per tree and reused by
# every test program: parsing them again for each test source was a large
# part of each tree's build time.
add_library(vexa_test_headers STATIC "${PROJECT_SOURCE_DIR}/tests/support/TestHeaders.cpp")
target_link_libraries(vexa_test_headers PUBLIC GTest::gmock)
target_precompile_headers(vexa_test_headers PRIVATE <gmock/gmock.h> <gtest/gtest.h>)

# The test programs labelled "threaded", the only ones the ThreadSanitizer
# tree runs, so that it builds no others.
add_custom_target(vexa_threaded_tests)

# The 32-bit test programs whose code differs with the width, which the
# kernel run's guest runs under 32-bit Wine (this machine cannot execute
# 32-bit code): marked WINE32_GUEST, built by this target, and named one per
# line, relative to the tree, in wine32-guest-tests.txt, the list
# tests/kernel/wine-guest.sh runs. The 32-bit tree builds no other test.
add_custom_target(vexa_wine32_guest_tests)
set(VEXA_WINE32_GUEST_LIST "${CMAKE_BINARY_DIR}/wine32-guest-tests.txt")

# vexa_add_test(NAME SOURCES ... [LIBS ...] [LABELS LABEL] [WINE32_GUEST])
# One label per test program: discovered tests take only one. CTest selects
# labels by regular expression, so "linux-threaded" answers both -L linux and
# -L threaded.
# Natively each test case is its own CTest test. Under Wine a whole program is
# one CTest test: every Wine start costs about a second.
# A test that cannot run on this machine skips with GTEST_SKIP, saying why;
# CTest counts it as skipped, never as passed (gtest_discover_tests sets the
# same rule for each test case). That a skip fails a run on CI is the test
# command's rule (scripts/test-all.sh), made in that one place.
function(vexa_add_test name)
  cmake_parse_arguments(ARG "WINE32_GUEST" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM vexa_test_headers)
  if(ARG_LABELS MATCHES "threaded")
    add_dependencies(vexa_threaded_tests ${name})
  endif()
  if(ARG_WINE32_GUEST AND WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_dependencies(vexa_wine32_guest_tests ${name})
    set_property(GLOBAL APPEND PROPERTY VEXA_WINE32_GUEST_TESTS ${name})
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS "${ARG_LABELS}")
  endif()
endfunction()

# Writes wine32-guest-tests.txt once every test is declared.
function(vexa_write_wine32_guest_list)
  get_property(names GLOBAL PROPERTY VEXA_WINE32_GUEST_TESTS)
  set(lines "")
  foreach(name IN LISTS names)
    get_target_property(folder ${name} BINARY_DIR)
    file(RELATIVE_PATH folder "${CMAKE_BINARY_DIR}" "${folder}")
    string(APPEND lines "${folder}/$<TARGET_FILE_NAME:${name}>\n")
  endforeach()
  file(GENERATE OUTPUT "${VEXA_WINE32_GUEST_LIST}" CONTENT "${lines}")
endfunction()
