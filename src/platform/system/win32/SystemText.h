// Text as the Windows backend hands it to and takes it from the system: the program's texts are
// UTF-8, the system's are UTF-16. Internal to the backend; stateless, callable from any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/system/Failure.h"

namespace farm::platform::win32 {

// Malformed input becomes U+FFFD in either direction. Raise std::bad_alloc when the result
// cannot be had.
std::string Utf8FromWide(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view text);

// The system's text for code in the given language (0: the user's), in UTF-8, without its
// closing line break and full stop; empty when the system has none in that language.
std::string SystemMessage(DWORD code, DWORD language);

// The explanation of the calling thread's last error, for the report of a call that has just
// failed. A failed call that left no error code behind (Wine's failed WaitForMultipleObjects does
// that) is reported with SNoSystemReason, not with the text of ERROR_SUCCESS.
inline std::string DescribeLastError() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? std::string(SNoSystemReason)
                                : DescribeSystemError(static_cast<int>(error));
}

}  // namespace farm::platform::win32
