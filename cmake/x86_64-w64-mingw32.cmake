# Cross build of the 64-bit Windows console program with Debian's mingw-w64 (x86_64), from the
# same sources as the 32-bit one (i686-w64-mingw32.cmake), which stays the main Windows target.
#
#   cmake -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
#   cmake --build build/win64            # build/win64/farm.exe (PE32+)
#   ctest --test-dir build/win64         # the tests, under 64-bit Wine
#
# Needs g++-mingw-w64-x86-64-posix and, for the tests, wine with wine64. SSE2 doubles are the
# x86_64 default, and a 64-bit program is large-address-aware by default.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FARM_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triplet of the mingw-w64 tools")
set(FARM_MINGW_PACKAGE g++-mingw-w64-x86-64-posix)
set(FARM_MINGW_LINK_FLAGS "")

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
