#include "platform/system/Process.h"

#include <windows.h>

#include <cfloat>
#include <cstdint>

#include "platform/system/Seams.h"

// The busy work stores every intermediate result as a 64-bit double. On i686 that holds only
// when the compiler keeps doubles in SSE registers (-msse2 -mfpmath=sse, set by the toolchain
// file), not in the 80-bit x87 ones.
static_assert(FLT_EVAL_METHOD == 0,
              "floating-point expressions must be evaluated in their own type: build with "
              "-msse2 -mfpmath=sse");

namespace farm::platform {

void PrepareProcess() {
  // A console program reports its failures on standard error; it must never stop on a system
  // dialog box (a missing drive, a crash report) that nobody is there to answer.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

bool IsConsoleOwnedAlone() {
  DWORD count = 0;
  if (const auto seam = TProcessSeams::ConsoleProcessCount.load(std::memory_order_relaxed)) {
    count = seam();
  } else {
    // Room for two is enough to tell one from more; with more the call returns the count
    // without filling the list. 0 means no console at all.
    DWORD processes[2];
    count = GetConsoleProcessList(processes, 2);
  }
  return count == 1;
}

}  // namespace farm::platform
