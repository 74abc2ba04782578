// A lock for short stretches of code, and its guard.
//
// TCriticalSection is not recursive: a thread that holds it must not acquire it again. Take it
// only through TLockGuard, so that it is released on every way out, a failure included.
#pragma once

#include <memory>

namespace farm::platform {

class TCriticalSection {
 public:
  TCriticalSection();
  ~TCriticalSection();
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Acquire();
  void Release();

  class TImpl;

 private:
  std::unique_ptr<TImpl> FImpl;
};

class TLockGuard {
 public:
  explicit TLockGuard(TCriticalSection& lock) : FLock(lock) { FLock.Acquire(); }
  ~TLockGuard() { FLock.Release(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TCriticalSection& FLock;
};

}  // namespace farm::platform
