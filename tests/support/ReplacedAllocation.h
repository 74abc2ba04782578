// The global allocation functions replaced for a test program that steers its own allocations
// (farm_worker_fault, farm_crowd_gate): every unaligned form of new goes to support::Allocate,
// which the program defines (it throws std::bad_alloc or returns a block of std::malloc), and
// every form of delete to std::free. Built into the program itself (ReplacedAllocation.cpp), so
// that no allocation made there is released by a form left to the run-time library (or a
// sanitizer's), and the other way round. Allocate may be called from any thread.
#pragma once

#include <cstddef>

namespace support {

void* Allocate(std::size_t size);

}  // namespace support
