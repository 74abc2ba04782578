// Which platform backend the build linked: the one for the system CMake built for. Part of the
// platform tests, which every build runs, the Windows builds under Wine.
//
// FARM_TEST_TARGET_SYSTEM ("win32" or "posix") comes from CMake's view of the target system, not
// from the backend choice itself, so a build that links the wrong backend fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/system/ConsoleDevice.h"
#include "platform/system/Failure.h"

namespace farm::platform {
namespace {

constexpr std::string_view TargetSystem = FARM_TEST_TARGET_SYSTEM;

// Error code 6 means another thing to each system: a Win32 ERROR_INVALID_HANDLE, a POSIX ENXIO.
constexpr int Code6 = 6;

struct TBackendFacts {
  std::string_view System;
  std::string_view LineBreak;
  // How the system words code 6, without the closing full stop; Windows and Wine word it
  // differently, and either will do.
  std::array<std::string_view, 2> Code6Texts;
};

constexpr TBackendFacts Backends[] = {
    {"win32", "\r\n", {"The handle is invalid", "Invalid handle"}},
    {"posix", "\n", {"No such device or address", "No such device or address"}},
};

const TBackendFacts& Expected() {
  const auto* facts = std::find_if(std::begin(Backends), std::end(Backends),
                                   [](const TBackendFacts& f) { return f.System == TargetSystem; });
  if (facts == std::end(Backends)) {
    ADD_FAILURE() << "no facts for the target system " << TargetSystem;
    return Backends[0];
  }
  return *facts;
}

TEST(Backend, WritesTheTargetSystemsLineBreak) {
  EXPECT_EQ(LineBreak(), Expected().LineBreak) << "target system " << TargetSystem;
}

TEST(Backend, DescribesErrorsByTheTargetSystemsOwnCodes) {
  const std::string text = DescribeSystemError(Code6);
  const auto& texts = Expected().Code6Texts;
  EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end())
      << "target system " << TargetSystem << ": code 6 described as \"" << text << "\"";
}

}  // namespace
}  // namespace farm::platform
