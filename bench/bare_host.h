// bench/: the least host there can be, beside dibread's session: a file object over
// memory with plain routines, and output routines that only touch each line.
// It drives the exported routines directly (VwStreamOpen, VwStreamSection,
// VwStreamRead) in the host's order, so that its figure is the filter's own
// cost with next to nothing of the host's.
#pragma once

#include <cstdint>
#include <vector>

namespace dibbench {

struct BareResult {
  uint64_t lines = 0;
  uint64_t touched = 0;
};

BareResult bareDrive(const std::vector<uint8_t>& bytes, int16_t type);

}  // namespace dibbench
