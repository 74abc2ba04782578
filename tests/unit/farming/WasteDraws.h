// Where the busy work leaves the calling thread's generator: replayed on a copy, so that a test
// can tell whether WasteTime, or a worker's busy work, drew exactly what it should.
#pragma once

#include <cstdint>

#include "farming/waste.h"
#include "platform/portable/Random.h"

namespace farm::farming {

// The generator a copy would be after WasteTime(level): per pass 1023 steps, each drawing one
// fraction and then one integer below 32767.
inline platform::TGenerator AfterWaste(platform::TGenerator generator, std::int32_t level) {
  for (std::int32_t pass = 0; pass < level; ++pass) {
    for (int step = 1; step < WasteArraySize; ++step) {
      static_cast<void>(generator.DrawFraction());
      static_cast<void>(generator.DrawInteger(32767));
    }
  }
  return generator;
}

// The generator a copy would be after a worker's busy work on values values: each value draws a
// level below the worker's and wastes that much.
inline platform::TGenerator AfterBusyWork(platform::TGenerator generator, std::int32_t level,
                                          int values) {
  for (int value = 0; value < values; ++value) {
    const std::int32_t drawn = generator.DrawInteger(level);
    generator = AfterWaste(generator, drawn);
  }
  return generator;
}

}  // namespace farm::farming
