/*
 * Turns command lines into counts, fills the value arrays and sends finished text straight to the
 * file descriptor. Both command-line readers share one helper that yields every count or none, so
 * no caller sees a partly read set. A bad command line or a failed write ends the process there,
 * leaving those callers no error to check.
 */
#include "support.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace farm::bench {
namespace {

using TArguments = std::array<std::int32_t, 3>;

// argv[1] ... argv[taken] as counts; nothing when argv is not just that.
std::optional<TArguments> ReadArguments(int argc, char** argv, int taken) {
  // argc includes the program name: "N W L" needs argc 4, which also keeps argv[i + 1] in range
  // below.
  if (argc != taken + 1) {
    return std::nullopt;
  }
  TArguments counts{};
  for (int i = 0; i < taken; ++i) {
    const std::optional<std::int32_t> count = ReadCount(argv[i + 1]);
    if (!count) {
      return std::nullopt;
    }
    counts[static_cast<std::size_t>(i)] = *count;
  }
  return counts;
}

[[noreturn]] void ExitWithUsage(const char* program, const char* arguments) {
  std::fprintf(stderr, "usage: %s %s (counts of at least 1)\n", program, arguments);
  // Standard error is unbuffered: nothing is left to flush.
  std::_Exit(2);
}

}  // namespace

std::optional<std::int32_t> ReadCount(const char* text) {
  const char* const end = text + std::strlen(text);
  std::int32_t count = 0;
  const auto [stop, error] = std::from_chars(text, end, count);
  // "12x" stops early, "2147483648" overflows, an empty text has no digits, and "-5" parses but is
  // below 1.
  if (error != std::errc() || stop != end || count < 1) {
    return std::nullopt;
  }
  return count;
}

std::int32_t ReadValueCount(int argc, char** argv, const char* program) {
  const std::optional<TArguments> counts = ReadArguments(argc, argv, 1);
  if (!counts) {
    ExitWithUsage(program, "N");
  }
  return (*counts)[0];
}

TCounts ReadCounts(int argc, char** argv, const char* program) {
  const std::optional<TArguments> counts = ReadArguments(argc, argv, 3);
  if (!counts) {
    ExitWithUsage(program, "N W L");
  }
  return {(*counts)[0], (*counts)[1], (*counts)[2]};
}

void FillValues(farming::TValue* values, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    values[i] = static_cast<farming::TValue>(i + 1);
  }
}

std::unique_ptr<farming::TValue[]> MakeValues(std::int32_t count) {
  // No parentheses after new[]: the elements stay uninitialised until FillValues writes them.
  std::unique_ptr<farming::TValue[]> values(new farming::TValue[static_cast<std::size_t>(count)]);
  FillValues(values.get(), count);
  return values;
}

void WriteAll(std::string_view data, const char* program) {
  while (!data.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, data.data(), data.size());
    if (written < 0) {
      std::perror((std::string(program) + ": write").c_str());
      // Without the exit handlers: the peers' other threads may still be running.
      std::_Exit(1);
    }
    // write may take only part: 60 of 100 bytes leaves 40 for the next round.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace farm::bench
