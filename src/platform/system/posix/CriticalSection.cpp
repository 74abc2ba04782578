#include "platform/system/CriticalSection.h"

#include <atomic>
#include <mutex>

#include "platform/system/CacheLine.h"

namespace farm::platform {
namespace {

// The farm's locks are held for a few hundred nanoseconds at a time, but by busy threads again and
// again. A thread that finds one taken tries again, pausing twice as long after each try (up to
// MaxPauses), before it asks the kernel to put it to sleep: a sleeping waiter costs the holder a
// wake-up call and itself a trip through the scheduler. The growing pauses keep the waiters off
// the lock's cache line, so that the holder, which often wants the lock again soon, keeps it hot.
constexpr int SpinTries = 24;
constexpr int MaxPauses = 1024;

inline void RelaxWhileSpinning() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

// A cache line of its own, as in every backend (see CriticalSection.h), so that threads spinning
// on one lock do not slow down the holder of another that was allocated next to it.
class alignas(CacheLineSize) TCriticalSection::TImpl {
 public:
  std::mutex Mutex;
  // Whether a thread holds Mutex, as a hint for spinning: watching it only reads the cache line,
  // where trying the mutex again and again would take it away from the holder each time.
  std::atomic<bool> Held{false};
};
static_assert(sizeof(TCriticalSection::TImpl) == CacheLineSize, "one cache line, not shared");

TCriticalSection::TCriticalSection() : FImpl(std::make_unique<TImpl>()) {}
TCriticalSection::~TCriticalSection() = default;

void TCriticalSection::Acquire() {
  TImpl& impl = *FImpl;
  int pauses = 1;
  for (int i = 0; i < SpinTries; ++i) {
    if (!impl.Held.load(std::memory_order_relaxed) && impl.Mutex.try_lock()) {
      impl.Held.store(true, std::memory_order_relaxed);
      return;
    }
    for (int p = 0; p < pauses; ++p) {
      RelaxWhileSpinning();
    }
    if (pauses < MaxPauses) {
      pauses *= 2;
    }
  }
  impl.Mutex.lock();
  impl.Held.store(true, std::memory_order_relaxed);
}
void TCriticalSection::Release() {
  FImpl->Held.store(false, std::memory_order_relaxed);
  FImpl->Mutex.unlock();
}

}  // namespace farm::platform
