// When the Windows backend takes the process to own its console alone, the case in which a
// failure pauses before the window closes. Wine never gives a program a console of its own here,
// so the seam stands in for the system's count of the processes on the console.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/system/Process.h"
#include "platform/system/Seams.h"

namespace farm::platform {
namespace {

std::uint32_t GConsoleProcesses = 0;

// Clears the console-process seam on every way out of a test.
struct TConsoleProcessSeam {
  explicit TConsoleProcessSeam(std::uint32_t count) {
    GConsoleProcesses = count;
    TProcessSeams::ConsoleProcessCount.store([] { return GConsoleProcesses; });
  }
  ~TConsoleProcessSeam() { TProcessSeams::ConsoleProcessCount.store(nullptr); }
};

// Only a console with this process alone on it is a window of the program's own: a shell shares
// its console, and a process started from a pipe has none. Wine never makes a console of the
// program's own here, so the seam stands in for the system's count.
TEST(Process, OwnsTheConsoleAloneOnlyWhenNoOtherProcessIsOnIt) {
  struct TCase {
    std::uint32_t Count;
    bool Alone;
  };
  for (const TCase c : {TCase{0, false}, TCase{1, true}, TCase{2, false}, TCase{5, false}}) {
    TConsoleProcessSeam seam(c.Count);
    EXPECT_EQ(IsConsoleOwnedAlone(), c.Alone) << c.Count << " processes on the console";
  }
}

// This test runs from a test runner's pipes (a shell's console on Windows, none under Wine):
// the system's own answer is never "alone", so a failure here does not pause.
TEST(Process, ATestRunnersProcessDoesNotOwnItsConsoleAlone) {
  EXPECT_FALSE(IsConsoleOwnedAlone());
}

}  // namespace
}  // namespace farm::platform
