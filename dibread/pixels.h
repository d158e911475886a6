// dibread: one delivered line of an image as a row of a pixel format
// (DIBREAD_FORMAT_DELIVERED, RGB8, INDEX8), written straight into the row's
// place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dibfilter/dibread.h"
#include "dibread/row_kernels.h"

namespace dibread {

// Bytes of one row of `width` pixels of `depth` bits in `format`; 0 when the
// format is unknown or cannot hold the depth (see formatHolds).
size_t rowBytes(int format, uint32_t width, uint32_t depth);

// Whether `format` can hold delivered lines of `depth` bits: DELIVERED any
// depth; RGB8 and RGBA8 the indexed depths 1 to 8 and 24; INDEX8 the
// indexed ones. (RowConverter makes RGB8; the alpha is added by its caller.)
bool formatHolds(int format, uint32_t depth);

class RowConverter {
 public:
  // For an image of `width` pixels of `depth` bits with `palette` (empty:
  // grey levels over the depth). formatHolds(format, depth) must be true.
  // The inner loops run on `path` (by default the fastest this processor
  // runs; the tests choose each).
  RowConverter(int format, uint32_t width, uint32_t depth, std::span<const dibread_rgb> palette,
               kernels::Path path = kernels::bestPath());

  size_t rowBytes() const { return rowBytes_; }
  // Writes rowBytes() bytes at `row` from the delivered `line`, which holds
  // (width x depth + 7) / 8 bytes (null: the filter handed none; the row is
  // then filled as by fill).
  void convert(const uint8_t* line, uint8_t* row) const;
  // Writes the row of a line the filter did not deliver: index 0 as
  // delivered or as an index, palette entry 0 (black for 24 bits) as RGB.
  void fill(uint8_t* row) const;

 private:
  template <uint32_t Depth>
  void fillByteTable();
  // The conversions of a row, one of which is chosen for the image when the
  // converter is made (nothing of that choice is left to each line).
  using Convert = void (RowConverter::*)(const uint8_t* line, uint8_t* row) const;
  void nothing(const uint8_t*, uint8_t*) const {}
  void copy(const uint8_t* line, uint8_t* row) const;
  void indicesToBytes(const uint8_t* line, uint8_t* row) const;
  template <uint32_t Depth>
  void packedToRgb(const uint8_t* line, uint8_t* row) const;
  template <uint32_t Depth>
  void narrowToRgb(const uint8_t* line, uint8_t* row) const;
  void index4ToRgb(const uint8_t* line, uint8_t* row) const;
  void index8ToRgb(const uint8_t* line, uint8_t* row) const;
  void oddToRgb(const uint8_t* line, uint8_t* row) const;
  void bgrToRgb(const uint8_t* line, uint8_t* row) const;

  int format_;
  uint32_t width_;
  uint32_t depth_;
  size_t rowBytes_;
  kernels::Path path_;
  Convert convert_ = &RowConverter::nothing;
  // R, G, B of each index in the low three bytes (R lowest): the 2^depth
  // entries of an indexed depth are set, no others.
  uint32_t rgb_[256];
  // For 8 and 4 bits to R,G,B on AVX-512 (rows of 64 pixels and more): rgb_
  // as planes of R, G and B (kernels::makePlanes, makePlanes16).
  alignas(64) uint8_t planes_[3 * 256];
  // For 1, 2 and 4 bits to R,G,B: the pixels of every byte value, entries
  // kernels::kTableEntry<depth> bytes apart (set for those depths only).
  uint8_t byteTable_[256 * kernels::kTableEntry<1>];
};

}  // namespace dibread
