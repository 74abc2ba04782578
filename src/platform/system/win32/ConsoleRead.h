// How the Windows console device reads standard input: one read, in a request the handle takes,
// made again when Ctrl+C or Ctrl+Break cut a console read short. Internal to the Windows backend;
// a header of its own so that the reading can be tested with a read routine of the test's own.
//
// On a console in line mode, Ctrl+C and Ctrl+Break end a pending ReadFile with success, 0 bytes
// and ERROR_OPERATION_ABORTED as the last error. That is no end of input. Where the signal ends
// the process, the system's handler does so on a thread of its own, and this one waits in the
// next read meanwhile; where Ctrl+C is ignored (start /b, a new process group, an inherited
// SetConsoleCtrlHandler(NULL, TRUE)), the user just goes on typing.
// Stateless: any thread may call it, for a handle it alone reads.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>

#include "platform/system/win32/ConsoleWrite.h"

namespace farm::platform::win32 {

// What one ReadFile did: whether it succeeded, the bytes it gave, and the thread's last error
// after it, cleared before the call.
struct TReadResult {
  bool Succeeded;
  DWORD Got;
  DWORD Error;
};

// Reads at most size bytes into buffer through read, which is called as read(buffer, wanted) with
// 0 < wanted <= size and returns a TReadResult. A console is asked for at most MaxConsolePiece
// bytes, a pipe or a file for at most MaxTransfer. Returns ERROR_SUCCESS with got set (0: the end
// of input, which a pipe whose writer has gone is too), or the error code of the failed read.
template <class TRead>
DWORD ReadSome(char* buffer, std::size_t size, bool console, TRead&& read, std::size_t& got) {
  const auto wanted = static_cast<DWORD>(std::min(size, console ? MaxConsolePiece : MaxTransfer));
  for (;;) {
    const TReadResult result = read(buffer, wanted);
    if (result.Succeeded) {
      if (console && result.Got == 0 && result.Error == ERROR_OPERATION_ABORTED) {
        continue;
      }
      got = result.Got;
      return ERROR_SUCCESS;
    }
    if (result.Error == ERROR_BROKEN_PIPE) {
      got = 0;
      return ERROR_SUCCESS;
    }
    return result.Error != ERROR_SUCCESS ? result.Error : ERROR_READ_FAULT;
  }
}

}  // namespace farm::platform::win32
