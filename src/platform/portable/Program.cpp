#include "platform/portable/Program.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "platform/portable/Console.h"
#include "platform/system/Failure.h"
#include "platform/system/Process.h"

namespace farm::platform {
namespace {

void Report(std::string_view kind, std::string_view message) noexcept {
  try {
    console::Flush();
  } catch (...) {
    // Output is already failing; the report below says why.
  }
  try {
    std::string line = "farm: ";
    line.append(kind).append(": ").append(message);
    console::ReportError(line);
  } catch (...) {
  }
}

}  // namespace

int RunProgram(void (*body)()) {
  PrepareProcess();
  try {
    body();
    console::Flush();
    return 0;
  } catch (const EFailure& failure) {
    Report(failure.Kind(), failure.what());
  } catch (const std::bad_alloc&) {
    Report("out of memory", SOutOfMemory);
  } catch (const std::exception& failure) {
    Report("failure", failure.what());
  } catch (...) {
    Report("failure", "unknown failure");
  }
  std::_Exit(1);
}

}  // namespace farm::platform
