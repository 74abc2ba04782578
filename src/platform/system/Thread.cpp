#include "platform/system/Thread.h"

namespace farm::platform {

void TThread::Run(TThread* thread) {
  try {
    thread->Execute();
  } catch (...) {
    thread->FFatalException = std::current_exception();
  }
  if (thread->FFreeOnTerminate) {
    delete thread;
  }
}

}  // namespace farm::platform
