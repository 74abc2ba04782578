// The system's texts in the Windows backend. Internal to the backend; callable from any thread.
#pragma once

#include <windows.h>

#include <string>

#include "platform/system/Failure.h"

namespace farm::platform::win32 {

// The explanation of the calling thread's last error, for the report of a call that has just
// failed. A failed call that left no error code behind (Wine's failed WaitForMultipleObjects does
// that) is reported with SNoSystemReason, not with the text of ERROR_SUCCESS.
inline std::string DescribeLastError() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? std::string(SNoSystemReason)
                                : DescribeSystemError(static_cast<int>(error));
}

}  // namespace farm::platform::win32
