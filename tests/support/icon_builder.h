// Test fixtures: icon and cursor directories built entry by entry, and the
// bitmap images they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"

namespace dibtest {

// An icon or cursor directory: the 6-byte header, the 16-byte entries, then
// the image data of each entry in order (unless an entry names its own
// position).
struct Entry {
  uint8_t width;
  uint8_t height;
  Bytes data;
  std::optional<uint32_t> pos = std::nullopt;    // image position, when not the data's own
  std::optional<uint32_t> bytes = std::nullopt;  // byte count, when not the data's size
};

class Ico {
 public:
  explicit Ico(uint16_t type = 1) : type_(type) {}
  Ico& entry(Entry e) {
    entries_.push_back(std::move(e));
    return *this;
  }
  Ico& count(uint16_t n) {
    count_ = n;
    return *this;
  }
  Bytes build() const {
    ByteWriter w;
    w.u16(0).u16(type_).u16(count_ ? *count_ : static_cast<uint32_t>(entries_.size()));
    uint32_t at = static_cast<uint32_t>(6 + 16 * entries_.size());
    for (const Entry& e : entries_) {
      const uint32_t size = static_cast<uint32_t>(e.data.size());
      w.u8(e.width).u8(e.height).u8(0).u8(0).u16(1).u16(0).u32(e.bytes ? *e.bytes : size);
      w.u32(e.pos ? *e.pos : at);
      at += size;
    }
    for (const Entry& e : entries_) w.bytes(e.data);
    return w.take();
  }

 private:
  uint16_t type_;
  std::optional<uint16_t> count_;
  std::vector<Entry> entries_;
};

// A bitmap image of an icon: info header (height counting the mask too),
// the full palette, colour rows and mask rows as given.
inline Bytes iconBitmap(int32_t width, int32_t height, uint16_t bits, const Bytes& colour,
                        const Bytes& mask, std::vector<uint32_t> palette = {},
                        uint32_t colorsUsed = 0) {
  if (bits < 16) palette.resize(size_t{1} << bits);
  Bytes pixels = colour;
  pixels.insert(pixels.end(), mask.begin(), mask.end());
  return Bmp().noFileHeader().size(width, 2 * height).bits(bits).colorsUsed(colorsUsed).palette(palette)
      .pixels(pixels).build();
}

}  // namespace dibtest
