# The Win32 backend: kernel32 events, critical sections, interlocked calls and threads, and the
# standard handles. <windows.h> is included by these sources only, never by a header.
target_sources(farm_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AtomicCounter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CriticalSection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Failure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Thread.cpp
)
# The lean <windows.h>, without the min and max macros that would break std::min and std::max.
target_compile_definitions(farm_platform PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
