// The raw console streams under Console.h, one implementation per backend.
//
// TConsoleDevice moves bytes only: it knows nothing of lines. The backend's device talks to the
// process's standard streams; tests install a device of their own in the console (Console.h:
// SetConsoleDevice). Only the main thread uses the device.
#pragma once

#include <cstddef>
#include <string_view>

namespace farm::platform {

class TConsoleDevice {
 public:
  virtual ~TConsoleDevice() = default;
  // Reads at most size bytes from standard input; returns 0 at the end of input. Raises
  // EInputError on failure.
  virtual std::size_t ReadInput(char* buffer, std::size_t size) = 0;
  // Writes all of data to standard output. Raises EOutputError on failure.
  virtual void WriteOutput(std::string_view data) = 0;
  // Writes all of data to standard error, ignoring failures.
  virtual void WriteError(std::string_view data) noexcept = 0;
};

// The platform's line break.
std::string_view LineBreak();

// The device of the process's own standard streams.
TConsoleDevice& SystemConsoleDevice();

}  // namespace farm::platform
