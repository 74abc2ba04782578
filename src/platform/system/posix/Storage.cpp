#include "platform/system/Storage.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/system/Failure.h"

// Its default is the build's option of the same name, and only there.
#ifndef FARM_LARGE_PAGES
#error "FARM_LARGE_PAGES is set by the build (src/CMakeLists.txt)"
#endif

namespace farm::platform {
namespace {

// Smaller blocks come from the heap, where a sanitizer also watches their bounds.
constexpr std::size_t MappedFrom = 4u << 20;

}  // namespace

TBulkStorage::TBulkStorage(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    throw EOutOfMemory();
  }
  FBytes = count * size;
  if (FARM_LARGE_PAGES && FBytes >= MappedFrom) {
    void* block =
        ::mmap(nullptr, FBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      throw EOutOfMemory();
    }
    // A hint only: where the system has no large pages to give, the block works as it is.
    static_cast<void>(::madvise(block, FBytes, MADV_HUGEPAGE));
    FData = block;
    FMapped = true;
    return;
  }
  FData = ::operator new(FBytes == 0 ? 1 : FBytes, std::nothrow);
  if (FData == nullptr) {
    throw EOutOfMemory();
  }
}

TBulkStorage::~TBulkStorage() {
  if (FMapped) {
    ::munmap(FData, FBytes);
  } else {
    ::operator delete(FData);
  }
}

}  // namespace farm::platform
