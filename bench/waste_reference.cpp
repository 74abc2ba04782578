// The reference passes every operand and every result of every step through an empty asm
// statement that claims to change it in its register ("+r" for integers, "+x" for doubles in
// SSE registers). The compiler can then assume nothing about any value: no product can be
// divided back, no sum subtracted back, no round trip through double seen through, and no
// store dropped as dead, yet no load or store is added, since the values stay in the registers
// the compiler chose. It is compiled at the same optimisation level as the product, so its
// count per step is what the real routine must show if it carries out every step.
#include "waste_reference.h"

#include <cmath>

#include "farming/waste.h"
#include "platform/portable/Random.h"

namespace farm::bench {
namespace {

inline void Hide(std::int32_t& value) {
  asm volatile("" : "+r"(value));
}
inline void Hide(double& value) {
  asm volatile("" : "+x"(value));
}

}  // namespace

void ReferenceWasteTime(std::int32_t level) {
  if (level <= 0) {
    return;
  }
  double a[farming::WasteArraySize] = {};
  std::int32_t b[farming::WasteArraySize] = {};
  platform::TGenerator& generator = platform::ThreadGenerator();
  for (std::int32_t pass = 0; pass < level; ++pass) {
    for (int i = 1; i < farming::WasteArraySize; ++i) {
      double ai = generator.DrawFraction() * 10000.0;
      Hide(ai);
      a[i] = ai;
      double am = a[i - 1];
      Hide(am);
      am = am * ai;
      Hide(am);
      if (ai != 0.0) {
        am = am / ai;
        Hide(am);
      }
      am = am + ai;
      Hide(am);
      am = am - ai;
      Hide(am);
      a[i - 1] = am;

      std::int32_t bi = generator.DrawInteger(32767);
      Hide(bi);
      b[i] = bi;
      std::int32_t bm = b[i - 1];
      Hide(bm);
      bm = bm * bi;
      Hide(bm);
      if (bi != 0) {
        bm = bm / bi;
        Hide(bm);
        bm = bm % bi;
        Hide(bm);
      }
      bm = bm + bi;
      Hide(bm);
      bm = bm - bi;
      Hide(bm);
      b[i - 1] = bm;

      ai = static_cast<double>(bi);
      Hide(ai);
      a[i] = ai;
      bi = static_cast<std::int32_t>(std::lrint(ai));
      Hide(bi);
      b[i] = bi;
    }
  }
  asm volatile("" : : "r"(a), "r"(b) : "memory");
}

}  // namespace farm::bench
