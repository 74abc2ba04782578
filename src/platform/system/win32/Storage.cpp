#include "platform/system/Storage.h"

#include <cstdint>
#include <new>

#include "platform/system/Failure.h"

namespace farm::platform {

// From the heap: large pages on Windows need a privilege that a console program does not have.
// In a 32-bit process the product 4 x N passes the address space for large counts: checked
// before anything is asked for, so that such a count ends in "Out of memory" as well.
TBulkStorage::TBulkStorage(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    throw EOutOfMemory();
  }
  FBytes = count * size;
  FData = ::operator new(FBytes == 0 ? 1 : FBytes, std::nothrow);
  if (FData == nullptr) {
    throw EOutOfMemory();
  }
}

TBulkStorage::~TBulkStorage() {
  ::operator delete(FData);
}

}  // namespace farm::platform
