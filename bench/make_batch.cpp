// dibbatch: writes the mixed batch of BMP files that bench/convert.sh
// converts to PNG, made from a seed so that every run and machine converts
// the same bytes: photographs (smooth shades with grain; 24, 32 and 16 bits),
// drawings and screenshots (flat areas, gradients, text; 8 and 24 bits, some
// RLE8), scanned pages (1 bit) and 4-bit paintings, in sizes from 640 x 480
// up.
//
//   dibbatch DIR [--count N]          the batch (default 200 files)
//   dibbatch --large PATH --size N    one N x N 8-bit photograph
//   dibbatch --rle8 PATH --size N     dibbench's RLE8 file at N x N
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_files.h"

namespace {

using dibbench::Bytes;
using dibbench::Random;

// A picture being drawn: `channels` bytes per pixel, rows top first.
struct Canvas {
  // One channel holds a palette index or grey value, three hold R, G, B. The size is multiplied as
  // size_t because a large canvas with several channels passes 32 bits.
  uint32_t width, height, channels;
  std::vector<uint8_t> pixels;
  Canvas(uint32_t w, uint32_t h, uint32_t c)
      : width(w), height(h), channels(c), pixels(size_t{w} * h * c) {}
  uint8_t* at(uint32_t x, uint32_t y) { return pixels.data() + (size_t{y} * width + x) * channels; }
};

// Needed because waves and grain together can leave the byte range: a photograph's shades alone
// run from about -22 to 248.
uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Grain of a film or sensor: roughly normal, about +-amplitude.
int grain(Random& r, int amplitude) {
  if (amplitude == 0) return 0;
  // The difference of two even draws from 0 to amplitude is centred on zero and favours small
  // values. Separate statements fix the order of the draws.
  const int a = static_cast<int>(r.below(static_cast<uint32_t>(amplitude) + 1));
  const int b = static_cast<int>(r.below(static_cast<uint32_t>(amplitude) + 1));
  return a - b;
}

// Smooth shades: each channel a sum of waves across and down, and a slope.
void drawPhoto(Canvas& c, Random& r, int amplitude) {
  std::vector<std::vector<float>> across(c.channels), down(c.channels);
  for (uint32_t ch = 0; ch < c.channels; ++ch) {
    // Whole numbers of waves, 2 to 7 across and 1 to 5 down, with phases from 0 to just under a
    // full turn in radians.
    const float fx = 2.0f + static_cast<float>(r.below(6)),
                fy = 1.0f + static_cast<float>(r.below(5));
    const float px = static_cast<float>(r.below(628)) / 100,
                py = static_cast<float>(r.below(628)) / 100;
    // Sines are worked out once per column and once per row, so the pixel loop only adds. At 16384
    // x 16384 that spares trigonometry on 268 million pixels.
    across[ch].resize(c.width);
    down[ch].resize(c.height);
    for (uint32_t x = 0; x < c.width; ++x)
      across[ch][x] =
          55 * std::sin(fx * 6.2832f * static_cast<float>(x) / static_cast<float>(c.width) + px) +
          20 * std::sin(fx * 29.0f * static_cast<float>(x) / static_cast<float>(c.width));
    for (uint32_t y = 0; y < c.height; ++y)
      down[ch][y] =
          128 +
          45 * std::cos(fy * 6.2832f * static_cast<float>(y) / static_cast<float>(c.height) + py) -
          30 * static_cast<float>(y) / static_cast<float>(c.height);
  }
  // The grain is drawn pixel by pixel from one generator, so changing the loop order or adding a
  // draw changes the bytes that follow.
  for (uint32_t y = 0; y < c.height; ++y)
    for (uint32_t x = 0; x < c.width; ++x) {
      uint8_t* p = c.at(x, y);
      // Shared grain moves all channels together, as brightness does; each channel then gets its
      // own at half strength, which tints the pixel slightly.
      const int shared = grain(r, amplitude);
      for (uint32_t ch = 0; ch < c.channels; ++ch)
        p[ch] = clampByte(static_cast<int>(across[ch][x] + down[ch][y]) + shared +
                          grain(r, amplitude / 2));
    }
}

// 64 glyphs of 5 x 7 dots, made up.
const std::vector<uint64_t>& glyphs() {
  // Built on the first call from a seed of its own, so it takes no draws from the caller's
  // generator and every text uses the same set.
  static const std::vector<uint64_t> g = [] {
    std::vector<uint64_t> v;
    Random r(77);
    // The low 35 bits are kept, one per dot. Dot gx of row gy is bit gy * 5 + gx, so column 2 of
    // row 3 is bit 17.
    for (int i = 0; i < 64; ++i)
      v.push_back((uint64_t{r.next()} << 32 | r.next()) & ((uint64_t{1} << 35) - 1));
    return v;
  }();
  return g;
}

// Paints `value` (channels bytes) over a rectangle, clipped to the canvas.
void fill(Canvas& c, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, const uint8_t* value) {
  // A start beyond the canvas leaves an empty range and paints nothing. The sums are 32-bit, so x0
  // + w and y0 + h must not wrap.
  const uint32_t x1 = std::min(c.width, x0 + w), y1 = std::min(c.height, y0 + h);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) std::memcpy(c.at(x, y), value, c.channels);
}

// Lines of text from x0, y0 on, `scale` canvas pixels per dot.
void drawText(Canvas& c, Random& r, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
              uint32_t scale, const uint8_t* ink) {
  // A cell is 6 x 10 dots around a 5 x 7 glyph, leaving one column between letters and three rows
  // between lines.
  const uint32_t cw = 6 * scale, lh = 10 * scale;
  // Only lines that fit whole, in the area and on the canvas, are drawn; the same holds for each
  // letter below.
  for (uint32_t y = y0; y + lh <= y0 + h && y + lh <= c.height; y += lh) {
    uint32_t x = x0;
    while (x + cw <= x0 + w && x + cw <= c.width) {
      if (r.chance(15)) {
        x += cw;  // a space
        continue;
      }
      const uint64_t g = glyphs()[r.below(64)];
      for (uint32_t gy = 0; gy < 7; ++gy)
        for (uint32_t gx = 0; gx < 5; ++gx)
          if (g >> (gy * 5 + gx) & 1) fill(c, x + gx * scale, y + gy * scale, scale, scale, ink);
      x += cw;
    }
  }
}

// Flat panels, gradients and text; one byte per pixel (palette indices
// below `colours`) or three.
void drawGraphics(Canvas& c, Random& r, uint32_t colours) {
  // With one channel the index stays below `colours`, so it fits the depth written later. With
  // three, `colours` plays no part.
  auto colour = [&](uint8_t* v) {
    if (c.channels == 1)
      v[0] = static_cast<uint8_t>(r.below(colours));
    else
      for (uint32_t i = 0; i < c.channels; ++i) v[i] = static_cast<uint8_t>(r.below(256));
  };
  uint8_t v[4];
  colour(v);
  fill(c, 0, 0, c.width, c.height, v);
  const uint32_t panels = 4 + r.below(12);
  for (uint32_t i = 0; i < panels; ++i) {
    // The corner lies on the canvas but the panel may run past its edges; fill clips it. At a
    // width of 640, w is 20 to 339.
    const uint32_t x = r.below(c.width), y = r.below(c.height);
    const uint32_t w = 20 + r.below(c.width / 2), h = 20 + r.below(c.height / 2);
    if (r.chance(30)) {
      // A gradient down the panel.
      uint8_t a[4], b[4];
      colour(a);
      colour(b);
      // The weights h - k and k add up to h, so each result lies between a and b. With h = 100, k
      // = 25, a = 200 and b = 40 it is (15000 + 1000) / 100 = 160. In an indexed picture it is the
      // index that is blended, which therefore stays below `colours`.
      for (uint32_t k = 0; k < h && y + k < c.height; ++k) {
        uint8_t m[4];
        for (uint32_t ch = 0; ch < c.channels; ++ch)
          m[ch] = static_cast<uint8_t>((a[ch] * (h - k) + b[ch] * k) / h);
        fill(c, x, y + k, w, 1, m);
      }
    } else {
      colour(v);
      fill(c, x, y, w, h, v);
    }
    if (r.chance(60)) {
      // Black for R, G, B; an indexed picture draws any of its colours instead.
      uint8_t ink[4] = {0, 0, 0, 0};
      if (c.channels == 1) ink[0] = static_cast<uint8_t>(r.below(colours));
      drawText(c, r, x + 4, y + 4, w, h, 1 + r.below(2), ink);
    }
  }
}

// --- Writing BMP files ---

struct Written {
  // Once false, ok stays false through later writes. bytes counts what was asked for, so it is
  // meaningful only while ok holds.
  bool ok = true;
  uint64_t bytes = 0;
};

bool writeBytes(std::FILE* f, const uint8_t* p, size_t n, Written& w) {
  if (n && std::fwrite(p, 1, n, f) != n) w.ok = false;
  w.bytes += n;
  return w.ok;
}

// Stored rows, bottom first, of `bits` per pixel (1, 4, 8, 16 as 5-6-5, 24,
// 32) from the canvas (indices for 1 to 8 bits, R, G, B otherwise).
Written writeBmp(const std::string& path, Canvas& c, uint16_t bits, bool rle8) {
  // Every row is built in memory before the file is opened, because the header comes first and
  // needs the data size, which for RLE8 is known only after encoding.
  dibbench::BmpHeader h;
  h.width = c.width;
  h.height = c.height;
  h.bits = bits;
  // Without masks, a 16-bit BMP is read as 5-5-5; these declare the 5-6-5 layout packed below.
  if (bits == 16) {
    h.compression = dibbench::kBiBitFields;
    h.hasMasks = true;
    h.masks[0] = 0xF800;
    h.masks[1] = 0x07E0;
    h.masks[2] = 0x001F;
  }
  const uint32_t stride = dibbench::strideOf(c.width, bits);
  std::vector<Bytes> rows;
  Bytes line(stride);
  for (uint32_t k = 0; k < c.height; ++k) {
    const uint32_t y = c.height - 1 - k;
    // The 1-bit and 4-bit cases OR into the line, so bits left from the previous row would show
    // through. It also keeps the padding bytes zero.
    std::fill(line.begin(), line.end(), 0);
    for (uint32_t x = 0; x < c.width; ++x) {
      const uint8_t* p = c.at(x, y);
      switch (bits) {
        case 1:
          // The leftmost pixel is the highest bit: x = 10 goes to byte 1, bit 5.
          line[x / 8] |= static_cast<uint8_t>((p[0] & 1) << (7 - x % 8));
          break;
        case 4:
          line[x / 2] |= static_cast<uint8_t>((p[0] & 15) << (x % 2 ? 0 : 4));
          break;
        case 8:
          line[x] = p[0];
          break;
        case 16: {
          // R, G, B of 255, 128, 64 become 31, 32, 8, packed as 0xFC08 and stored low byte first
          // as 08 FC.
          const uint32_t v = (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3;
          line[2 * x] = static_cast<uint8_t>(v);
          line[2 * x + 1] = static_cast<uint8_t>(v >> 8);
          break;
        }
        default:
          // BMP stores blue first while the canvas has red first. This case and the 16-bit one
          // read three channels, so they need a three-channel canvas.
          line[x * (bits / 8)] = p[2];
          line[x * (bits / 8) + 1] = p[1];
          line[x * (bits / 8) + 2] = p[0];
          if (bits == 32) line[x * 4 + 3] = 255;
      }
    }
    // Meant for 8 bits, where the line holds one byte per pixel. Only the first width bytes are
    // encoded, since the row padding is not part of RLE data.
    if (rle8) {
      Bytes codes;
      dibbench::encodeRle8Row(std::vector<uint8_t>(line.begin(), line.begin() + c.width), codes);
      codes.push_back(0);
      codes.push_back(k + 1 == c.height ? 1 : 0);  // end of line, of bitmap
      rows.push_back(std::move(codes));
    } else {
      rows.push_back(line);
    }
  }
  h.compression = rle8 ? dibbench::kBiRle8 : h.compression;
  uint64_t data = 0;
  for (const Bytes& r : rows) data += r.size();
  h.imageSize = static_cast<uint32_t>(data);
  Written w;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "dibbatch: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    w.ok = false;
    return w;
  }
  const Bytes head = dibbench::bmpHead(h);
  writeBytes(f, head.data(), head.size(), w);
  for (const Bytes& r : rows) writeBytes(f, r.data(), r.size(), w);
  // Buffered data may reach the disk only at the close, so a full disk can show up here first.
  if (std::fclose(f) != 0) w.ok = false;
  if (!w.ok) std::fprintf(stderr, "dibbatch: writing %s failed\n", path.c_str());
  return w;
}

// The name becomes part of the file name and also selects the drawing and depth in writeBatch,
// where a name not tested for is drawn as an 8-bit picture.
struct Kind {
  const char* name;
  uint32_t weight;  // of 100
};

// The mix of the batch.
const Kind kMix[] = {
    {"photo24", 34},      {"photo32", 5},   {"photo16", 5}, {"drawing8", 18},
    {"drawing-rle8", 10}, {"screen24", 10}, {"scan1", 12},  {"paint4", 6},
};

const uint32_t kSizes[][2] = {{640, 480},   {800, 600},   {1024, 768}, {1280, 960},
                              {1600, 1200}, {1200, 1600}, {2048, 1536}};

int writeBatch(const std::string& dir, uint32_t count) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Seeded by index, so a file's content does not depend on the count: a smaller batch is the
    // beginning of a larger one.
    Random r(1000 + i);
    uint32_t pick = r.below(100);
    const Kind* kind = &kMix[0];
    // Walks the weights as adjoining ranges: a pick of 41 leaves 7 after photo24 and 2 after
    // photo32, which is below 5, so photo16. The weights must total 100 for every pick to land.
    for (const Kind& k : kMix) {
      if (pick < k.weight) {
        kind = &k;
        break;
      }
      pick -= k.weight;
    }
    const auto* size = kSizes[r.below(sizeof kSizes / sizeof kSizes[0])];
    uint32_t w = size[0], h = size[1];
    const std::string name = kind->name;
    if (name == "scan1") {
      w = 1700;  // a page at 200 dots per inch
      h = 2200;
    }
    char file[64];
    // The leading slash joins the name to DIR, which must already exist.
    std::snprintf(file, sizeof file, "/%03u-%s.bmp", i, kind->name);
    Written written;
    if (name.rfind("photo", 0) == 0) {
      Canvas c(w, h, 3);
      drawPhoto(c, r, 2 + static_cast<int>(r.below(8)));
      written = writeBmp(dir + file, c,
                         name == "photo24"   ? 24
                         : name == "photo32" ? 32
                                             : 16,
                         false);
    } else if (name == "screen24") {
      Canvas c(w, h, 3);
      drawGraphics(c, r, 256);
      written = writeBmp(dir + file, c, 24, false);
    } else if (name == "scan1") {
      Canvas c(w, h, 1);
      const uint8_t white = 1, black = 0;
      fill(c, 0, 0, w, h, &white);
      // Margins of 150 and 200 pixels leave 1400 x 1800. At scale 3 a cell is 18 x 30, giving 60
      // lines of 77 places.
      drawText(c, r, 150, 200, w - 300, h - 400, 3, &black);
      written = writeBmp(dir + file, c, 1, false);
    } else {
      Canvas c(w, h, 1);
      drawGraphics(c, r, name == "paint4" ? 16 : 256);
      written = writeBmp(dir + file, c, name == "paint4" ? 4 : 8, name == "drawing-rle8");
    }
    // The first failure ends the batch; writeBmp has already reported it, and earlier files stay.
    if (!written.ok) return 1;
    total += written.bytes;
  }
  std::printf("dibbatch: %u files, %.1f MB in %s\n", count, static_cast<double>(total) / 1e6,
              dir.c_str());
  return 0;
}

// The canvas and the finished rows are in memory together, about 268 MB each at the default size
// of 16384.
int writeLarge(const std::string& path, uint32_t size) {
  Canvas c(size, size, 1);
  Random r(5);
  drawPhoto(c, r, 6);
  const Written w = writeBmp(path, c, 8, false);
  return w.ok ? 0 : 1;
}

int writeRle8(const std::string& path, uint32_t size) {
  const Bytes file = dibbench::makeRlePicture(size, size, 8, 8);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  const bool ok = f && std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // The close comes first in the test, so an opened file is closed even after a short write.
  if ((f && std::fclose(f) != 0) || !ok) {
    std::fprintf(stderr, "dibbatch: writing %s failed\n", path.c_str());
    return 1;
  }
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: dibbatch DIR [--count N]\n       dibbatch --large PATH --size N\n"
               "       dibbatch --rle8 PATH --size N\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, large, rle8;
  uint32_t count = 200, size = 16384;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--count" || a == "--size" || a == "--large" || a == "--rle8") && i + 1 < argc) {
      const char* v = argv[++i];
      if (a == "--large" || a == "--rle8") {
        (a == "--large" ? large : rle8) = v;
        continue;
      }
      const unsigned long n = std::strtoul(v, nullptr, 10);
      // Text that is not a number parses as 0 and is refused here too.
      if (n == 0 || n > 65535) return usage();
      (a == "--count" ? count : size) = static_cast<uint32_t>(n);
    } else if (a[0] != '-' && dir.empty()) {
      dir = a;
    } else {
      return usage();
    }
  }
  // --large goes before --rle8, and both before DIR; whatever loses is ignored.
  if (!large.empty()) return writeLarge(large, size);
  if (!rle8.empty()) return writeRle8(rle8, size);
  if (dir.empty()) return usage();
  return writeBatch(dir, count);
}
