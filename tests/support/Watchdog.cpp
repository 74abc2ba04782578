/*
 * A background thread sleeps on a condition variable and aborts the process when an armed run
 * outlasts its limit; Arm, Disarm and the destructor change the shared state under one lock, then
 * wake it to look again.
 */
#include "Watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace farm::support {

// FThread is declared last, so the lock, the condition and the flags exist before Watch uses them.
TWatchdog::TWatchdog(std::string program, std::chrono::seconds limit)
    : FProgram(std::move(program)), FLimit(limit), FThread([this] { Watch(); }) {}

TWatchdog::~TWatchdog() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FChanged.notify_all();
  FThread.join();
}

void TWatchdog::Arm(std::string what) {
  {
    std::lock_guard lock(FLock);
    FArmed = true;
    FWhat = std::move(what);
    // Tells this run from the one Watch is timing, even if Disarm and Arm both happen before it
    // wakes.
    ++FGeneration;
    FDeadline = std::chrono::steady_clock::now() + FLimit;
  }
  FChanged.notify_all();
}

void TWatchdog::Disarm() {
  {
    std::lock_guard lock(FLock);
    FArmed = false;
  }
  FChanged.notify_all();
}

void TWatchdog::Watch() {
  std::unique_lock lock(FLock);
  for (;;) {
    if (FStopping) {
      return;
    }
    if (!FArmed) {
      // Needs no predicate: a spurious wake-up only repeats the checks above.
      FChanged.wait(lock);
      continue;
    }
    const std::uint64_t generation = FGeneration;
    const auto deadline = FDeadline;
    // Wakes early on every Arm, Disarm or stop; only an unchanged, armed run past its deadline
    // counts as a hang.
    FChanged.wait_until(lock, deadline,
                        [&] { return FStopping || !FArmed || FGeneration != generation; });
    if (!FStopping && FArmed && FGeneration == generation &&
        std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "%s: hang: %s still running after %lld s\n", FProgram.c_str(),
                   FWhat.c_str(), static_cast<long long>(FLimit.count()));
      std::fflush(stderr);
      std::abort();
    }
  }
}

}  // namespace farm::support
