#include "platform/system/Thread.h"

#include <pthread.h>
#include <unistd.h>

#include "platform/portable/Format.h"
#include "platform/system/Failure.h"

namespace farm::platform {

class TThread::TImpl {
 public:
  pthread_t Handle{};
  bool Joinable = false;

  static void* Entry(void* argument) {
    auto* thread = static_cast<TThread*>(argument);
    thread->FThreadID = static_cast<std::uint32_t>(gettid());
    TThread::Run(thread);
    return nullptr;
  }
};

TThread::TThread() : FImpl(std::make_unique<TImpl>()) {}

TThread::~TThread() {
  // A self-releasing thread runs this on itself; only an owned thread is waited for.
  if (FImpl->Joinable) {
    WaitFor();
  }
}

void TThread::Start() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The default stack size follows the stack limit of the process.
  pthread_attr_setdetachstate(&attributes,
                              FFreeOnTerminate ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  const bool joinable = !FFreeOnTerminate;
  pthread_t handle;
  const int error = pthread_create(&handle, &attributes, &TImpl::Entry, this);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    throw EThreadError(Format(SThreadCreationError, {DescribeSystemError(error)}));
  }
  // A self-releasing thread may be gone already: touch nothing of it.
  if (joinable) {
    FImpl->Handle = handle;
    FImpl->Joinable = true;
  }
}

void TThread::WaitFor() {
  if (FImpl->Joinable) {
    pthread_join(FImpl->Handle, nullptr);
    FImpl->Joinable = false;
  }
}

}  // namespace farm::platform
