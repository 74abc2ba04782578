// A 32-bit counter changed only by atomic increment and decrement.
//
// Increment and Decrement return the value that their own change produced; decide on that value,
// never on a second read, since another thread may change the counter in between. Any thread may
// call any operation.
#pragma once

#include <cstdint>

namespace farm::platform {

class TAtomicCounter {
 public:
  TAtomicCounter() = default;
  TAtomicCounter(const TAtomicCounter&) = delete;
  TAtomicCounter& operator=(const TAtomicCounter&) = delete;

  std::int32_t Increment();
  std::int32_t Decrement();
  std::int32_t Load() const;

 private:
  // Aligned for the interlocked instructions of every backend.
  alignas(8) std::int32_t FValue = 0;
};

}  // namespace farm::platform
