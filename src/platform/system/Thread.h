// The thread base class.
//
// A class derives from TThread, overrides Execute and calls Start as the last step of its own
// (final) constructor: the new thread begins Execute only once the object is complete. Start
// raises EThreadError ("Thread creation error: ...") when the system cannot create the thread.
// Self-release: with SetSelfRelease(true) before Start, the thread deletes its own object when
// Execute has returned, and nobody but the thread may touch the object after Start; without it,
// the owner calls WaitFor before the object's destruction begins. A normal end of the process may
// wait a moment (Windows: at most 5 s) for self-releasing threads that are still ending.
// Failures: the first failure that leaves any thread's Execute is kept for whoever waits for the
// threads (TakeThreadFailure). An Execute whose clean-up tells another thread that it is done (a
// worker counting itself out) keeps its failure first (KeepFailure): a thread that sees the
// clean-up then sees the failure too. ThreadID is the system's identifier, valid inside Execute.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

namespace farm::platform {

class TThread {
 public:
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Waits until Execute has returned; only for a thread that does not release itself.
  void WaitFor();

  class TImpl;

 protected:
  TThread();

  virtual void Execute() = 0;
  void SetSelfRelease(bool value) { FSelfRelease = value; }
  // On this thread, in a handler of the failure: keeps it as the process's thread failure (when it
  // is the first) now, and Run does not keep it again. Never fails.
  void KeepFailure(std::exception_ptr failure) noexcept;
  void Start();
  std::uint32_t ThreadID() const { return FThreadID; }

 private:
  // Runs on the new thread: records its identifier, runs Execute, keeps what escaped it, and
  // deletes the object when it releases itself.
  static void Run(TThread* thread);

  std::unique_ptr<TImpl> FImpl;
  bool FSelfRelease = false;
  std::uint32_t FThreadID = 0;
  bool FFailureKept = false;  // this thread's own
};

// The first failure that a thread of the process kept (see TThread) since the last take, or none;
// taking it forgets it. Any thread may call it; it is meant for the thread that waits for the
// others. Everything a thread did before it kept its failure is visible to a thread that takes
// it. A failure kept while the take runs may be missed by it and kept for the next.
std::exception_ptr TakeThreadFailure() noexcept;

// Whether a thread has kept a failure that nobody has taken yet. Any thread may call it; what the
// keeping thread did before it kept the failure is visible to a thread that sees true.
bool ThreadFailureKept() noexcept;

}  // namespace farm::platform
