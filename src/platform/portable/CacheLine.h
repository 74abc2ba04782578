// The size of a cache line, for every alignas that keeps data written by one thread off the cache
// lines that others write or read often ("false sharing"). 64 bytes on every x86 processor the
// program is built for; larger lines elsewhere would only cost some sharing, never correctness.
#pragma once

#include <cstddef>

namespace farm::platform {

inline constexpr std::size_t CacheLineSize = 64;

}  // namespace farm::platform
