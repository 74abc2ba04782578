// The program entry's frame: process set-up, and the report of a failure that nothing caught.
//
// RunProgram prepares the process (on POSIX: a write to a pipe whose reader has gone fails like
// any other write instead of killing the process), runs body on the main thread and returns the
// exit status: 0 when body returns, 1 when a failure leaves it. On failure, standard output is
// flushed first (as far as it still can be), then one line "farm: <kind>: <message>" goes to
// standard error. Worker threads still running end with the process.
#pragma once

namespace farm::platform {

int RunProgram(void (*body)());

}  // namespace farm::platform
