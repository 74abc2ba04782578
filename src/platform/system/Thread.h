// The thread base class.
//
// A class derives from TThread, overrides Execute and calls Start as the last step of its own
// (final) constructor: the new thread begins Execute only once the object is complete. Start
// raises EThreadError ("Thread creation error: ...") when the system cannot create the thread;
// no thread exists then.
//
// Self-release: with SetFreeOnTerminate(true) before Start, the thread deletes its own object
// when Execute has returned; nobody may touch the object after Start then, except the thread
// itself. Without it, the owner must call WaitFor before the object's destruction begins: the
// base destructor runs after the derived part is gone, too late for an Execute still running.
// A normal end of the process may wait a moment (the Windows backend: at most 5 s) for
// self-releasing threads that are still ending, so that the run-time library's clean-up never
// runs under them; an end through _Exit does not wait.
//
// A failure that leaves Execute is held by the object and released with it. The first failure of
// any thread of the process is also kept for whoever waits for the threads (TakeThreadFailure):
// Run keeps it when it leaves Execute, unless Execute has kept it itself already (KeepFailure).
// An Execute whose clean-up tells another thread that it is done (a worker counting itself out,
// say) keeps its failure before that clean-up runs: whatever happens after the clean-up, the
// waiting thread then sees the failure as soon as it sees the clean-up.
// ThreadID is the operating system's identifier of the thread, valid inside Execute.
// Terminate requests a stop; Execute checks Terminated at points of its own choosing.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

namespace farm::platform {

class TThread {
 public:
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Terminate() { FTerminated.store(true, std::memory_order_relaxed); }
  // Waits until Execute has returned; only for a thread that does not release itself.
  void WaitFor();
  std::exception_ptr FatalException() const { return FFatalException; }

  class TImpl;

 protected:
  TThread();

  virtual void Execute() = 0;
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate = value; }
  // On this thread, in a handler of the failure: keeps it as the process's thread failure (when it
  // is the first) now, and Run does not keep it again. Never fails.
  void KeepFailure(std::exception_ptr failure) noexcept;
  void Start();
  bool Terminated() const { return FTerminated.load(std::memory_order_relaxed); }
  std::uint32_t ThreadID() const { return FThreadID; }

 private:
  // Runs on the new thread: records its identifier, runs Execute, holds what escaped it, and
  // deletes the object when it releases itself.
  static void Run(TThread* thread);

  std::unique_ptr<TImpl> FImpl;
  std::atomic<bool> FTerminated{false};
  bool FFreeOnTerminate = false;
  std::uint32_t FThreadID = 0;
  std::exception_ptr FFatalException;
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
