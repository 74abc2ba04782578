/*
 * Reads the processor time the calling thread has used from its POSIX per-thread clock, so time
 * spent blocked adds nothing.
 */
#include "ThreadClock.h"

#include <time.h>

#include <stdexcept>

namespace farm::support {

std::chrono::nanoseconds ThisThreadProcessorTime() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
    throw std::runtime_error("clock_gettime(CLOCK_THREAD_CPUTIME_ID) failed");
  }
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace farm::support
