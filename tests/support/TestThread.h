// A joinable thread that runs one function, built on the platform's own thread class, for tests.
//
// The thread starts in the constructor; the destructor waits for it to end (as WaitFor does), so
// the function never outlives the object. Only the creating thread may call WaitFor or destroy it.
// A failure that leaves the function is held and can be read after WaitFor.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "platform/system/Thread.h"

namespace farm::support {

class TTestThread final : public platform::TThread {
 public:
  explicit TTestThread(std::function<void()> body) : FBody(std::move(body)) { Start(); }
  // Waits here, before this class's members go: the base class would wait too late.
  ~TTestThread() override { WaitFor(); }

  // The identifier the running thread saw; valid after WaitFor.
  std::uint32_t SeenID() const { return FSeenID; }

 protected:
  void Execute() override {
    FSeenID = ThreadID();
    FBody();
  }

 private:
  std::function<void()> FBody;
  std::uint32_t FSeenID = 0;
};

// What a held or kept failure says: "" for none.
inline std::string DescribeFailure(const std::exception_ptr& failure) {
  if (!failure) {
    return "";
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace farm::support
