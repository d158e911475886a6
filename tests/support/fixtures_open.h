// Fixture builders for the stored forms the opening handlers read: the
// 16-bit BITMAP record previews, the headerless core bitmap, a metafile
// with a bitmap record, RIFF containers and icon directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace fixtures {

using dibtest::Bytes;
using dibtest::ByteWriter;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The 16-bit BITMAP record: type, width, height, bytes per line, planes, bits per pixel, bits.
inline Bytes bitmapRecord(uint16_t w, uint16_t h, uint16_t bytesPerLine, uint32_t bits) {
  return ByteWriter().u16(0).u16(w).u16(h).u16(bytesPerLine).u8(1).u8(1).u32(bits).take();
}

// CorelDRAW 2.x: at 28 the position P, the record at P + 2 (here 34), then pixels.
inline Bytes corel2(uint16_t w, uint16_t h, uint16_t bytesPerLine, const Bytes& pixels = {}) {
  return ByteWriter().fill(28, 0xC3).u32(32).u16(0xC3C3).take() +
         bitmapRecord(w, h, bytesPerLine, 0xFFFF0000) + pixels;
}

// WinWord: a 14-byte prefix whose u16 at 4 is the distance to the pixels,
// then the record (bits 0: the pixels lie at the distance).
inline Bytes winWord(uint16_t distance, uint16_t w, uint16_t h, uint16_t bytesPerLine,
                     uint32_t bits = 0) {
  return ByteWriter().u32(0xC3C3C3C3).u16(distance).fill(8, 0xC3).take() +
         bitmapRecord(w, h, bytesPerLine, bits);
}

// Headerless core bitmap: the core header at 0, `paletteEntries` three-byte
// entries from the ramp, then pixels.
inline Bytes coreDib(uint16_t w, uint16_t h, uint16_t bits, const std::vector<uint32_t>& palette,
                     const Bytes& pixels = {}) {
  ByteWriter b;
  b.u32(12).u16(w).u16(h).u16(1).u16(bits);
  for (uint32_t c : palette) b.u8(c).u8(c >> 8).u8(c >> 16);
  return b.take() + pixels;
}

// A metafile (header of 9 words) with one record of another function, then a
// stretch-DIB record (function 0x0F43, 22 parameter bytes) holding `dib`.
inline Bytes metafile(const Bytes& dib) {
  ByteWriter b;
  b.u16(1).u16(9).fill(14, 0);               // 18-byte header
  b.u32(4).u16(0x0103).u16(8);               // another record: 4 words
  b.u32(static_cast<uint32_t>(6 + 22 + dib.size()) / 2).u16(0x0F43).fill(22, 0xC3);
  return b.take() + dib;
}

// A RIFF file: form type and chunks given whole.
inline Bytes riff(const std::string& form, const Bytes& chunks) {
  return ByteWriter().text("RIFF").u32(static_cast<uint32_t>(4 + chunks.size())).text(form).take() + chunks;
}
inline Bytes chunk(const std::string& id, const Bytes& data) {
  return ByteWriter().text(id).u32(static_cast<uint32_t>(data.size())).take() + data;
}
inline Bytes list(const std::string& type, const Bytes& chunks) {
  return chunk("LIST", ByteWriter().text(type).take() + chunks);
}

// An icon directory of 1-bit 2 x 2 images; `png[i]` makes image i a PNG stream.
inline Bytes iconDirectory(const std::vector<bool>& png, uint16_t kind = 1) {
  const uint32_t count = static_cast<uint32_t>(png.size());
  const uint32_t imageBytes = 40 + 8 + 8 + 8;  // header, 2 palette entries, colour rows, mask rows
  ByteWriter b;
  b.u16(0).u16(kind).u16(count);
  for (uint32_t i = 0; i < count; ++i)
    b.u8(2).u8(2).u8(2).u8(0).u16(1).u16(1).u32(imageBytes).u32(6 + 16 * count + imageBytes * i);
  for (uint32_t i = 0; i < count; ++i) {
    if (png[i]) {
      b.bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}).fill(imageBytes - 8, 0);
      continue;
    }
    b.u32(40).i32(2).i32(4).u16(1).u16(1).u32(0).u32(0).i32(0).i32(0).u32(0).u32(0);
    b.u32(0x000000).u32(0xFFFFFF);               // palette: black, white
    b.u32(0x40).u32(0x80);                       // colour rows
    b.u32(0x00).u32(0x40);                       // mask rows
  }
  return b.take();
}

}  // namespace fixtures
