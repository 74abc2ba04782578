#include "farming/waste.h"

#include <cmath>

#include "platform/portable/Opaque.h"
#include "platform/portable/Random.h"
#include "platform/system/CacheLine.h"

namespace farm::farming {

// On a cache line boundary of its own: its loop is all the busy work, and how fast it runs must
// not depend on where the linker happens to put it in one program or another.
[[gnu::aligned(platform::CacheLineSize)]] void WastePasses(std::int32_t level) {
  // Zeroed at the start of every call, so that every value stays finite and every product of
  // the integer steps stays within 32 bits.
  double a[WasteArraySize] = {};
  std::int32_t b[WasteArraySize] = {};
  platform::TGenerator& generator = platform::ThreadGenerator();
  for (std::int32_t pass = 0; pass < level; ++pass) {
    for (int i = 1; i < WasteArraySize; ++i) {
      a[i] = generator.DrawFraction() * 10000.0;
      a[i - 1] = a[i - 1] * a[i];
      if (a[i] != 0.0) {
        a[i - 1] = a[i - 1] / a[i];
      }
      a[i - 1] = a[i - 1] + a[i];
      a[i - 1] = a[i - 1] - a[i];
      b[i] = generator.DrawInteger(32767);
      b[i - 1] = b[i - 1] * b[i];
      // Without this the optimiser may fold (x * y) / y back into x.
      platform::HideValue(b[i - 1]);
      if (b[i] != 0) {
        b[i - 1] = b[i - 1] / b[i];
        b[i - 1] = b[i - 1] % b[i];
      }
      b[i - 1] = b[i - 1] + b[i];
      b[i - 1] = b[i - 1] - b[i];
      a[i] = static_cast<double>(b[i]);
      // Without this the optimiser may see through the round trip to double and back.
      platform::HideValue(a[i]);
      b[i] = static_cast<std::int32_t>(std::lrint(a[i]));
    }
  }
  // The results leave nowhere; make them count all the same.
  platform::KeepMemory(a);
  platform::KeepMemory(b);
}

void StartUpWaste() {
  platform::SeedFromClock();
}

}  // namespace farm::farming
