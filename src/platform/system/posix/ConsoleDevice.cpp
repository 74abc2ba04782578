#include "platform/system/ConsoleDevice.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>

#include "platform/system/Failure.h"

namespace farm::platform {
namespace {

// Whether a read or write that failed with error may be tried again: it was interrupted, or the
// stream was left non-blocking by whoever gave it to us and is not ready yet. The latter waits
// until the stream is ready (or has failed, which the next try reports); returns false with
// errno set when even the wait fails.
bool MayRetry(int fd, short ready, int error) {
  if (error == EINTR) {
    return true;
  }
  if (error != EAGAIN && error != EWOULDBLOCK) {
    return false;
  }
  pollfd stream{fd, ready, 0};
  while (::poll(&stream, 1, -1) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Writes all of data to fd, resuming after partial writes, interruptions and a full non-blocking
// stream; returns 0 or the error number of the failed write.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (MayRetry(fd, POLLOUT, errno)) {
        continue;
      }
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

class TStandardStreams final : public TConsoleDevice {
 public:
  std::size_t ReadInput(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, buffer, size);
      if (got >= 0) {
        return static_cast<std::size_t>(got);
      }
      if (!MayRetry(STDIN_FILENO, POLLIN, errno)) {
        throw EInputError(FillIn(SReadError, DescribeSystemError(errno)));
      }
    }
  }

  void WriteOutput(std::string_view data) override {
    if (const int error = WriteAll(STDOUT_FILENO, data); error != 0) {
      throw EOutputError(FillIn(SWriteError, DescribeSystemError(error)));
    }
  }

  void WriteError(std::string_view data) noexcept override { WriteAll(STDERR_FILENO, data); }
};

}  // namespace

std::string_view LineBreak() {
  return "\n";
}

TConsoleDevice& SystemConsoleDevice() {
  static TStandardStreams device;
  return device;
}

}  // namespace farm::platform
