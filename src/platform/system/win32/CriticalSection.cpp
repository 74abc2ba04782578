#include "platform/system/CriticalSection.h"

#include <windows.h>

namespace farm::platform {

class TCriticalSection::TImpl {
 public:
  TImpl() { InitializeCriticalSection(&Section); }
  ~TImpl() { DeleteCriticalSection(&Section); }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  CRITICAL_SECTION Section;
};

TCriticalSection::TCriticalSection() : FImpl(std::make_unique<TImpl>()) {}
TCriticalSection::~TCriticalSection() = default;

void TCriticalSection::Acquire() {
  EnterCriticalSection(&FImpl->Section);
}
void TCriticalSection::Release() {
  LeaveCriticalSection(&FImpl->Section);
}

}  // namespace farm::platform
