#include "platform/system/Thread.h"

#include <atomic>
#include <utility>

namespace farm::platform {
namespace {

// The process's thread failure. Its storage is never destroyed, so that a thread that keeps a
// failure while the process ends normally never writes to a destroyed object; the state is an
// atomic integer, which needs no clean-up either.
enum : int { Empty, Busy, Kept };

constinit std::atomic<int> GFailureState{Empty};

union TFailureSlot {
  TFailureSlot() : Failure() {}
  ~TFailureSlot() {}
  std::exception_ptr Failure;  // written only by whoever moved GFailureState to Busy
};

TFailureSlot GFailure;

void KeepFirstFailure(std::exception_ptr failure) noexcept {
  int state = Empty;
  // Only the first keeper since the last take gets the slot; later failures are dropped.
  if (!GFailureState.compare_exchange_strong(state, Busy, std::memory_order_acquire)) {
    return;
  }
  GFailure.Failure = std::move(failure);
  GFailureState.store(Kept, std::memory_order_release);
}

}  // namespace

void TThread::Run(TThread* thread) {
  try {
    thread->Execute();
  } catch (...) {
    if (!thread->FFailureKept) {
      KeepFirstFailure(std::current_exception());
    }
  }
  if (thread->FSelfRelease) {
    delete thread;
  }
}

void TThread::KeepFailure(std::exception_ptr failure) noexcept {
  FFailureKept = true;
  KeepFirstFailure(std::move(failure));
}

std::exception_ptr TakeThreadFailure() noexcept {
  int state = Kept;
  if (!GFailureState.compare_exchange_strong(state, Busy, std::memory_order_acquire)) {
    return nullptr;
  }
  std::exception_ptr failure = std::exchange(GFailure.Failure, nullptr);
  GFailureState.store(Empty, std::memory_order_release);
  return failure;
}

bool ThreadFailureKept() noexcept {
  return GFailureState.load(std::memory_order_acquire) == Kept;
}

}  // namespace farm::platform
