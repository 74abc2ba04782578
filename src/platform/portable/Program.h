// The program entry's frame: process set-up, and the report of a failure that nothing caught.
//
// RunProgram prepares the process (on POSIX: a write to a pipe whose reader has gone fails like
// any other write instead of killing the process), runs body on the main thread and returns 0 when
// body returns and its output has gone out. When a failure leaves body, standard output is flushed
// first (as far as it still can be), one line "farm: <kind>: <message>" goes to standard error, and
// the process ends at once with exit status 1: worker threads may still be running on objects the
// failed main flow left in place, so no destructor of static lifetime may run under them.
//
// In a console window of the program's own (IsConsoleOwnedAlone, Process.h), which closes as soon
// as the process ends, the report is followed on standard error by the line pausePrompt, and one
// line of input is read (or the end of input or a failed read found) before the process ends, so
// that the report can be read. Anywhere else the failure ends the process without a pause.
#pragma once

#include <string_view>

namespace farm::platform {

int RunProgram(void (*body)(), std::string_view pausePrompt);

}  // namespace farm::platform
