// Test fixtures: little-endian byte writers and a small BMP builder, so each
// test makes the exact bytes it needs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace dibtest {

using Bytes = std::vector<uint8_t>;

// Appends little-endian fields.
class ByteWriter {
 public:
  ByteWriter& u8(uint32_t v) { b_.push_back(static_cast<uint8_t>(v)); return *this; }
  ByteWriter& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  ByteWriter& u32(uint32_t v) { return u16(v).u16(v >> 16); }
  ByteWriter& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  ByteWriter& text(const std::string& s) { b_.insert(b_.end(), s.begin(), s.end()); return *this; }
  ByteWriter& bytes(const Bytes& v) { b_.insert(b_.end(), v.begin(), v.end()); return *this; }
  ByteWriter& bytes(std::initializer_list<uint8_t> v) { b_.insert(b_.end(), v); return *this; }
  ByteWriter& fill(size_t n, uint8_t v = 0) { b_.insert(b_.end(), n, v); return *this; }
  size_t size() const { return b_.size(); }
  const Bytes& data() const { return b_; }
  Bytes take() { return std::move(b_); }

 private:
  Bytes b_;
};

// A Windows bitmap: optional 14-byte file header, an info header of 40, 64,
// 108 or 124 bytes (or a 12-byte core header), palette, optional bit-field
// masks, then the pixel bytes as given.
class Bmp {
 public:
  Bmp& size(int32_t w, int32_t h) { width_ = w; height_ = h; return *this; }
  Bmp& bits(uint16_t b) { bits_ = b; return *this; }
  Bmp& compression(uint32_t c) { compression_ = c; return *this; }
  Bmp& headerSize(uint32_t s) { headerSize_ = s; return *this; }  // 12 for a core header
  Bmp& colorsUsed(uint32_t n) { colorsUsed_ = n; return *this; }
  Bmp& imageSize(uint32_t n) { imageSize_ = n; return *this; }
  Bmp& resolution(int32_t x, int32_t y) { xppm_ = x; yppm_ = y; return *this; }
  // Palette entries as 0xRRGGBB; written as B, G, R (and a 0 for info headers).
  Bmp& palette(std::vector<uint32_t> p) { palette_ = std::move(p); return *this; }
  Bmp& masks(uint32_t r, uint32_t g, uint32_t b) { masks_ = {r, g, b}; return *this; }
  Bmp& pixels(Bytes p) { pixels_ = std::move(p); return *this; }
  Bmp& noFileHeader() { fileHeader_ = false; return *this; }
  // Overrides the pixel-data offset of the file header.
  Bmp& dataOffset(uint32_t o) { dataOffset_ = o; return *this; }

  Bytes build() const {
    ByteWriter body;
    if (headerSize_ == 12) {
      body.u32(12).u16(static_cast<uint32_t>(width_)).u16(static_cast<uint32_t>(height_)).u16(1).u16(bits_);
    } else {
      body.u32(headerSize_).i32(width_).i32(height_).u16(1).u16(bits_).u32(compression_)
          .u32(imageSize_).i32(xppm_).i32(yppm_).u32(colorsUsed_).u32(0);
      body.fill(headerSize_ > 40 ? headerSize_ - 40 : 0);
    }
    if (!masks_.empty())
      for (uint32_t m : masks_) body.u32(m);
    for (uint32_t c : palette_) {
      body.u8(c).u8(c >> 8).u8(c >> 16);
      if (headerSize_ != 12) body.u8(0);
    }
    const uint32_t offset = dataOffset_ ? dataOffset_ : static_cast<uint32_t>(14 + body.size());
    body.bytes(pixels_);
    ByteWriter out;
    if (fileHeader_) out.text("BM").u32(static_cast<uint32_t>(14 + body.size())).u16(0).u16(0).u32(offset);
    out.bytes(body.data());
    return out.take();
  }

 private:
  int32_t width_ = 1, height_ = 1;
  uint16_t bits_ = 8;
  uint32_t compression_ = 0, headerSize_ = 40, colorsUsed_ = 0, imageSize_ = 0;
  int32_t xppm_ = 0, yppm_ = 0;
  std::vector<uint32_t> palette_;
  std::vector<uint32_t> masks_;
  Bytes pixels_;
  bool fileHeader_ = true;
  uint32_t dataOffset_ = 0;
};

}  // namespace dibtest
