// The count of the workers that may still reach a farmer, with the main flow's hold on it while
// it employs them.
//
// A worker counts itself in (CountIn) first thing on its own thread and out (CountOut) last; the
// farmer is done when the count drops below 1. The main flow does not wait for a new thread to
// begin, so a worker it has employed may count itself in long after the first ones have taken
// and finished every chunk. The hiring hold covers that: the main flow takes it (BeginHiring)
// before the first worker, says before each thread is created that one more worker is to count
// in (ExpectWorker), and lets go when it has employed the last (EndHiring). The hold itself goes
// only once the hiring has ended and every expected worker has counted in: whichever of them
// comes last, the main flow or a worker, lets it go. So the count cannot drop below 1 while a
// worker that was employed can still reach the farmer.
//
// Threads: BeginHiring, ExpectWorker, Unexpect and EndHiring on the main thread; CountIn and
// CountOut on any thread. CountOut and EndHiring report whether their own step dropped the count
// below 1, decided on the result of their own atomic step, never on a second read: once the count
// has dropped, the farmer may be released at any moment (tests/model/farm.pml, property
// NoTouchAfterRelease; planted faults COUNT_REREAD, a second read, and HOLD_GOES_AT_ONCE, a hold
// that goes without the expected workers).
//
// Without a hiring (the tests that count workers in by hand) CountIn and CountOut are plain
// increments and decrements; workers of one farmer are either all employed under a hiring, or
// none is.
#pragma once

#include <cstdint>

#include "platform/system/AtomicCounter.h"

namespace farm::farming {

class TWorkerCount {
 public:
  TWorkerCount() = default;
  TWorkerCount(const TWorkerCount&) = delete;
  TWorkerCount& operator=(const TWorkerCount&) = delete;

  void BeginHiring();
  void ExpectWorker();
  // An expected worker's thread could not be created after all.
  void Unexpect();
  // Returns true when the count dropped below 1 with it: no worker was left to count out.
  bool EndHiring();

  void CountIn();
  // Returns true when the count dropped below 1 with it: the farmer is done.
  bool CountOut();

 private:
  // Lets the hiring hold go when the last of the main flow and the expected workers comes.
  bool ReleaseHoldIfLast();

  // Workers counted in and not yet out, plus the hiring hold.
  platform::TAtomicCounter FRunning;
  // Workers expected but not yet counted in, plus one until the hiring ends.
  platform::TAtomicCounter FExpected;
};

}  // namespace farm::farming
