// lines/: 16-bit pixels through the bit-field masks of FilterData to B, G, R
// lines.
#pragma once

#include <cstdint>

#include "lines/simd.h"
#include "record/filter_proc.h"

namespace dibfilter {

// One 16-bit pixel through the masks and shifts of FilterData to B, G, R,
// in the low three bytes. Blue always starts at bit 0; green has 6 bits
// exactly when red starts at bit 11. A shift of 16 or more leaves nothing
// of its field: its mask is taken as 0 (and the shift as 0), so the
// conversion has no branch.
struct SixteenBitLayout {
  uint32_t red, green, blue;  // low 16 bits of the masks
  uint32_t redShift, greenShift;
  uint32_t greenUp, greenDown;  // the widening of green: 2 and 4 for 6 bits, else 3 and 2

  explicit SixteenBitLayout(const FilterData& d)
      : red(d.wRedShift >= 16 ? 0 : d.dwRedMask & 0xFFFF),
        green(d.wGreenShift >= 16 ? 0 : d.dwGreenMask & 0xFFFF),
        blue(d.dwBlueMask & 0xFFFF),
        redShift(d.wRedShift >= 16 ? 0 : d.wRedShift),
        greenShift(d.wGreenShift >= 16 ? 0 : d.wGreenShift),
        greenUp(d.wRedShift == 11 ? 2 : 3),
        greenDown(d.wRedShift == 11 ? 4 : 2) {}

  // A field widened to 8 bits by repeating its top bits; fields of odd
  // masks keep only the low 8 bits of the result.
  static uint32_t widen(uint32_t v, uint32_t up, uint32_t down) {
    return ((v << up) | (v >> down)) & 0xFF;
  }

  uint32_t bgr(uint32_t p) const {
    return widen(p & blue, 3, 2) | widen((p & green) >> greenShift, greenUp, greenDown) << 8 |
           widen((p & red) >> redShift, 3, 2) << 16;
  }
};

// Converts `pixels` pixels of 2 bytes (low byte first) at `raw` into 3
// bytes each at `out`; nothing after the last pixel is written.
// On the widest path this processor runs.
void convert16BitPixels(uint8_t* out, const uint8_t* raw, uint32_t pixels,
                        const SixteenBitLayout& layout);
// On `path`, which must be one runsVectorPath() allows (the tests run each).
void convert16BitPixelsOn(VectorPath path, uint8_t* out, const uint8_t* raw, uint32_t pixels,
                          const SixteenBitLayout& layout);

}  // namespace dibfilter
