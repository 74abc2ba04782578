#include "platform/system/Thread.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/system/CriticalSection.h"
#include "platform/system/Failure.h"

namespace farm::platform {
namespace {

// The address space a worker's stack reserves. The busy work's frame takes about 12 KiB, so this
// leaves ample room, while a 32-bit process still fits thousands of threads: the program header's
// default of 2 MiB let a few hundred exhaust the 2 GiB. Only the first page is committed at first.
constexpr SIZE_T StackReserve = 256 * 1024;

// The longest the normal end of the process waits for self-releasing threads that are still
// ending.
constexpr DWORD ExitGraceMilliseconds = 5000;

// The handles of the self-releasing threads that may still run, so that the normal end of the
// process can wait until they have really ended. Without that wait the run-time library's own
// clean-up would run under them and take away, among other things, the unwinding tables: a
// thread still unwinding from a failure it holds (after it has counted itself out, say) would
// then find none and abort the process, and a thread still ending could crash in it.
//
// Made on first use and never destroyed, so that it outlives every static object. Guarded by
// its own lock; any thread may add to it.
class TLeavingThreads {
 public:
  static TLeavingThreads& Instance() {
    static TLeavingThreads* const instance = new TLeavingThreads;
    return *instance;
  }

  // Takes over handle; closed once its thread has been seen to end. Never fails: without room
  // to keep it, the handle is closed and that one thread is not waited for.
  void Add(HANDLE handle) noexcept {
    TLockGuard lock(FLock);
    try {
      FHandles.push_back(handle);
    } catch (...) {
      CloseHandle(handle);
      return;
    }
    // Forget the threads that have ended, but only now and then, so that adding stays cheap.
    if (FHandles.size() >= FPruneAt) {
      std::erase_if(FHandles, [](HANDLE h) {
        if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) {
          return false;
        }
        CloseHandle(h);
        return true;
      });
      FPruneAt = FHandles.size() * 2 + 64;
    }
  }

  // Waits, for at most the grace time in all, until every thread added so far has ended.
  // Threads that are busy for longer end with the process as before.
  void WaitUntilEnded() {
    std::vector<HANDLE> handles;
    {
      TLockGuard lock(FLock);
      handles.swap(FHandles);
    }
    const DWORD began = GetTickCount();
    for (const HANDLE handle : handles) {
      const DWORD spent = GetTickCount() - began;
      WaitForSingleObject(handle,
                          spent < ExitGraceMilliseconds ? ExitGraceMilliseconds - spent : 0);
      CloseHandle(handle);
    }
  }

 private:
  TLeavingThreads() {
    // Registered after the run-time library's own exit handlers, so it runs before them. A
    // process that ends through _Exit or ExitProcess runs no exit handler and does not wait.
    std::atexit([] { Instance().WaitUntilEnded(); });
  }

  TCriticalSection FLock;
  std::vector<HANDLE> FHandles FARM_GUARDED_BY(FLock);
  std::size_t FPruneAt FARM_GUARDED_BY(FLock) = 64;
};

}  // namespace

class TThread::TImpl {
 public:
  // The handle of a thread that does not release itself; closed by WaitFor. Only the owner
  // touches it.
  HANDLE Handle = nullptr;

  static DWORD WINAPI Entry(LPVOID argument) {
    auto* thread = static_cast<TThread*>(argument);
    thread->FThreadID = static_cast<std::uint32_t>(GetCurrentThreadId());
    TThread::Run(thread);
    return 0;
  }
};

TThread::TThread() : FImpl(std::make_unique<TImpl>()) {}

TThread::~TThread() {
  // A self-releasing thread runs this on itself; only an owned thread is waited for.
  if (FImpl->Handle != nullptr) {
    WaitFor();
  }
}

void TThread::Start() {
  const bool joinable = !FSelfRelease;
  // Made before the thread, so that a failure to make it leaves no thread behind.
  TLeavingThreads& leaving = TLeavingThreads::Instance();
  // Created running, with a stack of its own reserve rather than the program header's.
  const HANDLE handle = CreateThread(nullptr, StackReserve, &TImpl::Entry, this,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == nullptr) {
    throw EThreadError(
        FillIn(SThreadCreationError, DescribeSystemError(static_cast<int>(GetLastError()))));
  }
  if (joinable) {
    FImpl->Handle = handle;
  } else {
    // A self-releasing thread may be gone already: touch nothing of it, keep only its handle.
    leaving.Add(handle);
  }
}

void TThread::WaitFor() {
  if (FImpl->Handle != nullptr) {
    WaitForSingleObject(FImpl->Handle, INFINITE);
    CloseHandle(FImpl->Handle);
    FImpl->Handle = nullptr;
  }
}

}  // namespace farm::platform
