// The count of the workers that may still reach a farmer, with the main flow's hold on it while
// it employs them.
//
// A worker counts itself in (CountIn) first thing on its own thread and out (CountOut) last; the
// farmer is done when the count drops below 1. The main flow does not wait for a new thread to
// begin, so the hiring hold keeps the count up meanwhile: BeginHiring before the first worker,
// ExpectWorker before each thread is created (Unexpect when it could not be), EndHiring after the
// last. The hold goes once the hiring has ended and every expected worker has counted in.
// CountOut and EndHiring report whether their own atomic step dropped the count below 1, never
// on a second read: once it has dropped, the farmer may be released at any moment
// (NoTouchAfterRelease; planted faults COUNT_REREAD and HOLD_GOES_AT_ONCE). Why the farmer
// outlives every worker: docs/PROTOCOL.md.
// Threads: BeginHiring, ExpectWorker, Unexpect and EndHiring on the main thread; CountIn and
// CountOut on any. Without a hiring (tests that count workers by hand) the count is a plain one:
// a farmer's workers are all employed under a hiring, or none is.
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
  // The workers counted in now (with the hiring hold): a hint, out of date at once.
  std::int32_t Running() const { return FRunning.Load(); }

 private:
  // Lets the hiring hold go when the last of the main flow and the expected workers comes.
  bool ReleaseHoldIfLast();

  // Workers counted in and not yet out, plus the hiring hold.
  platform::TAtomicCounter FRunning;
  // Workers expected but not yet counted in, plus one until the hiring ends.
  platform::TAtomicCounter FExpected;
};

}  // namespace farm::farming
