// A reference for WasteTime's instruction count: the same twelve steps, with every value hidden
// from the optimiser, so that nothing can be folded or dropped.
#pragma once

#include <cstdint>

namespace farm::bench {

void ReferenceWasteTime(std::int32_t level);

}  // namespace farm::bench
