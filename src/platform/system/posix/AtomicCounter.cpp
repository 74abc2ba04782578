/*
 * Counts on a plain 32-bit integer, made atomic per call through atomic_ref.
 */
#include "platform/system/AtomicCounter.h"

#include <atomic>

namespace farm::platform {

std::int32_t TAtomicCounter::Increment() {
  return std::atomic_ref<std::int32_t>(FValue).fetch_add(1, std::memory_order_acq_rel) + 1;
}

std::int32_t TAtomicCounter::Decrement() {
  // fetch_sub gives the old value, hence the -1: the thread that takes 1 to 0 gets 0, and sees
  // what earlier decrementers wrote before.
  return std::atomic_ref<std::int32_t>(FValue).fetch_sub(1, std::memory_order_acq_rel) - 1;
}

std::int32_t TAtomicCounter::Load() const {
  // The cast only satisfies atomic_ref; nothing is written.
  return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(FValue))
      .load(std::memory_order_acquire);
}

}  // namespace farm::platform
