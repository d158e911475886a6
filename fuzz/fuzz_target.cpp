// The libFuzzer target: one input is the control bytes and a file, driven
// through the filter's exported routines by the harness; a broken invariant
// aborts with its message, memory faults are the sanitizers' to report.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dibfuzz::RunOptions options;
  options.abortOnFault = true;
  dibfuzz::runInput(std::span<const uint8_t>(data, size), options);
  return 0;
}
