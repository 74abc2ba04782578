// The program entry: seed the generator, then run the main flow inside the platform's frame,
// which reports a failure and turns it into the exit status.
#include "console/Main.h"
#include "console/Strings.h"
#include "farming/waste.h"
#include "platform/portable/Program.h"

int main() {
  return farm::platform::RunProgram(
      [] {
        farm::farming::StartUpWaste();
        farm::console::RunMainFlow();
      },
      farm::console::SPressEnter);
}
