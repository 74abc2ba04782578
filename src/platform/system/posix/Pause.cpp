#include "platform/system/Pause.h"

#include <cerrno>
#include <ctime>

namespace farm::platform {

void PauseFor(std::chrono::microseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  timespec left{static_cast<std::time_t>(seconds.count()),
                static_cast<long>(std::chrono::nanoseconds(duration - seconds).count())};
  // A signal handler may cut the sleep short: sleep what is left.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace farm::platform
