// One WasteTime call at a given level, for instruction counts under callgrind:
//
//   farm_waste_count real|reference LEVEL
//
// The difference between two levels, divided by the difference in passes times 1023, is the
// count of one step; start-up and the rest of the process cancel out.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "farming/waste.h"
#include "support.h"
#include "waste_reference.h"

int main(int argc, char** argv) {
  const std::optional<std::int32_t> read =
      argc == 3 ? farm::bench::ReadCount(argv[2]) : std::nullopt;
  if (!read) {
    std::fprintf(stderr, "usage: farm_waste_count real|reference LEVEL (LEVEL at least 1)\n");
    return 2;
  }
  const std::int32_t level = *read;
  farm::farming::StartUpWaste();
  if (std::strcmp(argv[1], "real") == 0) {
    farm::farming::WasteTime(level);
  } else if (std::strcmp(argv[1], "reference") == 0) {
    farm::bench::ReferenceWasteTime(level);
  } else {
    std::fprintf(stderr, "farm_waste_count: unknown variant %s\n", argv[1]);
    return 2;
  }
  return 0;
}
