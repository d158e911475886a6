/*
 * Works out the transparency of icon and cursor images straight from the bytes of the file.
 * readIconDirectory lists the entries, iconAlphaOf checks one of them against a delivered image
 * and finds where its alpha or mask rows lie, and alphaPlane and storedRgb turn those rows into
 * top-down planes. The IconAlpha value carries position, row size and row order from the search to
 * the readers, so no state is kept between calls.
 */
#include "dibread/icon_alpha.h"

#include <algorithm>
#include <cstring>

namespace dibread {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint64_t kEntryBytes = 16;

// Both readers put little-endian values together byte by byte, so the host's byte order and the
// alignment of p do not matter.
uint32_t u16At(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t u32At(const uint8_t* p) { return u16At(p) | u16At(p + 2) << 16; }

// Bytes of a stored row of `width` pixels of `bits` bits: rounded up to 4.
uint64_t strideOf(uint64_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

}  // namespace

std::vector<IconEntry> readIconDirectory(FileObject& file, uint64_t start, uint64_t most) {
  uint8_t head[6] = {};
  file.peek(start, head, sizeof head);
  // A header the file does not hold leaves head all zero, which gives a count of 0 and an empty
  // list.
  const uint64_t count = std::min<uint64_t>(u16At(head + 4), most);
  std::vector<IconEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t e[kEntryBytes] = {};
    file.peek(start + 6 + kEntryBytes * i, e, sizeof e);
    IconEntry entry;
    entry.index = static_cast<uint32_t>(i);
    entry.width = e[0] ? e[0] : 256;
    entry.height = e[1] ? e[1] : 256;
    entry.bytes = u32At(e + 8);
    entry.pos = u32At(e + 12);
    uint8_t signature[8] = {};
    // With fewer than 8 readable bytes the kind stays kUnreadable. pos counts from the beginning
    // of the file, not from start.
    if (file.peek(entry.pos, signature, sizeof signature) == sizeof signature)
      entry.kind = std::memcmp(signature, kPngSignature, sizeof signature) == 0
                       ? IconEntry::Kind::kPng
                       : IconEntry::Kind::kBitmap;
    entries.push_back(entry);
  }
  return entries;
}

IconAlpha iconAlphaOf(FileObject& file, const IconEntry& entry, uint32_t width, uint32_t height,
                      uint32_t bits, bool bottomUp) {
  IconAlpha none;
  // The entry's own info header: size, width, height, planes, bits.
  uint8_t h[16] = {};
  if (file.peek(entry.pos, h, sizeof h) != sizeof h) return none;
  const uint32_t headerBytes = u32At(h);
  const uint32_t headerWidth = u32At(h + 4);
  const uint32_t headerBits = u16At(h + 14);
  // The header's height is not compared, because in an icon it covers the colour rows and the mask
  // rows together; the directory entry's height is checked instead.
  if (headerBytes < 16 || headerWidth != width || headerBits != bits || entry.width != width ||
      entry.height != height || width == 0 || height == 0)
    return none;
  // Below 16 bits a full table of 4-byte colours lies before the pixels: 4 << 8 is 1024 bytes at 8
  // bits, 4 << 4 is 64 at 4 bits.
  const uint64_t palette = bits < 16 ? uint64_t{4} << bits : 0;
  const uint64_t dataPos = uint64_t{entry.pos} + headerBytes + palette;
  const uint64_t stride = strideOf(width, bits);

  if (bits == 32) {
    // Alpha bytes, if any is nonzero.
    std::vector<uint8_t> row(stride);
    for (uint32_t r = 0; r < height; ++r) {
      const uint32_t n = file.peek(dataPos + r * stride, row.data(), static_cast<uint32_t>(stride));
      // Only the n bytes just read count, so what an earlier row left in the buffer is not taken
      // for alpha.
      for (uint32_t x = 0; 4 * x + 3 < n && x < width; ++x) {
        if (row[4 * x + 3] != 0)
          return IconAlpha{IconAlpha::Kind::kAlphaBytes, width, height, bottomUp, dataPos,
                           static_cast<uint32_t>(stride)};
      }
    }
  }
  // The mask follows the colour rows. A 32-bit image gets here only when no alpha byte was
  // nonzero. At width 33 a mask row takes (33 + 31) / 32 * 4 = 8 bytes.
  const uint64_t maskPos = dataPos + uint64_t{height} * stride;
  const uint64_t maskStride = strideOf(width, 1);
  std::vector<uint8_t> row(maskStride);
  for (uint32_t r = 0; r < height; ++r) {
    std::fill(row.begin(), row.end(), 0);
    file.peek(maskPos + r * maskStride, row.data(), static_cast<uint32_t>(maskStride));
    for (uint32_t x = 0; x < width; ++x) {
      // The leftmost pixel is the top bit of its byte: x = 10 is bit 0x20 of byte 1.
      if (row[x / 8] & (0x80 >> (x % 8)))
        return IconAlpha{IconAlpha::Kind::kMask, width, height, bottomUp, maskPos,
                         static_cast<uint32_t>(maskStride)};
    }
  }
  return none;
}

std::vector<uint8_t> alphaPlane(FileObject& file, const IconAlpha& a) {
  std::vector<uint8_t> plane(size_t{a.width} * a.height, 255);
  if (a.kind == IconAlpha::Kind::kNone) return plane;
  std::vector<uint8_t> row(a.rowBytes);
  for (uint32_t r = 0; r < a.height; ++r) {
    const uint32_t stored = a.bottomUp ? a.height - 1 - r : r;
    // Cleared for each row, because a short peek would otherwise leave the previous row's bytes in
    // place.
    std::fill(row.begin(), row.end(), 0);
    file.peek(a.pos + uint64_t{stored} * a.rowBytes, row.data(), a.rowBytes);
    uint8_t* out = plane.data() + size_t{r} * a.width;
    for (uint32_t x = 0; x < a.width; ++x) {
      out[x] = a.kind == IconAlpha::Kind::kAlphaBytes
                   ? row[4 * size_t{x} + 3]
                   : ((row[x / 8] & (0x80 >> (x % 8))) ? 0 : 255);
    }
  }
  return plane;
}

std::vector<uint8_t> storedRgb(FileObject& file, const IconAlpha& a) {
  std::vector<uint8_t> rgb(size_t{a.width} * a.height * 3, 0);
  if (a.kind != IconAlpha::Kind::kAlphaBytes) return rgb;
  std::vector<uint8_t> row(a.rowBytes);
  for (uint32_t r = 0; r < a.height; ++r) {
    const uint32_t stored = a.bottomUp ? a.height - 1 - r : r;
    std::fill(row.begin(), row.end(), 0);
    file.peek(a.pos + uint64_t{stored} * a.rowBytes, row.data(), a.rowBytes);
    uint8_t* out = rgb.data() + size_t{r} * a.width * 3;
    for (uint32_t x = 0; x < a.width; ++x) {
      // Stored pixels are blue, green, red, alpha; the output order is red, green, blue.
      out[3 * x] = row[4 * size_t{x} + 2];
      out[3 * x + 1] = row[4 * size_t{x} + 1];
      out[3 * x + 2] = row[4 * size_t{x}];
    }
  }
  return rgb;
}

}  // namespace dibread
