#include "dibread/pixels.h"

#include <algorithm>
#include <cstring>

namespace dibread {

namespace {

// Palette indices: 1, 2, 4 and 8 bits, and the odd counts below 8 that a
// file may store (3, 5, 6, 7), delivered at that count.
bool indexedDepth(uint32_t depth) { return depth >= 1 && depth <= 8; }

constexpr uint32_t kRgbDepth = 24;

// Writes R, G, B of `rgb` (R in the lowest byte) at out[3i]: four bytes
// while another pixel follows (it overwrites the fourth), three for the last.
inline void putRgb(uint8_t* out, uint32_t i, uint32_t pixels, uint32_t rgb) {
  // Copying the word whole puts R first only where the lowest byte comes first in memory. The last
  // pixel has no successor to overwrite the fourth byte, which would land past the row.
  if (i + 1 < pixels) {
    std::memcpy(out + 3 * i, &rgb, 4);
  } else {
    out[3 * i] = static_cast<uint8_t>(rgb);
    out[3 * i + 1] = static_cast<uint8_t>(rgb >> 8);
    out[3 * i + 2] = static_cast<uint8_t>(rgb >> 16);
  }
}

}  // namespace

bool formatHolds(int format, uint32_t depth) {
  switch (format) {
    case DIBREAD_FORMAT_DELIVERED: return true;
    case DIBREAD_FORMAT_RGB8:
    case DIBREAD_FORMAT_RGBA8: return indexedDepth(depth) || depth == kRgbDepth;
    case DIBREAD_FORMAT_INDEX8: return indexedDepth(depth);
    default: return false;
  }
}

size_t rowBytes(int format, uint32_t width, uint32_t depth) {
  if (!formatHolds(format, depth)) return 0;
  switch (format) {
    case DIBREAD_FORMAT_DELIVERED: return static_cast<size_t>((uint64_t{width} * depth + 7) / 8);
    case DIBREAD_FORMAT_RGB8: return size_t{width} * 3;
    case DIBREAD_FORMAT_RGBA8: return size_t{width} * 4;
    default: return width;
  }
}

RowConverter::RowConverter(int format, uint32_t width, uint32_t depth,
                           std::span<const dibread_rgb> palette, kernels::Path path)
    : format_(format),
      width_(width),
      depth_(depth),
      rowBytes_(dibread::rowBytes(format, width, depth)),
      path_(path) {
  if (width == 0 || rowBytes_ == 0) return;  // nothing to convert
  if (format == DIBREAD_FORMAT_DELIVERED) {
    convert_ = &RowConverter::copy;
    return;
  }
  if (format == DIBREAD_FORMAT_INDEX8) {
    convert_ = &RowConverter::indicesToBytes;
    return;
  }
  if (!indexedDepth(depth)) {
    convert_ = &RowConverter::bgrToRgb;
    return;
  }
  const uint32_t levels = 1u << depth;
  for (uint32_t i = 0; i < levels; ++i) {
    if (palette.empty()) {
      const uint32_t v = i * 255 / (levels - 1);
      rgb_[i] = v | v << 8 | v << 16;
    } else if (i < palette.size()) {
      rgb_[i] = uint32_t{palette[i].r} | uint32_t{palette[i].g} << 8 | uint32_t{palette[i].b} << 16;
    } else {
      rgb_[i] = 0;  // an index beyond the palette is black
    }
  }
  // A row narrower than the tables of 256 byte values is converted pixel by
  // pixel: making the tables would cost more than the image.
  constexpr uint32_t kTablesFrom = 64;
  switch (depth) {
    case 1:
      if (width < kTablesFrom) {
        convert_ = &RowConverter::narrowToRgb<1>;
        break;
      }
      fillByteTable<1>();
      convert_ = &RowConverter::packedToRgb<1>;
      break;
    case 2:
      if (width < kTablesFrom) {
        convert_ = &RowConverter::narrowToRgb<2>;
        break;
      }
      fillByteTable<2>();
      convert_ = &RowConverter::packedToRgb<2>;
      break;
    case 4:
      if (width < kTablesFrom) {
        convert_ = &RowConverter::narrowToRgb<4>;
        break;
      }
      if (path_ == kernels::Path::Avx512) {
        kernels::makePlanes16(rgb_, planes_);
        convert_ = &RowConverter::index4ToRgb;
      } else {
        fillByteTable<4>();
        convert_ = &RowConverter::packedToRgb<4>;
      }
      break;
    case 8:
      // The planes pay for themselves from a row of 64 pixels on.
      if (path_ == kernels::Path::Avx512 && width < 64) path_ = kernels::Path::Avx2;
      if (path_ == kernels::Path::Avx512) kernels::makePlanes(rgb_, planes_);
      convert_ = &RowConverter::index8ToRgb;
      break;
    default:
      convert_ = &RowConverter::oddToRgb;
      break;
  }
}

template <uint32_t Depth>
void RowConverter::fillByteTable() {
  constexpr uint32_t kPerByte = 8 / Depth;
  constexpr uint32_t kMask = (1u << Depth) - 1;
  constexpr size_t kEntry = kernels::kTableEntry<Depth>;
  for (uint32_t b = 0; b < 256; ++b) {
    uint8_t* entry = byteTable_ + size_t{b} * kEntry;
    for (uint32_t k = 0; k < kPerByte; ++k) {
      const uint32_t c = rgb_[(b >> (8 - Depth * (k + 1))) & kMask];
      entry[3 * k] = static_cast<uint8_t>(c);
      entry[3 * k + 1] = static_cast<uint8_t>(c >> 8);
      entry[3 * k + 2] = static_cast<uint8_t>(c >> 16);
    }
    // The slack a wide store copies before the next entry overwrites it.
    std::memset(entry + 3 * kPerByte, 0, kEntry - 3 * kPerByte);
  }
}

namespace {

// Indices of `Depth` bits packed from the top bit down, handed to `put`(i,
// index) a whole byte at a time; the last byte only as far as the width.
template <uint32_t Depth, typename Put>
inline void eachIndex(const uint8_t* line, uint32_t width, Put put) {
  constexpr uint32_t kPerByte = 8 / Depth;
  constexpr uint32_t kMask = (1u << Depth) - 1;
  const uint32_t whole = width / kPerByte;
  for (uint32_t j = 0; j < whole; ++j) {
    const uint32_t b = line[j];
    for (uint32_t k = 0; k < kPerByte; ++k) put(j * kPerByte + k, (b >> (8 - Depth * (k + 1))) & kMask);
  }
  // For 10 pixels of 1 bit, the whole byte gave pixels 0 to 7; pixels 8 and 9 come from the top
  // two bits of the second byte.
  for (uint32_t i = whole * kPerByte; i < width; ++i)
    put(i, (line[i / kPerByte] >> (8 - Depth * (i % kPerByte + 1))) & kMask);
}

// Indices of a depth that does not divide 8 (3, 5, 6, 7 bits): each may
// straddle two bytes, so it is gathered bit by bit.
template <typename Put>
inline void eachOddIndex(uint32_t depth, const uint8_t* line, uint32_t width, Put put) {
  for (uint32_t i = 0; i < width; ++i) {
    uint32_t index = 0;
    // At 3 bits, pixel 2 covers bits 6 to 8: the low two bits of the first byte, then the top bit
    // of the second.
    for (uint64_t bit = uint64_t{i} * depth, end = bit + depth; bit < end; ++bit)
      index = index << 1 | ((line[bit / 8] >> (7 - bit % 8)) & 1u);
    put(i, index);
  }
}

template <typename Put>
inline void eachIndexOfDepth(uint32_t depth, const uint8_t* line, uint32_t width, Put put) {
  switch (depth) {
    case 1: return eachIndex<1>(line, width, put);
    case 2: return eachIndex<2>(line, width, put);
    case 4: return eachIndex<4>(line, width, put);
    case 8: return eachIndex<8>(line, width, put);
    default: return eachOddIndex(depth, line, width, put);
  }
}

}  // namespace

void RowConverter::copy(const uint8_t* line, uint8_t* row) const {
  std::memcpy(row, line, rowBytes_);
}

template <uint32_t Depth>
void RowConverter::packedToRgb(const uint8_t* line, uint8_t* row) const {
  kernels::packedToRgb<Depth>(path_, line, row, width_, byteTable_);
}

template <uint32_t Depth>
void RowConverter::narrowToRgb(const uint8_t* line, uint8_t* row) const {
  const uint32_t w = width_;
  const uint32_t* rgb = rgb_;
  eachIndex<Depth>(line, w, [&](uint32_t i, uint32_t index) { putRgb(row, i, w, rgb[index]); });
}

void RowConverter::index4ToRgb(const uint8_t* line, uint8_t* row) const {
  kernels::index4ToRgb(path_, line, row, width_, byteTable_, planes_);
}

void RowConverter::index8ToRgb(const uint8_t* line, uint8_t* row) const {
  kernels::index8ToRgb(path_, line, row, width_, rgb_, planes_);
}

void RowConverter::oddToRgb(const uint8_t* line, uint8_t* row) const {
  const uint32_t w = width_;
  const uint32_t* rgb = rgb_;
  eachOddIndex(depth_, line, w, [&](uint32_t i, uint32_t index) { putRgb(row, i, w, rgb[index]); });
}

void RowConverter::bgrToRgb(const uint8_t* line, uint8_t* row) const {
  kernels::bgrToRgb(path_, line, row, width_);
}

void RowConverter::indicesToBytes(const uint8_t* line, uint8_t* row) const {
  if (depth_ == 8) {
    std::memcpy(row, line, width_);
    return;
  }
  eachIndexOfDepth(depth_, line, width_,
                   [&](uint32_t i, uint32_t index) { row[i] = static_cast<uint8_t>(index); });
}

void RowConverter::convert(const uint8_t* line, uint8_t* row) const {
  if (!line) return fill(row);
  (this->*convert_)(line, row);
}

void RowConverter::fill(uint8_t* row) const {
  // Zero bytes mean index 0 in delivered and INDEX8 rows, and black at 24 bits. An indexed RGB row
  // needs the colour of entry 0, which need not be black.
  if (format_ != DIBREAD_FORMAT_RGB8 || depth_ == kRgbDepth) {
    std::memset(row, 0, rowBytes_);
    return;
  }
  for (uint32_t i = 0; i < width_; ++i) putRgb(row, i, width_, rgb_[0]);
}

}  // namespace dibread
