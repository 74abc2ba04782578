// What the benchmark programs share: their counts from the command line, the values as the
// farmer generates them, and whole writes to standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "farming/Abstraction.h"

namespace farm::bench {

// The counts of a peer's command line "N W L".
struct TCounts {
  std::int32_t Values = 0;
  std::int32_t Workers = 0;
  std::int32_t Level = 0;
};

// A decimal count of at least 1, the whole of text; nothing otherwise.
std::optional<std::int32_t> ReadCount(const char* text);

// The command line "N" of the one-thread programs, "N W L" of the peers: each a count as
// ReadCount takes it. Anything else prints the usage, naming program, and ends the process with
// status 2.
std::int32_t ReadValueCount(int argc, char** argv, const char* program);
TCounts ReadCounts(int argc, char** argv, const char* program);

// The values 1 ... count, as the farmer generates them, into values[0] ... values[count - 1].
void FillValues(farming::TValue* values, std::int64_t count);

// The values 1 ... count in memory from new[], as a program without the farm's storage has them.
std::unique_ptr<farming::TValue[]> MakeValues(std::int32_t count);

// Writes all of data to standard output; a failed write is reported, naming program, and ends
// the process with status 1.
void WriteAll(std::string_view data, const char* program);

}  // namespace farm::bench
