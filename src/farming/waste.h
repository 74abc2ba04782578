// Busy work, and the seeding of the generator at start-up.
//
// WasteTime exists only to take processor time: level passes of 1023 steps over two scratch
// arrays of its own, drawing two numbers per step from the calling thread's generator. No result
// leaves it, yet every step is carried out. Callable from any thread; it touches only its own
// stack and the calling thread's generator.
#pragma once

#include <cstdint>

namespace farm::farming {

inline constexpr int WasteArraySize = 1024;

// The passes themselves, for level >= 1; kept out of line, so that its 12 KB frame of arrays is
// set up only when there is work for it.
void WastePasses(std::int32_t level);

// Returns at once when level <= 0: inline, since that is the common call at low levels and a
// call for nothing would cost more than the rest of a value's share of the work.
inline void WasteTime(std::int32_t level) {
  if (level > 0) {
    WastePasses(level);
  }
}

// Seeds the generator from the clock; called once at start-up, before any worker exists.
void StartUpWaste();

}  // namespace farm::farming
