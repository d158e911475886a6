// bench/: the files the benchmark decodes, made from a seed so that the
// benchmark and the CRC test (tests/bench_crc_test.cpp) decode the same
// bytes on every machine. Header-only, so that the test binary needs nothing
// from bench/ but this file.
//
// Uncompressed bitmaps of every depth (16-bit with bit-field masks), RLE8 and
// RLE4 streams encoded from pictures with flat stretches and texture, streams
// of arbitrary codes (deltas, ends of bitmap, runs past the width) for the
// tests, and icon directories of many images.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace dibbench {

using Bytes = std::vector<uint8_t>;

// xorshift32: small, fixed, the same everywhere.
class Random {
 public:
  explicit Random(uint32_t seed) : s_(seed * 2654435761u ^ 0x9E3779B9u) {
    if (s_ == 0) s_ = 1;
  }
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }
  uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
  uint8_t byte() { return static_cast<uint8_t>(next() >> 24); }
  bool chance(uint32_t percent) { return below(100) < percent; }

 private:
  uint32_t s_;
};

inline void put8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
inline void put16(Bytes& b, uint32_t v) { put8(b, v); put8(b, v >> 8); }
inline void put32(Bytes& b, uint32_t v) { put16(b, v); put16(b, v >> 16); }

// Bytes of a stored line: whole bytes, rounded up to 4.
constexpr uint32_t strideOf(uint32_t width, uint32_t bits) {
  return static_cast<uint32_t>(((uint64_t{width} * bits + 31) / 32) * 4);
}

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitFields = 3;

// What the headers of a BMP file say.
struct BmpHeader {
  uint32_t width = 1;
  uint32_t height = 1;  // bottom-up
  uint16_t bits = 8;
  uint32_t compression = kBiRgb;
  bool hasMasks = false;  // three u32 masks behind the 40-byte header
  uint32_t masks[3] = {0, 0, 0};
  uint32_t imageSize = 0;  // pixel bytes, as the header states them
};

// A colour table of 2^bits entries (none for 16 bits and up): B, G, R, 0.
inline void putPalette(Bytes& b, uint16_t bits) {
  if (bits > 8) return;
  const uint32_t n = 1u << bits;
  for (uint32_t i = 0; i < n; ++i) {
    put8(b, i * 37 + 11);
    put8(b, i * 91 + 5);
    put8(b, i * 13 + 200);
    put8(b, 0);
  }
}

// File header, 40-byte info header, masks and colour table: everything in
// front of the pixels.
inline Bytes bmpHead(const BmpHeader& h) {
  Bytes info;
  put32(info, 40);
  put32(info, h.width);
  put32(info, h.height);
  put16(info, 1);
  put16(info, h.bits);
  put32(info, h.compression);
  put32(info, h.imageSize);
  put32(info, 2835);  // 72 dots per inch
  put32(info, 2835);
  put32(info, 0);
  put32(info, 0);
  if (h.hasMasks)
    for (uint32_t m : h.masks) put32(info, m);
  putPalette(info, h.bits);
  Bytes out;
  out.push_back('B');
  out.push_back('M');
  put32(out, static_cast<uint32_t>(14 + info.size() + h.imageSize));
  put32(out, 0);
  put32(out, static_cast<uint32_t>(14 + info.size()));
  out.insert(out.end(), info.begin(), info.end());
  return out;
}

// --- Uncompressed bitmaps ---

struct Uncompressed {
  uint32_t width, height;
  uint16_t bits;
  // 16 and 32 bits: bit-field masks (compression 3) when set.
  bool bitFields = false;
  uint32_t masks[3] = {0, 0, 0};
};

inline BmpHeader headerOf(const Uncompressed& u) {
  BmpHeader h;
  h.width = u.width;
  h.height = u.height;
  h.bits = u.bits;
  if (u.bitFields) {
    h.compression = kBiBitFields;
    h.hasMasks = true;
    for (int i = 0; i < 3; ++i) h.masks[i] = u.masks[i];
  }
  h.imageSize = strideOf(u.width, u.bits) * u.height;
  return h;
}

// Hands the file to `out` a piece at a time (head, then each stored line),
// so that a file of any size can be written without holding it.
inline void writeUncompressed(const Uncompressed& u, uint32_t seed,
                              const std::function<void(const uint8_t*, size_t)>& out) {
  const Bytes head = bmpHead(headerOf(u));
  out(head.data(), head.size());
  Random r(seed);
  Bytes line(strideOf(u.width, u.bits));
  for (uint32_t y = 0; y < u.height; ++y) {
    for (size_t i = 0; i + 4 <= line.size(); i += 4) {
      const uint32_t v = r.next();
      line[i] = static_cast<uint8_t>(v);
      line[i + 1] = static_cast<uint8_t>(v >> 8);
      line[i + 2] = static_cast<uint8_t>(v >> 16);
      line[i + 3] = static_cast<uint8_t>(v >> 24);
    }
    out(line.data(), line.size());
  }
}

inline Bytes makeUncompressed(const Uncompressed& u, uint32_t seed) {
  Bytes file;
  file.reserve(bmpHead(headerOf(u)).size() + size_t{strideOf(u.width, u.bits)} * u.height);
  writeUncompressed(u, seed,
                    [&](const uint8_t* p, size_t n) { file.insert(file.end(), p, p + n); });
  return file;
}

// --- Run-length bitmaps ---

// One row of a picture as drawing programs leave it: flat stretches of one
// index, and stretches of texture where every pixel differs. `colours` is
// 256 or 16.
inline void pictureRow(Random& r, uint32_t width, uint32_t colours, std::vector<uint8_t>& row) {
  row.assign(width, 0);
  uint32_t x = 0;
  while (x < width) {
    uint32_t n;
    if (r.chance(60)) {
      n = 3 + r.below(90);
      const uint8_t v = static_cast<uint8_t>(r.below(colours));
      for (uint32_t i = 0; i < n && x < width; ++i) row[x++] = v;
    } else {
      n = 2 + r.below(30);
      for (uint32_t i = 0; i < n && x < width; ++i)
        row[x++] = static_cast<uint8_t>(r.below(colours));
    }
  }
}

// Equal pixels from row[at] on, at most `limit`.
inline uint32_t sameRun(const std::vector<uint8_t>& row, uint32_t at, uint32_t limit) {
  uint32_t n = 1;
  while (at + n < row.size() && n < limit && row[at + n] == row[at]) ++n;
  return n;
}

// RLE8 codes of one row: runs of 3 and more as encoded runs, the rest as
// absolute runs (1 or 2 leftover pixels as short encoded runs).
inline void encodeRle8Row(const std::vector<uint8_t>& row, Bytes& out) {
  const auto w = static_cast<uint32_t>(row.size());
  uint32_t x = 0;
  while (x < w) {
    const uint32_t run = sameRun(row, x, 255);
    if (run >= 3) {
      put8(out, run);
      put8(out, row[x]);
      x += run;
      continue;
    }
    uint32_t end = x;
    while (end < w && end - x < 255 && sameRun(row, end, 3) < 3) ++end;
    const uint32_t n = end - x;
    if (n < 3) {
      for (; x < end; ++x) {
        put8(out, 1);
        put8(out, row[x]);
      }
      continue;
    }
    put8(out, 0);
    put8(out, n);
    for (; x < end; ++x) put8(out, row[x]);
    if (n & 1) put8(out, 0);
  }
}

// Pixels from row[at] on that alternate two values a, b, a, b, ..., at most `limit`.
inline uint32_t pairRun(const std::vector<uint8_t>& row, uint32_t at, uint32_t limit) {
  uint32_t n = 1;
  while (at + n < row.size() && n < limit && row[at + n] == row[at + (n & 1)]) ++n;
  return n;
}

// RLE4 codes of one row of 4-bit indices: runs of 4 and more pixels as
// encoded runs (one value, or two alternating), the rest as absolute runs.
inline void encodeRle4Row(const std::vector<uint8_t>& row, Bytes& out) {
  const auto w = static_cast<uint32_t>(row.size());
  auto pairOf = [&](uint32_t at) {
    const uint8_t a = row[at], b = at + 1 < w ? row[at + 1] : a;
    return static_cast<uint8_t>((a << 4) | b);
  };
  uint32_t x = 0;
  while (x < w) {
    const uint32_t run = pairRun(row, x, 255);
    if (run >= 4) {
      put8(out, run);
      put8(out, pairOf(x));
      x += run;
      continue;
    }
    uint32_t end = x;
    while (end < w && end - x < 255 && pairRun(row, end, 4) < 4) ++end;
    const uint32_t n = end - x;
    if (n < 3) {
      put8(out, n);
      put8(out, pairOf(x));
      x = end;
      continue;
    }
    put8(out, 0);
    put8(out, n);
    const uint32_t bytes = (n + 1) / 2;
    for (uint32_t i = 0; i < bytes; ++i) {
      const uint8_t hi = row[x + 2 * i];
      const uint8_t lo = 2 * i + 1 < n ? row[x + 2 * i + 1] : 0;
      put8(out, (hi << 4) | lo);
    }
    if (bytes & 1) put8(out, 0);
    x = end;
  }
}

// An RLE8 (bits 8) or RLE4 (bits 4) file of a picture: every row ends with
// an end of line, the last with an end of bitmap.
inline Bytes makeRlePicture(uint32_t width, uint32_t height, uint16_t bits, uint32_t seed) {
  Random r(seed);
  Bytes codes;
  std::vector<uint8_t> row;
  for (uint32_t y = 0; y < height; ++y) {
    pictureRow(r, width, bits == 8 ? 256 : 16, row);
    if (bits == 8)
      encodeRle8Row(row, codes);
    else
      encodeRle4Row(row, codes);
    put8(codes, 0);
    put8(codes, y + 1 == height ? 1 : 0);
  }
  BmpHeader h;
  h.width = width;
  h.height = height;
  h.bits = bits;
  h.compression = bits == 8 ? kBiRle8 : kBiRle4;
  h.imageSize = static_cast<uint32_t>(codes.size());
  Bytes file = bmpHead(h);
  file.insert(file.end(), codes.begin(), codes.end());
  return file;
}

// An RLE8 or RLE4 file of arbitrary codes, for the tests: runs of any
// length (also past the width and the buffer), absolute runs of any length,
// deltas within and across lines, lone ends of line, now and then an end of
// bitmap. About `codesPerLine` codes per line; `truncateTo` (when nonzero)
// cuts the data after that many bytes, so it ends inside a line.
inline Bytes makeRleCodes(uint32_t width, uint32_t height, uint16_t bits, uint32_t seed,
                          uint32_t codesPerLine = 8, uint32_t truncateTo = 0) {
  Random r(seed);
  Bytes codes;
  const uint64_t total = uint64_t{height} * codesPerLine;
  for (uint64_t i = 0; i < total; ++i) {
    const uint32_t pick = r.below(1000);
    if (pick < 400) {  // encoded run, mostly short
      put8(codes, r.chance(85) ? 1 + r.below(width + 8 < 255 ? width + 8 : 255) : 1 + r.below(255));
      put8(codes, r.byte());
    } else if (pick < 650) {  // absolute run
      const uint32_t n = 3 + r.below(r.chance(80) ? (width < 60 ? width + 4 : 60) : 253);
      put8(codes, 0);
      put8(codes, n);
      const uint32_t k = bits == 8 ? n : (n + 1) / 2;
      for (uint32_t j = 0; j < k; ++j) put8(codes, r.byte());
      if (k & 1) put8(codes, r.byte());  // filler: any value
    } else if (pick < 900) {  // end of line
      put8(codes, 0);
      put8(codes, 0);
    } else if (pick < 990) {  // delta
      put8(codes, 0);
      put8(codes, 2);
      put8(codes, r.below(r.chance(90) ? 12 : 256));
      put8(codes, r.chance(75) ? 0 : r.below(r.chance(90) ? 3 : 256));
    } else {  // end of bitmap
      put8(codes, 0);
      put8(codes, 1);
    }
  }
  if (truncateTo != 0 && truncateTo < codes.size()) codes.resize(truncateTo);
  BmpHeader h;
  h.width = width;
  h.height = height;
  h.bits = bits;
  h.compression = bits == 8 ? kBiRle8 : kBiRle4;
  h.imageSize = static_cast<uint32_t>(codes.size());
  Bytes file = bmpHead(h);
  file.insert(file.end(), codes.begin(), codes.end());
  return file;
}

// --- Icon directories ---

struct IconImage {
  uint32_t size;  // width and height, 1 to 256
  uint16_t bits;  // 1, 4, 8, 24 or 32
};

enum class MaskStyle {
  Round,   // transparent outside a circle, as icons are drawn
  Random,  // any bit may be set: every mask byte differs
};

// Whether pixel (x, y) of a `size` square lies outside the inscribed circle.
inline bool outsideCircle(uint32_t x, uint32_t y, uint32_t size) {
  const int64_t c = size;  // centre at size/2, in half-pixels
  const int64_t dx = 2 * int64_t{x} + 1 - c, dy = 2 * int64_t{y} + 1 - c;
  return dx * dx + dy * dy > c * c;
}

// An icon directory (type 1) of the given images, in that order: entry,
// info header (height doubled), colour table, pixels, AND mask.
inline Bytes makeIcon(const std::vector<IconImage>& images, uint32_t seed, MaskStyle style) {
  Random r(seed);
  const auto count = static_cast<uint32_t>(images.size());
  std::vector<Bytes> bodies;
  for (const IconImage& im : images) {
    Bytes b;
    const uint32_t colour = strideOf(im.size, im.bits), mask = strideOf(im.size, 1);
    put32(b, 40);
    put32(b, im.size);
    put32(b, 2 * im.size);
    put16(b, 1);
    put16(b, im.bits);
    put32(b, 0);
    put32(b, (colour + mask) * im.size);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    putPalette(b, im.bits);
    for (uint32_t i = 0; i < colour * im.size; ++i) put8(b, r.byte());
    for (uint32_t y = 0; y < im.size; ++y) {
      for (uint32_t byte = 0; byte < mask; ++byte) {
        uint8_t m = 0;
        if (style == MaskStyle::Random) {
          m = r.byte();
        } else {
          for (uint32_t bit = 0; bit < 8; ++bit) {
            const uint32_t x = 8 * byte + bit;
            if (x >= im.size || outsideCircle(x, y, im.size)) m |= 0x80 >> bit;
          }
        }
        put8(b, m);
      }
    }
    bodies.push_back(std::move(b));
  }
  Bytes out;
  put16(out, 0);
  put16(out, 1);
  put16(out, count);
  uint32_t at = 6 + 16 * count;
  for (uint32_t i = 0; i < count; ++i) {
    const IconImage& im = images[i];
    put8(out, im.size & 0xFF);  // 256 is written as 0
    put8(out, im.size & 0xFF);
    put8(out, im.bits < 8 ? 1u << im.bits : 0);
    put8(out, 0);
    put16(out, 1);
    put16(out, im.bits);
    put32(out, static_cast<uint32_t>(bodies[i].size()));
    put32(out, at);
    at += static_cast<uint32_t>(bodies[i].size());
  }
  for (const Bytes& b : bodies) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The one-image directories of each image of `file`, made by makeIcon: for
// decoders that read only one image of a directory.
inline std::vector<Bytes> splitIcon(const Bytes& file) {
  auto u16 = [&](size_t at) { return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<Bytes> out;
  const uint32_t count = u16(4);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * size_t{i};
    const uint32_t bytes = u32(entry + 8), at = u32(entry + 12);
    Bytes one;
    put16(one, 0);
    put16(one, 1);
    put16(one, 1);
    one.insert(one.end(), file.begin() + static_cast<long>(entry),
               file.begin() + static_cast<long>(entry + 12));
    put32(one, 6 + 16);
    one.insert(one.end(), file.begin() + at, file.begin() + at + bytes);
    out.push_back(std::move(one));
  }
  return out;
}

// The images of the benchmark's icon: every depth at the usual sizes.
inline std::vector<IconImage> iconSet(const std::vector<uint32_t>& sizes,
                                      const std::vector<uint16_t>& depths, uint32_t repeats) {
  std::vector<IconImage> out;
  for (uint32_t k = 0; k < repeats; ++k)
    for (uint16_t d : depths)
      for (uint32_t s : sizes) out.push_back({s, d});
  return out;
}

}  // namespace dibbench
