# The POSIX backend: pthreads, mutexes and condition variables, file descriptors 0, 1 and 2.
find_package(Threads REQUIRED)
target_sources(farm_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AtomicCounter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CriticalSection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Failure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Thread.cpp
)
target_link_libraries(farm_platform PUBLIC Threads::Threads)
