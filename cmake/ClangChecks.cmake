# The checks of FARM_CLANG_CHECKS (the clang preset), beside clang++'s own -Wthread-safety:
#
#   clang-tidy   runs with .clang-tidy on every source of the project as it is compiled, its
#                findings in the project's headers included; a finding fails the build.
#   clang_win32_<unit>
#                ctest tests: each source of the win32 backend checked by clang++ for
#                i686-w64-mingw32 (-fsyntax-only, against the mingw-w64 headers), with the
#                project's warnings, the thread-safety analysis and -Werror, so that its lock
#                annotations are checked although no Windows build uses clang. Where the headers
#                are missing, one test clang_win32_backend says so and is skipped.
#
# Included by the root CMakeLists.txt before the project's targets, with farm_warnings set.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "FARM_CLANG_CHECKS needs clang++ (-DCMAKE_CXX_COMPILER=clang++), "
                      "not ${CMAKE_CXX_COMPILER_ID}")
endif()
if(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "FARM_CLANG_CHECKS is for a native build")
endif()

# The clang-tidy of this clang++, else any.
string(REGEX MATCH "^[0-9]+" farm_clang_major "${CMAKE_CXX_COMPILER_VERSION}")
find_program(FARM_CLANG_TIDY NAMES clang-tidy-${farm_clang_major} clang-tidy)
if(NOT FARM_CLANG_TIDY)
  message(FATAL_ERROR "FARM_CLANG_CHECKS: clang-tidy not found (Debian: clang-tidy)")
endif()
# Findings in the project's own headers count, also where the rooms' include folders link them
# (src/CMakeLists.txt); those in the system's and GoogleTest's do not.
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" farm_source_pattern "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" farm_binary_pattern "${PROJECT_BINARY_DIR}")
set(CMAKE_CXX_CLANG_TIDY ${FARM_CLANG_TIDY} --quiet
    "--header-filter=^(${farm_source_pattern}/(src|tests|bench)|${farm_binary_pattern}/rooms)/")

# The win32 backend for the 32-bit target, whose C++ headers are the mingw-w64 g++'s: clang++
# finds the C headers of the target by itself, but not GCC's versioned folder (12-posix).
enable_testing()
file(GLOB farm_win32_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/platform/system/win32/*.cpp)
set(farm_win32_target i686-w64-mingw32)
find_program(FARM_WIN32_GXX NAMES ${farm_win32_target}-g++-posix ${farm_win32_target}-g++)
set(farm_win32_missing "")
if(NOT FARM_WIN32_GXX)
  set(farm_win32_missing
      "${farm_win32_target}-g++-posix not found (Debian: g++-mingw-w64-i686-posix)")
else()
  execute_process(COMMAND ${FARM_WIN32_GXX} -xc++ -E -v /dev/null OUTPUT_QUIET
                  ERROR_VARIABLE farm_search RESULT_VARIABLE farm_status)
  string(REGEX MATCH "#include <...> search starts here:\n(.*)\nEnd of search list" farm_search
         "${farm_search}")
  string(REGEX REPLACE "\n *" ";" farm_search "${CMAKE_MATCH_1}")
  set(farm_win32_flags --target=${farm_win32_target} -std=c++20 -fsyntax-only -nostdinc++)
  foreach(folder ${farm_search})
    string(STRIP "${folder}" folder)
    if(folder MATCHES "/c\\+\\+(/|$)")
      list(APPEND farm_win32_flags -isystem ${folder})
    endif()
  endforeach()
  # As the toolchain file and src/CMakeLists.txt build the backend.
  list(APPEND farm_win32_flags -msse2 -mfpmath=sse -DWIN32_LEAN_AND_MEAN -DNOMINMAX
       -I${PROJECT_SOURCE_DIR}/src ${farm_warnings} -Wthread-safety -Werror)
  file(WRITE ${CMAKE_BINARY_DIR}/win32-probe.cpp "#include <windows.h>\n#include <vector>\n")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${farm_win32_flags}
                          ${CMAKE_BINARY_DIR}/win32-probe.cpp
                  RESULT_VARIABLE farm_status OUTPUT_QUIET ERROR_VARIABLE farm_probe)
  if(NOT farm_status EQUAL 0)
    string(REGEX MATCH "[^\n]*error[^\n]*" farm_probe "${farm_probe}")
    string(CONCAT farm_win32_missing "clang++ cannot compile for ${farm_win32_target} against "
                  "the mingw-w64 headers (${farm_probe})")
  endif()
endif()

if(farm_win32_missing STREQUAL "")
  foreach(source ${farm_win32_sources})
    get_filename_component(unit ${source} NAME_WE)
    add_test(NAME clang_win32_${unit} COMMAND ${CMAKE_CXX_COMPILER} ${farm_win32_flags} ${source})
    set_tests_properties(clang_win32_${unit} PROPERTIES LABELS clang)
  endforeach()
else()
  message(STATUS "The win32 backend's annotations are not checked: ${farm_win32_missing}")
  add_test(NAME clang_win32_backend
           COMMAND ${CMAKE_COMMAND} -E echo "SKIP: not checked: ${farm_win32_missing}")
  set_tests_properties(clang_win32_backend PROPERTIES LABELS clang SKIP_REGULAR_EXPRESSION "SKIP: ")
endif()
