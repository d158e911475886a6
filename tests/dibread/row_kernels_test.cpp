// The row conversions on every path this processor runs (plain C++, SSE2,
// AVX2, AVX-512), each against the same rows worked out here one pixel at a time:
// every depth, widths around the vector sizes and a large one, rows that end
// anywhere in a byte, nothing written past the row. And the image buffers.
#include "dibread/row_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dibread/image_buffer.h"
#include "dibread/pixels.h"

namespace {

using dibread::RowConverter;
using dibread::kernels::Path;

constexpr Path kPaths[] = {Path::Scalar, Path::Sse2, Path::Avx2, Path::Avx512};
constexpr uint8_t kCanary = 0xA5;
constexpr size_t kSlack = 64;  // bytes after the row that must stay as they were

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<dibread_rgb> randomPalette(uint32_t entries, uint32_t seed) {
  const std::vector<uint8_t> b = randomBytes(size_t{3} * entries, seed);
  std::vector<dibread_rgb> p(entries);
  for (uint32_t i = 0; i < entries; ++i) p[i] = {b[3 * i], b[3 * i + 1], b[3 * i + 2]};
  return p;
}

// The R,G,B row of `line`, one pixel at a time.
std::vector<uint8_t> expectedRgb(const std::vector<uint8_t>& line, uint32_t width, uint32_t depth,
                                 const std::vector<dibread_rgb>& palette) {
  std::vector<uint8_t> row;
  for (uint32_t i = 0; i < width; ++i) {
    if (depth == 24) {
      row.insert(row.end(), {line[3 * i + 2], line[3 * i + 1], line[3 * i]});
      continue;
    }
    const uint64_t bit = uint64_t{i} * depth;
    const uint32_t index = (line[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
    const dibread_rgb c = index < palette.size() ? palette[index] : dibread_rgb{0, 0, 0};
    row.insert(row.end(), {c.r, c.g, c.b});
  }
  return row;
}

struct Case {
  const char* name;
  uint32_t depth;
  uint32_t paletteEntries;  // fewer than 2^depth: indices beyond are black
};

constexpr Case kCases[] = {
    {"1 bit", 1, 2},    {"2 bits", 2, 4},
    {"4 bits", 4, 16},  {"4 bits, 9 entries", 4, 9},
    {"8 bits", 8, 256}, {"8 bits, 100 entries", 8, 100},
    {"24 bits", 24, 0},
};

std::vector<uint32_t> widths() {
  std::vector<uint32_t> w;
  for (uint32_t i = 0; i <= 140; ++i) w.push_back(i);
  for (uint32_t i : {255u, 256u, 257u, 1000u, 4093u, 4096u, 4099u}) w.push_back(i);
  return w;
}

TEST(DibreadRowKernels, EveryPathGivesThePixelsOfEveryDepth) {
  EXPECT_TRUE(dibread::kernels::runs(Path::Scalar));
  EXPECT_TRUE(dibread::kernels::runs(dibread::kernels::bestPath()));
  for (const Path path : kPaths) {
    if (!dibread::kernels::runs(path)) {
      std::printf("%s: not run by this processor\n", dibread::kernels::pathName(path));
      continue;
    }
    for (const Case& c : kCases) {
      for (const uint32_t width : widths()) {
        SCOPED_TRACE(std::string(dibread::kernels::pathName(path)) + ", " + c.name + ", width " +
                     std::to_string(width));
        const std::vector<dibread_rgb> palette = randomPalette(c.paletteEntries, width + c.depth);
        const size_t lineBytes = (uint64_t{width} * c.depth + 7) / 8;
        const std::vector<uint8_t> line = randomBytes(lineBytes, width * 7 + c.depth);
        const std::vector<uint8_t> want = expectedRgb(line, width, c.depth, palette);
        const RowConverter converter(DIBREAD_FORMAT_RGB8, width, c.depth, palette, path);
        ASSERT_EQ(converter.rowBytes(), want.size());
        std::vector<uint8_t> row(want.size() + kSlack, kCanary);
        // The line alone in its buffer, so that a read past it is caught by
        // the sanitizer.
        std::vector<uint8_t> exact(line);
        converter.convert(exact.empty() ? row.data() : exact.data(), row.data());
        ASSERT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + want.size()), want);
        for (size_t k = want.size(); k < row.size(); ++k)
          ASSERT_EQ(row[k], kCanary) << "written past the row at " << k;
      }
    }
  }
}

TEST(DibreadImageBuffer, SmallAndLargeBuffersAlignedAndWritable) {
  for (const size_t size :
       {size_t{0}, size_t{1}, size_t{4095}, size_t{4} << 20, (size_t{48} << 20) + 12345}) {
    SCOPED_TRACE(size);
    auto* p = static_cast<uint8_t*>(dibread::allocateImage(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    const size_t n = size == 0 ? 1 : size;
    std::memset(p, 0x5A, n);
    EXPECT_EQ(p[0], 0x5A);
    EXPECT_EQ(p[n - 1], 0x5A);
    dibread::freeImage(p);
  }
  dibread::freeImage(nullptr);
}

}  // namespace
