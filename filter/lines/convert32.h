// lines/: 32-bit pixels (B, G, R, X in the file) to B, G, R lines.
#pragma once

#include <cstdint>

#include "lines/simd.h"

namespace dibfilter {

// Converts `pixels` pixels of 4 bytes at `raw` into 3 bytes each at `out`;
// nothing after the last pixel is written. On the widest path this
// processor runs.
void convert32BitPixels(uint8_t* out, const uint8_t* raw, uint32_t pixels);
// On `path`, which must be one runsVectorPath() allows (the tests run each).
void convert32BitPixelsOn(VectorPath path, uint8_t* out, const uint8_t* raw, uint32_t pixels);

}  // namespace dibfilter
