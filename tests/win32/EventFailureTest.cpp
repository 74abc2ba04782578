// The Windows backend's events when the system refuses a call: every one raises ESystemError, none
// returns as if it had worked. The seam puts a handle that every call refuses in the place of an
// event's own.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/portable/Format.h"
#include "platform/system/Event.h"
#include "platform/system/Failure.h"
#include "platform/system/Seams.h"
#include "platform/system/win32/EventImpl.h"

namespace farm::platform {
namespace {

// Puts a handle that every call refuses in the place of an event's own for as long as it lives,
// and the event's own back after.
class TSpoiledEvent {
 public:
  explicit TSpoiledEvent(TEvent& event)
      : FHandle(TEventSeams::Impl(event).Handle), FKept(std::exchange(FHandle, nullptr)) {}
  ~TSpoiledEvent() { FHandle = FKept; }
  TSpoiledEvent(const TSpoiledEvent&) = delete;
  TSpoiledEvent& operator=(const TSpoiledEvent&) = delete;

 private:
  HANDLE& FHandle;
  const HANDLE FKept;
};

// Every event call that the system refuses raises ESystemError with the system's explanation (a
// wait that returned would let the main thread's loop spin, a lost Set leave a waiter blocked);
// a signalled event beside the refused one does not hide the failure either. Windows explains an
// invalid handle; Wine's failed WaitForMultipleObjects leaves no error code.
TEST(Event, EveryCallTheSystemRefusesRaisesASystemError) {
  struct TCase {
    const char* Name;
    std::string_view Text;
    bool SoundIsSet;
    void (*Call)(TEvent& spoiled, TEvent& sound);
  };
  const TCase cases[] = {
      {"Set", SEventSetError, false, [](TEvent& e, TEvent&) { e.Set(); }},
      {"Reset", SEventResetError, false, [](TEvent& e, TEvent&) { e.Reset(); }},
      {"Wait", SEventWaitError, false, [](TEvent& e, TEvent&) { e.Wait(); }},
      {"IsSet", SEventWaitError, false, [](TEvent& e, TEvent&) { (void)e.IsSet(); }},
      {"WaitForEither, first refused", SEventWaitError, false,
       [](TEvent& e, TEvent& sound) { (void)WaitForEither(e, sound); }},
      {"WaitForEither, second refused", SEventWaitError, false,
       [](TEvent& e, TEvent& sound) { (void)WaitForEither(sound, e); }},
      {"WaitForEither, second refused, first signalled", SEventWaitError, true,
       [](TEvent& e, TEvent& sound) { (void)WaitForEither(sound, e); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TEvent spoiled;
    TEvent sound;
    if (c.SoundIsSet) {
      sound.Set();
    }
    TSpoiledEvent spoil(spoiled);
    try {
      c.Call(spoiled, sound);
      ADD_FAILURE() << "returned as if the system had done it";
    } catch (const ESystemError& failure) {
      EXPECT_EQ(failure.Kind(), "system error");
      const std::string message = failure.what();
      const std::string expected[] = {
          Format(c.Text, {DescribeSystemError(ERROR_INVALID_HANDLE)}),
          Format(c.Text, {std::string(SNoSystemReason)}),
      };
      EXPECT_TRUE(message == expected[0] || message == expected[1]) << message;
    }
  }
}

}  // namespace
}  // namespace farm::platform
