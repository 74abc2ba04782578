// Values the optimiser must treat as unknown.
//
// Busy work computes results that leave it nowhere; these barriers keep each computation from
// being folded away or removed as dead code, without changing the arithmetic itself. They cost
// no instruction of their own.
#pragma once

namespace farm::platform {

// After this call the compiler can no longer assume anything about value: it must have been
// computed, and what is read from it afterwards must be read as it is.
template <typename T>
inline void HideValue(T& value) {
#if defined(__GNUC__) || defined(__clang__)
  asm volatile("" : "+m"(value));
#else
  volatile T sink = value;
  value = sink;
#endif
}

// Everything written through pointer before this call must have been written.
inline void KeepMemory(const void* pointer) {
#if defined(__GNUC__) || defined(__clang__)
  asm volatile("" : : "r"(pointer) : "memory");
#else
  static const void* volatile sink;
  sink = pointer;
#endif
}

}  // namespace farm::platform
