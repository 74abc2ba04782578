#include "platform/system/Thread.h"

#include <pthread.h>
#include <unistd.h>

#include "platform/system/Failure.h"

namespace farm::platform {
namespace {

#if defined(__SANITIZE_THREAD__)
#define FARM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FARM_THREAD_SANITIZER 1
#endif
#endif

// The C library takes a thread's static thread-local storage out of its stack. The
// ThreadSanitizer runtime keeps about 770 KiB of it per thread; other builds a few hundred bytes.
#if defined(FARM_THREAD_SANITIZER)
constexpr std::size_t ThreadStorageAllowance = 1024 * 1024;
#else
constexpr std::size_t ThreadStorageAllowance = 0;
#endif

// The least stack a thread gets: the busy work alone takes a frame of about 12 KiB, and the
// formatting of a line more on top; 256 KiB leaves ample room, also for the larger frames of the
// sanitizer builds.
constexpr std::size_t MinimumStackSize = 256 * 1024 + ThreadStorageAllowance;

}  // namespace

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
  // The default stack size follows the stack limit of the process. A large limit is kept (it
  // also caps how many threads fit the address space); a small one is raised to what the work
  // needs, as the limit is meant for the main thread's stack and would crash a worker.
  std::size_t stackSize = 0;
  if (pthread_attr_getstacksize(&attributes, &stackSize) == 0 && stackSize < MinimumStackSize) {
    pthread_attr_setstacksize(&attributes, MinimumStackSize);
  }
  pthread_attr_setdetachstate(&attributes,
                              FSelfRelease ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  const bool joinable = !FSelfRelease;
  pthread_t handle;
  const int error = pthread_create(&handle, &attributes, &TImpl::Entry, this);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    throw EThreadError(FillIn(SThreadCreationError, DescribeSystemError(error)));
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
