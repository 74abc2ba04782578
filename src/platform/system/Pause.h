// A short pause of the calling thread.
//
// PauseFor returns after about the given time, and never much sooner: a pause of a tenth of a
// millisecond is one on every backend, not rounded down to nothing by a millisecond timer. Where
// the system has no finer timer than its clock tick, the pause lasts up to one tick. Any thread may
// call it.
#pragma once

#include <chrono>

namespace farm::platform {

void PauseFor(std::chrono::microseconds duration);

}  // namespace farm::platform
