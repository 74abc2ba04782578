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
    textio::Flush();
  } catch (...) {
    // Output is already failing; the report below says why.
  }
  try {
    std::string line = "farm: ";
    line.append(kind).append(": ").append(message);
    textio::ReportError(line);
  } catch (...) {
  }
}

// Standard error, not standard output: it is where the report went, and it still works when the
// failure was standard output's.
void PauseIfAloneOnConsole(std::string_view prompt) noexcept {
  if (!IsConsoleOwnedAlone()) {
    return;
  }
  textio::ReportError(prompt);
  try {
    textio::ReadLine();
  } catch (...) {
    // Input that cannot be read cannot hold the window open either.
  }
}

}  // namespace

int RunProgram(void (*body)(), std::string_view pausePrompt) {
  PrepareProcess();
  try {
    body();
    textio::Flush();
    return 0;
  } catch (const EFailure& failure) {
    Report(failure.Kind(), failure.what());
  } catch (const std::bad_alloc&) {
    Report(SOutOfMemoryKind, SOutOfMemory);
  } catch (const std::exception& failure) {
    Report(SFailureKind, failure.what());
  } catch (...) {
    Report(SFailureKind, SUnknownFailure);
  }
  PauseIfAloneOnConsole(pausePrompt);
  std::_Exit(1);
}

}  // namespace farm::platform
