/*
 * Adds up the kernel and user time Windows has charged to the calling thread and returns it as
 * nanoseconds.
 */
#include "ThreadClock.h"

#include <windows.h>

#include <cstdint>
#include <stdexcept>

namespace farm::support {
namespace {

std::uint64_t Ticks(const FILETIME& time) {
  // Widened first, since shifting a 32-bit value by 32 is undefined; high 1 and low 5 give
  // 4294967301.
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

}  // namespace

std::chrono::nanoseconds ThisThreadProcessorTime() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
    throw std::runtime_error("GetThreadTimes failed");
  }
  // In units of 100 ns.
  return std::chrono::nanoseconds((Ticks(kernel) + Ticks(user)) * 100);
}

}  // namespace farm::support
