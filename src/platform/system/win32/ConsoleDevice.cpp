// The standard handles, read and written with ReadFile and WriteFile: bytes pass unchanged, with
// no text-mode translation, so the line breaks are the ones the console code writes.
#include "platform/system/ConsoleDevice.h"

#include <windows.h>

#include <algorithm>

#include "platform/portable/Format.h"
#include "platform/system/Failure.h"
#include "platform/system/win32/ConsoleWrite.h"

namespace farm::platform {
namespace {

using win32::MaxTransfer;

// Writes all of data to handle, in pieces a console takes when it is one; returns 0 or the error
// code of the failed write.
DWORD WriteAll(HANDLE handle, std::string_view data) {
  return win32::WriteInPieces(data, win32::IsConsole(handle),
                              [handle](const char* piece, DWORD size, DWORD& written) -> DWORD {
                                if (WriteFile(handle, piece, size, &written, nullptr)) {
                                  return ERROR_SUCCESS;
                                }
                                const DWORD error = GetLastError();
                                return error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT;
                              });
}

class TStandardHandles final : public TConsoleDevice {
 public:
  std::size_t ReadInput(char* buffer, std::size_t size) override {
    const auto wanted = static_cast<DWORD>(std::min(size, MaxTransfer));
    DWORD got = 0;
    if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, wanted, &got, nullptr)) {
      return got;
    }
    const DWORD error = GetLastError();
    // A pipe whose writer has gone is the end of the input, not a failure.
    if (error == ERROR_BROKEN_PIPE) {
      return 0;
    }
    throw EInputError(Format(SReadError, {DescribeSystemError(static_cast<int>(error))}));
  }

  void WriteOutput(std::string_view data) override {
    if (const DWORD error = WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), data);
        error != ERROR_SUCCESS) {
      throw EOutputError(Format(SWriteError, {DescribeSystemError(static_cast<int>(error))}));
    }
  }

  void WriteError(std::string_view data) noexcept override {
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), data);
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
