// The standard handles, read and written with ReadFile and WriteFile: bytes pass unchanged, with
// no text-mode translation, so the line breaks are the ones the console code writes. Only the
// report on standard error reaches a console through WriteConsoleW, since it may carry the
// system's text in the user's language (ConsoleWrite.h).
#include "platform/system/ConsoleDevice.h"

#include <windows.h>

#include "platform/system/Failure.h"
#include "platform/system/win32/ConsoleRead.h"
#include "platform/system/win32/ConsoleWrite.h"

namespace farm::platform {
namespace {

DWORD ErrorOfFailedWrite() {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT;
}

// Writes all of data to handle, in pieces a console takes when it is one; returns 0 or the error
// code of the failed write.
DWORD WriteAll(HANDLE handle, std::string_view data) {
  return win32::WriteInPieces(data, win32::IsConsole(handle),
                              [handle](const char* piece, DWORD size, DWORD& written) -> DWORD {
                                return WriteFile(handle, piece, size, &written, nullptr)
                                           ? ERROR_SUCCESS
                                           : ErrorOfFailedWrite();
                              });
}

// Writes UTF-8 text to handle: as UTF-16 when it is a console, unchanged otherwise.
DWORD WriteTextAll(HANDLE handle, std::string_view text) {
  return win32::WriteText(
      text, win32::IsConsole(handle),
      [handle](const char* piece, DWORD size, DWORD& written) -> DWORD {
        return WriteFile(handle, piece, size, &written, nullptr) ? ERROR_SUCCESS
                                                                 : ErrorOfFailedWrite();
      },
      [handle](const wchar_t* piece, DWORD size, DWORD& written) -> DWORD {
        return WriteConsoleW(handle, piece, size, &written, nullptr) ? ERROR_SUCCESS
                                                                     : ErrorOfFailedWrite();
      });
}

class TStandardHandles final : public TConsoleDevice {
 public:
  std::size_t ReadInput(char* buffer, std::size_t size) override {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::size_t got = 0;
    const DWORD error = win32::ReadSome(
        buffer, size, win32::IsConsole(input),
        [input](char* into, DWORD wanted) {
          DWORD read = 0;
          SetLastError(ERROR_SUCCESS);
          const bool succeeded = ReadFile(input, into, wanted, &read, nullptr) != 0;
          return win32::TReadResult{succeeded, read, GetLastError()};
        },
        got);
    if (error != ERROR_SUCCESS) {
      throw EInputError(FillIn(SReadError, DescribeSystemError(static_cast<int>(error))));
    }
    return got;
  }

  void WriteOutput(std::string_view data) override {
    if (const DWORD error = WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), data);
        error != ERROR_SUCCESS) {
      throw EOutputError(FillIn(SWriteError, DescribeSystemError(static_cast<int>(error))));
    }
  }

  void WriteError(std::string_view data) noexcept override {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    try {
      WriteTextAll(error, data);
    } catch (...) {
      // No room for the UTF-16 copy: the bytes as they are, rather than nothing.
      WriteAll(error, data);
    }
  }
};

}  // namespace

std::string_view LineBreak() {
  return "\r\n";
}

TConsoleDevice& SystemConsoleDevice() {
  static TStandardHandles device;
  return device;
}

}  // namespace farm::platform
