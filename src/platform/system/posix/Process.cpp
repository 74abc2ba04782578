#include "platform/system/Process.h"

#include <csignal>

namespace farm::platform {

void PrepareProcess() {
  // A write to a pipe whose reader has gone must fail with EPIPE and be reported, not kill the
  // process. Set before any thread exists, so every thread has it.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace farm::platform
