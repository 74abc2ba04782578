// The standard handles, read and written with ReadFile and WriteFile: bytes pass unchanged, with
// no text-mode translation, so the line breaks are the ones the console code writes.
#include "platform/system/ConsoleDevice.h"

#include <windows.h>

#include <algorithm>

#include "platform/portable/Format.h"
#include "platform/system/Failure.h"

namespace farm::platform {
namespace {

// One WriteFile or ReadFile takes at most this many bytes; larger amounts go in several calls.
constexpr std::size_t MaxTransfer = 1u << 20;

// Writes all of data to handle, resuming after partial writes; returns 0 or the error code of
// the failed write.
DWORD WriteAll(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    const auto size = static_cast<DWORD>(std::min(data.size(), MaxTransfer));
    DWORD written = 0;
    if (!WriteFile(handle, data.data(), size, &written, nullptr)) {
      const DWORD error = GetLastError();
      return error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT;
    }
    if (written == 0) {
      // Success without progress would repeat for ever.
      return ERROR_WRITE_FAULT;
    }
    data.remove_prefix(written);
  }
  return ERROR_SUCCESS;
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
