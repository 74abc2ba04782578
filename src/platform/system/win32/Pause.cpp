// A waitable timer of the calling thread's own. Sleep counts in whole milliseconds, so a pause of
// a tenth of one would be no pause at all; a timer's due time counts in 100 ns units. A
// high-resolution timer (Windows 10, version 1803 and later) keeps to that; an ordinary one, where
// the system has no other, ends at the next clock tick.
#include "platform/system/Pause.h"

#include <windows.h>

#include <thread>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace farm::platform {
namespace {

class TPauseTimer {
 public:
  TPauseTimer()
      : FHandle(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                       TIMER_ALL_ACCESS)) {
    if (FHandle == nullptr) {
      FHandle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
  }
  ~TPauseTimer() {
    if (FHandle != nullptr) {
      CloseHandle(FHandle);
    }
  }
  TPauseTimer(const TPauseTimer&) = delete;
  TPauseTimer& operator=(const TPauseTimer&) = delete;

  // False when the system gave no timer, or the timer failed.
  bool Wait(std::chrono::microseconds duration) {
    if (FHandle == nullptr) {
      return false;
    }
    LARGE_INTEGER due;
    // Negative: relative to now, in 100 ns units.
    due.QuadPart = -static_cast<LONGLONG>(duration.count()) * 10;
    return SetWaitableTimer(FHandle, &due, 0, nullptr, nullptr, FALSE) &&
           WaitForSingleObject(FHandle, INFINITE) == WAIT_OBJECT_0;
  }

 private:
  HANDLE FHandle;
};

}  // namespace

void PauseFor(std::chrono::microseconds duration) {
  thread_local TPauseTimer timer;
  if (!timer.Wait(duration)) {
    // Without a timer the pause is a yield: lines gather less, nothing else changes.
    std::this_thread::yield();
  }
}

}  // namespace farm::platform
