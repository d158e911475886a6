// lines/: 32-bit pixels (B, G, R, X in the file) to B, G, R lines.
#pragma once

#include <cstdint>

namespace dib {

// Converts `pixels` pixels of 4 bytes at `raw` into 3 bytes each at `out`;
// nothing after the last pixel is written.
void convert32BitPixels(uint8_t* out, const uint8_t* raw, uint32_t pixels);

}  // namespace dib
