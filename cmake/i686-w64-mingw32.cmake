# Cross build of the 32-bit Windows console program with Debian's mingw-w64 (i686), the main
# Windows target.
#
#   cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
#   cmake --build build/win32            # build/win32/farm.exe
#   ctest --test-dir build/win32         # the tests, under Wine
#
# Needs g++-mingw-w64-i686-posix (the posix-threads variant: the test support uses std::thread,
# which GCC 12's win32-threads variant does not provide) and, for the tests, wine with wine32
# (dpkg --add-architecture i386). The compilers can be overridden with FARM_MINGW_PREFIX.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FARM_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Target triplet of the mingw-w64 tools")
set(FARM_MINGW_PACKAGE g++-mingw-w64-i686-posix)

# Every intermediate floating-point result is a 64-bit double in an SSE register, never an 80-bit
# x87 one, so the arithmetic matches the 64-bit build's.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Large-address-aware: on a 64-bit Windows the program gets 4 GiB of address space instead of 2,
# room for many more worker stacks.
set(FARM_MINGW_LINK_FLAGS "-Wl,--large-address-aware")

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
