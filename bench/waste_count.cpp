// One WasteTime call at a given level, for instruction counts under callgrind:
//
//   farm_waste_count real|reference LEVEL
//
// The difference between two levels, divided by the difference in passes times 1023, is the
// count of one step; start-up and the rest of the process cancel out.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "farming/waste.h"
#include "waste_reference.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: farm_waste_count real|reference LEVEL\n");
    return 2;
  }
  const int level = std::atoi(argv[2]);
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
