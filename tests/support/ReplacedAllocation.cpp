/*
 * Funnels the scalar, array and nothrow forms of new into one allocator that may throw, and pairs
 * them with deletes that free the block.
 */
#include "ReplacedAllocation.h"

#include <cstdlib>
#include <new>

namespace {

// Catches everything, since an exception leaving a noexcept function would end the process.
void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return support::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  return support::Allocate(size);
}
void* operator new[](std::size_t size) {
  return support::Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
// The size is not needed: std::free works from the pointer alone.
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
// Called by the language when a constructor throws after a nothrow new.
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
