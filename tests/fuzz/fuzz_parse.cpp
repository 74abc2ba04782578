// Fuzz target: the count parser and ReadCount, checked against the reference reading of the parse
// rules (ReferenceParse.h), under AddressSanitizer and UndefinedBehaviorSanitizer.
//
// For every input:
//   - TryParseInteger on the whole input as one text must agree with ReferenceParseInteger on the
//     success flag and, on success, the value; on failure it must leave its out-argument alone;
//   - the input, served as standard input by a test console device in reads whose size varies
//     with the input (so that lines straddle reads), is read by ReadCount as the main flow does:
//     three counts with their defaults and one more read past them. Every result must be what the
//     reference gives for the same line.
// A disagreement is reported on standard error and aborts, so libFuzzer keeps the input.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzReport.h"
#include "ReferenceParse.h"
#include "console/Main.h"
#include "platform/portable/Console.h"
#include "platform/portable/Parse.h"
#include "platform/system/ConsoleDevice.h"

namespace {

using farm::fuzz::Escape;
using farm::fuzz::Mismatch;

std::string Describe(bool ok, std::int32_t value) {
  return ok ? "ok, " + std::to_string(value) : "fails";
}

void CheckParse(std::string_view text) {
  constexpr std::int32_t Untouched = 0x5EED0042;
  std::int32_t value = Untouched;
  const bool ok = farm::platform::TryParseInteger(text, value);
  const farm::fuzz::TReferenceParse expected = farm::fuzz::ReferenceParseInteger(text);
  if (ok != expected.Ok || (ok && value != expected.Value)) {
    Mismatch("TryParseInteger", {{"text", Escape(text)},
                                 {"product", Describe(ok, value)},
                                 {"reference", Describe(expected.Ok, expected.Value)}});
  }
  if (!ok && value != Untouched) {
    Mismatch("TryParseInteger (failed parse wrote its result)",
             {{"text", Escape(text)}, {"value written", std::to_string(value)}});
  }
}

// Standard input made of the fuzz bytes, handed out at most FStep bytes per read.
class TFuzzInput : public farm::platform::TConsoleDevice {
 public:
  TFuzzInput(std::string_view input, std::size_t step) : FInput(input), FStep(step) {}

  std::size_t ReadInput(char* buffer, std::size_t size) override {
    const std::size_t count = std::min({size, FStep, FInput.size()});
    std::memcpy(buffer, FInput.data(), count);
    FInput.remove_prefix(count);
    return count;
  }
  void WriteOutput(std::string_view) override {}
  void WriteError(std::string_view) noexcept override {}

 private:
  std::string_view FInput;
  std::size_t FStep;
};

// Installs a device for the console and puts the system's back on every way out.
class TDeviceScope {
 public:
  explicit TDeviceScope(farm::platform::TConsoleDevice& device) {
    farm::platform::SetConsoleDevice(&device);
  }
  ~TDeviceScope() { farm::platform::SetConsoleDevice(nullptr); }
  TDeviceScope(const TDeviceScope&) = delete;
  TDeviceScope& operator=(const TDeviceScope&) = delete;
};

void CheckReadCount(std::string_view input) {
  namespace console = farm::console;
  constexpr std::array<std::int32_t, 4> Fallbacks = {
      console::DefaultValueCount, console::DefaultWorkerCount, console::DefaultWasteLevel,
      console::DefaultValueCount};
  TFuzzInput device(input, 1 + input.size() % 23);
  TDeviceScope scope(device);
  farm::fuzz::TReferenceLines lines(input);
  for (std::size_t i = 0; i < Fallbacks.size(); ++i) {
    const std::string line = lines.Next();
    const std::int32_t expected = farm::fuzz::ReferenceReadCount(line, Fallbacks[i]);
    const std::int32_t got = console::ReadCount(Fallbacks[i]);
    if (got != expected) {
      Mismatch("ReadCount", {{"input", Escape(input)},
                             {"read number", std::to_string(i + 1)},
                             {"line (reference)", Escape(line)},
                             {"fallback", std::to_string(Fallbacks[i])},
                             {"product", std::to_string(got)},
                             {"reference", std::to_string(expected)}});
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckParse(input);
  CheckReadCount(input);
  return 0;
}
