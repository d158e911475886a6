// format/: the records of the file formats and their readers, each reading
// one record field by field through the host's file object: the file header,
// the bitmap headers, the icon and cursor directory. Nothing here decides
// what a section does with what it reads. This file: the bitmap headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/host_api.h"

namespace dibfilter {

// BITMAPINFOHEADER, 40 bytes (the first 40 of the 64-, 108- and 124-byte forms).
//   0 u32 size      4 i32 width     8 i32 height   12 u16 planes  14 u16 bitCount
//  16 u32 compression  20 u32 imageSize  24 i32 xPelsPerMeter  28 i32 yPelsPerMeter
//  32 u32 colorsUsed   36 u32 colorsImportant
struct InfoHeader {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t imageSize;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t colorsUsed;
  uint32_t colorsImportant;
};
static_assert(sizeof(InfoHeader) == 40);
static_assert(offsetof(InfoHeader, bitCount) == 14);
static_assert(offsetof(InfoHeader, colorsUsed) == 32);
static_assert(std::is_standard_layout_v<InfoHeader>);

// BITMAPCOREHEADER, 12 bytes: 0 u32 size, 4 u16 width, 6 u16 height,
// 8 u16 planes, 10 u16 bitCount. Lines are stored bottom to top.
struct CoreHeader {
  uint32_t size;
  uint16_t width;
  uint16_t height;
  uint16_t planes;
  uint16_t bitCount;
};
static_assert(sizeof(CoreHeader) == 12);

// The 16-bit BITMAP record, 14 bytes: 0 u16 type, 2 u16 width, 4 u16 height,
// 6 u16 bytesPerLine, 8 u8 planes, 9 u8 bitsPerPixel, 10 u32 bits (offset of
// the pixel data, or kBitsFollowRecord).
struct BitmapRecord {
  uint16_t type;
  uint16_t width;
  uint16_t height;
  uint16_t bytesPerLine;
  uint8_t planes;
  uint8_t bitsPerPixel;
  uint32_t bits;
};
static_assert(sizeof(BitmapRecord) == 16);  // 14 in the file; padded in memory
constexpr uint32_t kBitsFollowRecord = 0xFFFF0000;

// Each reader reads its record from the current position, one Read per field
// in offset order, and returns it; the results of the reads are not
// examined, and the bytes a short read does not deliver read as 0.

// The 40 bytes of an info header.
InfoHeader ReadInfoHeader(HostFile& file);
// The 12 bytes of a core header.
CoreHeader readCoreHeader(HostFile& file);

// The 14 bytes of a BITMAP record. A record whose bits field says
// kBitsFollowRecord gets the position after it there instead.
BitmapRecord readBitmapRecord(HostFile& file);

// Trailing zero bits of the low 16 bits of a mask, at most 16.
constexpr uint16_t maskShift(uint32_t mask) {
  const uint32_t low = mask & 0xFFFF;
  uint16_t shift = 0;
  while (shift < 16 && !(low & (1u << shift))) ++shift;
  return shift;
}
static_assert(maskShift(0xF800) == 11 && maskShift(0x7C00) == 10 && maskShift(0x07E0) == 5 &&
              maskShift(0) == 16 && maskShift(0x10000) == 16);

}  // namespace dibfilter
