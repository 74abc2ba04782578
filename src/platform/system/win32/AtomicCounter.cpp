#include "platform/system/AtomicCounter.h"

#include <windows.h>

namespace farm::platform {
namespace {

// The interlocked calls work on a LONG, which is a 32-bit integer on every Windows target; they
// are full barriers, so each change is also ordered with what the thread did before and after.
static_assert(sizeof(LONG) == sizeof(std::int32_t));

volatile LONG* Addend(std::int32_t& value) {
  return reinterpret_cast<volatile LONG*>(&value);
}

}  // namespace

std::int32_t TAtomicCounter::Increment() {
  return InterlockedIncrement(Addend(FValue));
}

std::int32_t TAtomicCounter::Decrement() {
  return InterlockedDecrement(Addend(FValue));
}

std::int32_t TAtomicCounter::Load() const {
  // A compare-exchange that never changes the value: an atomic read with a full barrier.
  return InterlockedCompareExchange(Addend(const_cast<std::int32_t&>(FValue)), 0, 0);
}

}  // namespace farm::platform
