#include "platform/system/Failure.h"

#include <cstring>

namespace farm::platform {

std::string DescribeSystemError(int code) {
  char buffer[256] = {};
  // The GNU strerror_r returns its text instead of filling buffer, the POSIX one fills buffer.
  const auto result = strerror_r(code, buffer, sizeof buffer);
  if constexpr (std::is_same_v<decltype(result), const char* const> ||
                std::is_same_v<decltype(result), char* const>) {
    return result;
  } else {
    return buffer;
  }
}

}  // namespace farm::platform
