// farm_alone_on_console: the farm program as if it ran in a console window with COUNT processes
// attached (its first argument; 1: a window of its own, as when double-clicked), for the checks
// of the pause after a failure; never installed, never shipped.
//
// The same entry as the program's own, with the platform's count of the processes on the console
// answered from the argument (TProcessSeams), so that a test can start it from a pipe, as it
// starts every program, and still see what a user sees in a window of its own.
#include <cstdint>
#include <cstdlib>

#include "console/Main.h"
#include "console/Strings.h"
#include "farming/waste.h"
#include "platform/portable/Program.h"
#include "platform/system/Seams.h"

namespace {

std::uint32_t GConsoleProcesses = 0;

}  // namespace

int main(int argc, char** argv) {
  GConsoleProcesses = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 0;
  farm::platform::TProcessSeams::ConsoleProcessCount.store([] { return GConsoleProcesses; });
  return farm::platform::RunProgram(
      [] {
        farm::farming::StartUpWaste();
        farm::console::RunMainFlow();
      },
      farm::console::SPressEnter);
}
