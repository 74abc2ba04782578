# Provides the targets GTest::gtest and GTest::gtest_main.
#
# The sanitizer builds and the cross build compile GoogleTest from the sources Debian ships in
# /usr/src/googletest, with this build's compiler and sanitizers, so that the test framework is
# instrumented like the code it drives and exists for the target system at all. The plain native
# build uses the installed library, falling back to the sources when there is none.
if(TARGET GTest::gtest_main)
  return()
endif()

set(FARM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(farm_gtest_from_source OFF)
if(CMAKE_CROSSCOMPILING OR NOT FARM_SANITIZE STREQUAL "")
  set(farm_gtest_from_source ON)
else()
  find_package(GTest QUIET)
  if(NOT TARGET GTest::gtest_main)
    set(farm_gtest_from_source ON)
  endif()
endif()

if(farm_gtest_from_source)
  if(NOT EXISTS ${FARM_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${FARM_GTEST_SOURCE_DIR} "
                        "(Debian: googletest), or set FARM_GTEST_SOURCE_DIR")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${FARM_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(farm_gtest_target gtest gtest_main)
    # The project's sanitizer flags, without its warning flags (GoogleTest is not ours to fix).
    if(FARM_SANITIZE STREQUAL "address")
      target_compile_options(${farm_gtest_target} PRIVATE -fsanitize=address,undefined
                                                          -fno-omit-frame-pointer)
    elseif(FARM_SANITIZE STREQUAL "thread")
      target_compile_options(${farm_gtest_target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    endif()
  endforeach()
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
