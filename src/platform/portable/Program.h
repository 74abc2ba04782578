// The program entry's frame: process set-up, and the report of a failure that nothing caught.
//
// RunProgram prepares the process (on POSIX: a write to a pipe whose reader has gone fails like
// any other write instead of killing the process), runs body on the main thread and returns 0 when
// body returns and its output has gone out. When a failure leaves body, standard output is flushed
// first (as far as it still can be), one line "farm: <kind>: <message>" goes to standard error, and
// the process ends at once with exit status 1: worker threads may still be running on objects the
// failed main flow left in place, so no destructor of static lifetime may run under them.
#pragma once

namespace farm::platform {

int RunProgram(void (*body)());

}  // namespace farm::platform
