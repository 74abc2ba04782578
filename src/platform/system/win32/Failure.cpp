#include "platform/system/Failure.h"

#include <windows.h>

#include <string>

namespace farm::platform {
namespace {

// The system's text for code in the given language, without its closing line break and full
// stop; empty when the system has none.
std::string SystemMessage(DWORD code, DWORD language) {
  char buffer[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, language, buffer, static_cast<DWORD>(sizeof buffer), nullptr);
  while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' ||
                        buffer[length - 1] == ' ' || buffer[length - 1] == '.')) {
    --length;
  }
  return std::string(buffer, length);
}

}  // namespace

// code is a Win32 error code (GetLastError). English where the system has it, so that reports
// read the same on every machine; the user's language otherwise.
std::string DescribeSystemError(int code) {
  const auto error = static_cast<DWORD>(code);
  std::string text = SystemMessage(error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) {
    text = SystemMessage(error, 0);
  }
  if (text.empty()) {
    text = "system error " + std::to_string(error);
  }
  return text;
}

}  // namespace farm::platform
