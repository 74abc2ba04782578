/*
 * Implements the lock as a thin layer over std::mutex, kept behind FImpl so that the header needs
 * no <mutex>.
 */
#include "platform/CriticalSection.h"

#include <mutex>

namespace farm::platform {

class TCriticalSection::TImpl {
 public:
  std::mutex Mutex;
};

TCriticalSection::TCriticalSection() : FImpl(std::make_unique<TImpl>()) {}
TCriticalSection::~TCriticalSection() = default;

void TCriticalSection::Acquire() {
  FImpl->Mutex.lock();
}
void TCriticalSection::Release() {
  FImpl->Mutex.unlock();
}

}  // namespace farm::platform
