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

# vexa_add_test(NAME SOURCES ... [LIBS ...] [LABELS LABEL])
# One label per test program: discovered tests take only one. CTest selects
# labels by regular expression, so "linux-threaded" answers both -L linux and
# -L threaded.
# Natively each test case is its own CTest test. Under Wine a whole program is
# one CTest test: every Wine start costs about a second. Such a program runs
# through run-whole-test.sh, so that a test skipped inside it is not a pass.
function(vexa_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name}
             COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/run-whole-test.sh" ${CMAKE_CROSSCOMPILING_EMULATOR}
                     "$<TARGET_FILE:${name}>")
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS "${ARG_LABELS}")
  endif()
endfunction()
