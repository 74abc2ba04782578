// A lock for short stretches of code, and its guard.
//
// TCriticalSection is not recursive: a thread that holds it must not acquire it again. Take it
// only through TLockGuard, so that it is released on every way out, a failure included.
//
// Each lock's state sits on a cache line of its own, in every backend: threads spinning on or
// taking one lock do not slow down the holder of another that happens to be allocated next to
// it. The object itself is only a pointer to that state, so it may sit beside anything.
//
// Fields that a TCriticalSection guards say so with FARM_GUARDED_BY, and clang checks every access
// (see ThreadSafety.h).
#pragma once

#include <memory>

#include "platform/system/ThreadSafety.h"

namespace farm::platform {

class FARM_CAPABILITY("mutex") TCriticalSection {
 public:
  TCriticalSection();
  ~TCriticalSection();
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Acquire() FARM_ACQUIRE();
  void Release() FARM_RELEASE();

  class TImpl;

 private:
  std::unique_ptr<TImpl> FImpl;
};

class FARM_SCOPED_CAPABILITY TLockGuard {
 public:
  explicit TLockGuard(TCriticalSection& lock) FARM_ACQUIRE(lock) : FLock(lock) { FLock.Acquire(); }
  ~TLockGuard() FARM_RELEASE() { FLock.Release(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TCriticalSection& FLock;
};

}  // namespace farm::platform
