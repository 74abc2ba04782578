// The system's texts come as UTF-16 (FormatMessageW) and leave as UTF-8: FormatMessageA would give
// them in the ANSI code page, which a console in the OEM code page shows garbled as soon as the
// text has a letter beyond ASCII (any language but English).
#include "platform/system/Failure.h"

#include <windows.h>

#include <iterator>
#include <string>

#include "platform/system/win32/SystemText.h"

namespace farm::platform {
namespace win32 {
namespace {

// Both directions in one shape: a call that measures, then a call that converts.
template <class TTo, class TFrom, class TConvert>
TTo Convert(TFrom text, TConvert&& convert) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length = convert(text.data(), size, nullptr, 0);
  TTo result(static_cast<std::size_t>(length), {});
  if (length > 0) {
    convert(text.data(), size, result.data(), length);
  }
  return result;
}

}  // namespace

std::string Utf8FromWide(std::wstring_view text) {
  return Convert<std::string>(text, [](const wchar_t* from, int size, char* to, int room) {
    return WideCharToMultiByte(CP_UTF8, 0, from, size, to, room, nullptr, nullptr);
  });
}

std::wstring WideFromUtf8(std::string_view text) {
  return Convert<std::wstring>(text, [](const char* from, int size, wchar_t* to, int room) {
    return MultiByteToWideChar(CP_UTF8, 0, from, size, to, room);
  });
}

std::string SystemMessage(DWORD code, DWORD language) {
  wchar_t buffer[512];
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     language, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                        buffer[length - 1] == L' ' || buffer[length - 1] == L'.')) {
    --length;
  }
  return Utf8FromWide(std::wstring_view(buffer, length));
}

}  // namespace win32

// code is a Win32 error code (GetLastError). English where the system has it, so that reports
// read the same on every machine; the user's language otherwise.
std::string DescribeSystemError(int code) {
  const auto error = static_cast<DWORD>(code);
  std::string text = win32::SystemMessage(error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) {
    text = win32::SystemMessage(error, 0);
  }
  if (text.empty()) {
    text = "system error " + std::to_string(error);
  }
  return text;
}

}  // namespace farm::platform
