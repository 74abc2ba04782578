# Cross build of the 32-bit Windows console program with Debian's mingw-w64 (i686).
#
#   cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
#   cmake --build build/win32            # build/win32/farm.exe
#   ctest --test-dir build/win32         # the tests, under Wine
#
# Needs g++-mingw-w64-i686-posix (the posix-threads variant: the test support uses std::thread,
# which GCC 12's win32-threads variant does not provide) and, for the tests, wine with wine32
# (dpkg --add-architecture i386). The compilers can be overridden with FARM_MINGW_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(FARM_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Target triplet of the mingw-w64 tools")
find_program(CMAKE_C_COMPILER NAMES ${FARM_MINGW_PREFIX}-gcc-posix ${FARM_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${FARM_MINGW_PREFIX}-g++-posix ${FARM_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${FARM_MINGW_PREFIX}-windres)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "${FARM_MINGW_PREFIX}-g++-posix not found (Debian: g++-mingw-w64-i686-posix)")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${FARM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every intermediate floating-point result is a 64-bit double in an SSE register, never an 80-bit
# x87 one, so the arithmetic matches the 64-bit build's.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Statically linked, winpthreads included, so that the programs need only the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest (and anything else that runs a built program) starts it under Wine through wine-run.sh, in
# a prefix of this build folder's own, made on first use; Wine's diagnostics are off.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh
    ${CMAKE_BINARY_DIR}/wineprefix)
