// The size of a cache line, for every alignas that keeps data written by one thread off the cache
// lines that others write or read often ("false sharing"). 64 bytes on every x86 processor the
// program is built for; larger lines elsewhere would only cost some sharing, never correctness.
#pragma once

#include <cstddef>

namespace farm::platform {

inline constexpr std::size_t CacheLineSize = 64;

// Asks the processor to fetch the cache line at address for writing, so that a write there a
// little later finds it owned. A hint only: it never faults, and changes nothing that a thread
// can see. Worth it where a thread writes memory that another thread has read since: the write
// must take the cache line back from that core first, and a locked instruction soon after waits
// for that. x86 names the write hint apart (prefetchw; a no-op on processors that lack it).
inline void PrefetchForWriting(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address, 1, 3);
#endif
}

// The same for reading: a thread that will soon read memory that another core is writing asks for
// it ahead, so that the read finds it come.
inline void PrefetchForReading(const void* address) {
  __builtin_prefetch(address, 0, 3);
}

}  // namespace farm::platform
