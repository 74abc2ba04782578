// Storage for a large array that one thread fills once and many threads then read: the farmer's
// values.
//
// TBulkStorage obtains count elements of size bytes each, working the product out without
// overflow, and raises EOutOfMemory when the block cannot be had. Where the system allows it, a
// large block comes straight from the system and is backed by large pages, so that filling it
// costs a fraction of the page faults (the posix backend: an anonymous mapping advised for
// transparent huge pages, when the build's FARM_LARGE_PAGES is on); a small one comes from the
// heap. The memory is not cleared. The owner releases it by destroying the object; any thread
// may read and write the block while the object lives.
#pragma once

#include <cstddef>

namespace farm::platform {

class TBulkStorage {
 public:
  TBulkStorage(std::size_t count, std::size_t size);
  ~TBulkStorage();
  TBulkStorage(const TBulkStorage&) = delete;
  TBulkStorage& operator=(const TBulkStorage&) = delete;

  void* Data() const { return FData; }

 private:
  void* FData = nullptr;
  std::size_t FBytes = 0;
  bool FMapped = false;
};

}  // namespace farm::platform
