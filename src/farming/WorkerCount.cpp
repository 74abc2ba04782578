#include "farming/WorkerCount.h"

#include "farming/Seams.h"

namespace farm::farming {

void TWorkerCount::BeginHiring() {
  FExpected.Increment();
  FRunning.Increment();
}

void TWorkerCount::ExpectWorker() {
  FExpected.Increment();
}

void TWorkerCount::Unexpect() {
  // The hiring's own share keeps this above 0 until EndHiring.
  FExpected.Decrement();
}

bool TWorkerCount::EndHiring() {
  return ReleaseHoldIfLast();
}

void TWorkerCount::CountIn() {
  // Counted in before the hold can go: the count never touches 0 on the way.
  FRunning.Increment();
  if (const auto seam = TSeams::CountedIn.load(std::memory_order_relaxed)) {
    seam();
  }
  ReleaseHoldIfLast();
}

bool TWorkerCount::CountOut() {
  const std::int32_t left = FRunning.Decrement();
  if (const auto seam = TSeams::CountedOut.load(std::memory_order_relaxed)) {
    seam();
  }
  return left < 1;
}

bool TWorkerCount::ReleaseHoldIfLast() {
  if (FExpected.Decrement() != 0) {
    return false;
  }
  return FRunning.Decrement() < 1;
}

}  // namespace farm::farming
