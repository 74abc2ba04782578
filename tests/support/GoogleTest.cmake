# Provides the targets GTest::gtest and GTest::gtest_main and sets FARM_GTEST_FOUND, or, where
# GoogleTest cannot be had, sets FARM_GTEST_FOUND to OFF and FARM_GTEST_MISSING to the reason.
#
# The sanitizer builds and the cross build compile GoogleTest from the sources Debian ships in
# /usr/src/googletest, with this build's compiler and sanitizers, so that the test framework is
# instrumented like the code it drives and exists for the target system at all. The plain native
# build uses the installed library, falling back to the sources when there is none.
#
# Without GoogleTest, FARM_GTEST_FOUND is OFF and the suites that need it are left out; with
# FARM_REQUIRE_TESTS (as the test command configures) the configure stops instead.
#
# farm_gtest_program, below, is how every suite makes a GoogleTest program.
include(GoogleTest)

# farm_gtest_program(target LABEL label TIMEOUT seconds SOURCES ... LIBRARIES ... [DEFINITIONS ...])
# A GoogleTest program whose every test case is a ctest test of its own, with the given label and
# time limit. The cases are listed when ctest starts, not at build time, so that a cross build
# needs its emulator only for running the tests. FARM_TEST_TARGET_SYSTEM ("win32" or "posix") is
# the system CMake builds for: what the tests expect of the platform comes from it, not from the
# backend the build chose.
function(farm_gtest_program target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "LABEL;TIMEOUT" "SOURCES;LIBRARIES;DEFINITIONS")
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main farm_options)
  if(WIN32)
    set(system win32)
  else()
    set(system posix)
  endif()
  target_compile_definitions(${target} PRIVATE FARM_TEST_TARGET_SYSTEM="${system}"
                                               ${ARG_DEFINITIONS})
  if(FARM_TEST_LAUNCHER)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${FARM_TEST_LAUNCHER}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()

if(TARGET GTest::gtest_main)
  set(FARM_GTEST_FOUND ON)
  return()
endif()

set(FARM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(FARM_GTEST_FOUND OFF)
set(farm_gtest_from_source OFF)
if(CMAKE_CROSSCOMPILING OR NOT FARM_SANITIZE STREQUAL "")
  set(farm_gtest_from_source ON)
else()
  find_package(GTest QUIET)
  if(TARGET GTest::gtest_main)
    set(FARM_GTEST_FOUND ON)
  else()
    set(farm_gtest_from_source ON)
  endif()
endif()

if(farm_gtest_from_source)
  if(NOT EXISTS ${FARM_GTEST_SOURCE_DIR}/CMakeLists.txt)
    string(CONCAT FARM_GTEST_MISSING "GoogleTest not found: no sources in ${FARM_GTEST_SOURCE_DIR} "
                  "(Debian: googletest; or set FARM_GTEST_SOURCE_DIR)")
    if(FARM_REQUIRE_TESTS)
      message(FATAL_ERROR "${FARM_GTEST_MISSING}; the tests cannot be built "
                          "(FARM_REQUIRE_TESTS is ON)")
    endif()
    return()
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${FARM_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The project's sanitizer flags, without its warning flags (GoogleTest is not ours to fix).
  foreach(farm_gtest_target gtest gtest_main)
    target_link_libraries(${farm_gtest_target} PRIVATE farm_sanitizers)
  endforeach()
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  set(FARM_GTEST_FOUND ON)
endif()
