#include "platform/system/Process.h"

#include <csignal>

namespace farm::platform {

void PrepareProcess() {
  // Set before any thread exists, so every thread has them. A write to a pipe whose reader has
  // gone must fail with EPIPE and be reported, not kill the process; so must a write past the
  // file-size limit, which then fails with EFBIG once the limit is reached.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

// A terminal outlives the programs run in it.
bool IsConsoleOwnedAlone() {
  return false;
}

}  // namespace farm::platform
