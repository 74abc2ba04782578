# What the two Windows toolchain files (i686-w64-mingw32.cmake, x86_64-w64-mingw32.cmake) share:
# the compilers found by FARM_MINGW_PREFIX, the search roots, the static link and the Wine runner.
# The including file sets CMAKE_SYSTEM_PROCESSOR and the default of FARM_MINGW_PREFIX first.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${FARM_MINGW_PREFIX}-gcc-posix ${FARM_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${FARM_MINGW_PREFIX}-g++-posix ${FARM_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${FARM_MINGW_PREFIX}-windres)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "${FARM_MINGW_PREFIX}-g++-posix not found (Debian: ${FARM_MINGW_PACKAGE})")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${FARM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Statically linked, winpthreads included, so that the programs need only the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ ${FARM_MINGW_LINK_FLAGS}")

# ctest (and anything else that runs a built program) starts it under Wine through wine-run.sh, in
# a prefix of this build folder's own, made on first use; Wine's diagnostics are off. wine-run.sh
# picks the 32-bit or 64-bit Wine from the program's own header.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh
    ${CMAKE_BINARY_DIR}/wineprefix)
