// Test fixtures: tiny files whose headers promise far more work than their
// bytes hold, for the limits of the tools and of dibread.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/icon_builder.h"

namespace dibtest {

// A w x h RLE8 picture whose data is one end-of-bitmap code, with a grey
// palette: 1,080 bytes whatever its size.
inline Bytes emptyRle8(int32_t w, int32_t h) {
  std::vector<uint32_t> greys(256);
  for (uint32_t i = 0; i < 256; ++i) greys[i] = i * 0x010101;
  return Bmp().size(w, h).bits(8).compression(1).palette(greys).pixels({0, 1}).build();
}

// 65,532 x 65,535 pixels (4.3 GB of rows) in 1,080 bytes.
inline Bytes hugeRle8() { return emptyRle8(65532, 65535); }

// 66 KB: an 8-bit picture of 65,532 x 65,535 pixels with one stored line;
// the lines the file lacks read as zeros.
inline Bytes wideOneLine() {
  std::vector<uint32_t> greys(256);
  for (uint32_t i = 0; i < 256; ++i) greys[i] = i * 0x010101;
  return Bmp().size(65532, 65535).bits(8).palette(greys).pixels(Bytes(65532, 7)).build();
}

// An icon directory of `count` entries, all pointing at one w x w 8-bit
// image.
inline Bytes iconOfMany(uint32_t count, uint32_t w) {
  const uint32_t rowBytes = (w + 3) & ~3u, maskBytes = ((w + 31) / 32) * 4;
  Bytes colour(w * rowBytes);
  for (size_t i = 0; i < colour.size(); ++i) colour[i] = static_cast<uint8_t>(i);
  const Bytes image = iconBitmap(static_cast<int32_t>(w), static_cast<int32_t>(w), 8, colour,
                                 Bytes(w * maskBytes, 0));
  const uint32_t imageAt = 6 + 16 * count;
  Ico ico;
  const auto side = static_cast<uint8_t>(w);
  ico.entry({side, side, image});
  for (uint32_t i = 1; i < count; ++i)
    ico.entry({side, side, {}, imageAt, static_cast<uint32_t>(image.size())});
  return ico.build();
}

}  // namespace dibtest
