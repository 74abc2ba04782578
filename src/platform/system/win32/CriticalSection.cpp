#include "platform/system/CriticalSection.h"

#include <windows.h>

#include "platform/system/CacheLine.h"

namespace farm::platform {

// A cache line of its own, as in every backend (see CriticalSection.h): every thread that takes
// the section writes to it.
class alignas(CacheLineSize) TCriticalSection::TImpl {
 public:
  TImpl() { InitializeCriticalSection(&Section); }
  ~TImpl() { DeleteCriticalSection(&Section); }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  CRITICAL_SECTION Section;
};
static_assert(sizeof(TCriticalSection::TImpl) == CacheLineSize, "one cache line, not shared");

TCriticalSection::TCriticalSection() : FImpl(std::make_unique<TImpl>()) {}
TCriticalSection::~TCriticalSection() = default;

void TCriticalSection::Acquire() {
  EnterCriticalSection(&FImpl->Section);
}
void TCriticalSection::Release() {
  LeaveCriticalSection(&FImpl->Section);
}

}  // namespace farm::platform
