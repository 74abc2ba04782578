// The processor time of the calling thread, for tests that check that a thread sleeps rather than
// spins while it waits. One source per system (posix/, win32/), chosen by CMake. The Windows clock
// counts in scheduler ticks (some 16 ms); compare against bounds well above that.
#pragma once

#include <chrono>

namespace farm::support {

// User and kernel time the calling thread has run so far.
std::chrono::nanoseconds ThisThreadProcessorTime();

}  // namespace farm::support
