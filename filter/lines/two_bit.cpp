#include "lines/two_bit.h"

#include <cstring>

namespace dibfilter {
namespace {

// A byte of four 2-bit pixels (the first in the top bits) as two bytes of
// 4-bit pixels of the same values, the first byte lowest: byte 2i holds the
// first and second pixel, byte 2i+1 the third and fourth.
constexpr uint16_t widenTwoBit(uint16_t s) {
  return static_cast<uint16_t>(((s >> 2) & 0x0030) | ((s >> 4) & 0x0003) | ((s << 10) & 0x3000) |
                               ((s << 8) & 0x0300));
}
static_assert(widenTwoBit(0xE4) == 0x1032 && widenTwoBit(0x1B) == 0x2301);

}  // namespace

void ExpandTwoBitLine(FilterProc& proc) {
  uint8_t* line = proc.pLine;
  // From the last byte back, so that no source byte is overwritten before it
  // is read: the bytes past a multiple of 16 one at a time, then blocks of
  // 16 (the 16 bytes at i widen into the 32 at 2i, which start at or after
  // i), each read whole before it is written.
  constexpr uint32_t kBlock = 16;
  uint32_t i = twoBitLineBytes(proc);
  for (; i % kBlock != 0; --i) {
    const uint16_t wide = widenTwoBit(line[i - 1]);
    std::memcpy(line + 2 * (i - 1), &wide, 2);
  }
  for (; i >= kBlock; i -= kBlock) {
    uint8_t narrow[kBlock];
    uint16_t wide[kBlock];
    std::memcpy(narrow, line + i - kBlock, kBlock);
    for (uint32_t k = 0; k < kBlock; ++k) wide[k] = widenTwoBit(narrow[k]);
    std::memcpy(line + 2 * (i - kBlock), wide, sizeof wide);
  }
}

}  // namespace dibfilter
