// The 16- and 32-bit conversions over whole lines, on every path this
// processor runs (scalar, SSE2, AVX2): every width around the blocks of
// four, eight and sixteen pixels, each pixel as the one-pixel rule gives it,
// and nothing written after the last pixel. This file is built twice: into
// the main test program, with the vector paths where the compiler has them,
// and on its own with DIB_NO_SIMD, so that the scalar paths are compiled and
// checked on every machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lines/convert16.h"
#include "lines/convert32.h"
#include "lines/simd.h"
#include "record/filter_proc.h"

#if defined(DIB_EXPECT_SCALAR)
static_assert(DIB_SSE2 == 0, "DIB_NO_SIMD leaves the vector paths out");
#endif

namespace {

constexpr uint8_t kGuard = 0xEE;  // in every byte after the last pixel
constexpr uint32_t kWidths[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,  11, 12, 15, 16,
                                17, 23, 24, 25, 31, 32, 33, 47, 48, 49, 64, 67, 100};

constexpr dibfilter::VectorPath kPaths[] = {dibfilter::VectorPath::Scalar, dibfilter::VectorPath::Sse2,
                                      dibfilter::VectorPath::Avx2};

// The paths this processor runs, each with its name.
std::vector<std::pair<dibfilter::VectorPath, std::string>> pathsRun() {
  std::vector<std::pair<dibfilter::VectorPath, std::string>> out;
  for (const dibfilter::VectorPath p : kPaths) {
    if (!dibfilter::runsVectorPath(p)) continue;
    out.emplace_back(p, p == dibfilter::VectorPath::Scalar ? "scalar"
                        : p == dibfilter::VectorPath::Sse2 ? "SSE2"
                                                     : "AVX2");
  }
  return out;
}

// Pixel bytes that differ from pixel to pixel and from byte to byte.
std::vector<uint8_t> rawBytes(uint32_t bytes) {
  std::vector<uint8_t> raw(bytes);
  uint32_t x = 0x9E3779B9;
  for (uint8_t& b : raw) {
    x = x * 1664525 + 1013904223;
    b = static_cast<uint8_t>(x >> 24);
  }
  return raw;
}

std::string bgrAt(const std::vector<uint8_t>& line, uint32_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x", line[3 * i], line[3 * i + 1], line[3 * i + 2]);
  return text;
}

std::string bgrOf(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
  return text;
}

// The bytes after the last pixel: all still the guard.
void expectUntouchedAfter(const std::vector<uint8_t>& line, uint32_t pixels,
                          const std::string& what) {
  for (size_t i = 3 * size_t{pixels}; i < line.size(); ++i)
    ASSERT_EQ(line[i], kGuard) << what << ": byte " << i << " after the last pixel written";
}

struct Layout16 {
  const char* name;
  uint32_t red, green, blue;
  uint16_t redShift, greenShift;
};

const Layout16 kLayouts[] = {
    {"555", 0x7C00, 0x03E0, 0x001F, 10, 5},
    {"565", 0xF800, 0x07E0, 0x001F, 11, 5},
    {"444", 0x0F00, 0x00F0, 0x000F, 8, 4},
    {"odd masks", 0x0E07, 0x31C0, 0xC038, 0, 6},
    {"shifts of 16", 0xFFFF0000, 0x00FF0000, 0x001F, 16, 16},
};

TEST(Conversion, SixteenBitLinesFollowTheOnePixelRule) {
  for (const Layout16& l : kLayouts) {
    FilterData d{};
    d.dwRedMask = l.red;
    d.dwGreenMask = l.green;
    d.dwBlueMask = l.blue;
    d.wRedShift = l.redShift;
    d.wGreenShift = l.greenShift;
    const dibfilter::SixteenBitLayout layout(d);
    for (const auto& [path, pathName] : pathsRun()) {
      for (uint32_t width : kWidths) {
        const std::string what =
            pathName + ", " + std::string(l.name) + ", width " + std::to_string(width);
        const std::vector<uint8_t> raw = rawBytes(2 * width + 2);
        std::vector<uint8_t> line(3 * width + 8, kGuard);
        dibfilter::convert16BitPixelsOn(path, line.data(), raw.data(), width, layout);
        for (uint32_t i = 0; i < width; ++i) {
          const uint32_t pixel = raw[2 * i] | (uint32_t{raw[2 * i + 1]} << 8);
          ASSERT_EQ(bgrAt(line, i), bgrOf(layout.bgr(pixel))) << what << ", pixel " << i;
        }
        expectUntouchedAfter(line, width, what);
      }
    }
  }
}

TEST(Conversion, ThirtyTwoBitLinesDropTheFourthByte) {
  for (const auto& [path, pathName] : pathsRun()) {
    for (uint32_t width : kWidths) {
      const std::string what = pathName + ", width " + std::to_string(width);
      const std::vector<uint8_t> raw = rawBytes(4 * width + 4);
      std::vector<uint8_t> line(3 * width + 8, kGuard);
      dibfilter::convert32BitPixelsOn(path, line.data(), raw.data(), width);
      for (uint32_t i = 0; i < width; ++i) {
        const uint32_t bgr =
            raw[4 * i] | (uint32_t{raw[4 * i + 1]} << 8) | (uint32_t{raw[4 * i + 2]} << 16);
        ASSERT_EQ(bgrAt(line, i), bgrOf(bgr)) << what << ", pixel " << i;
      }
      expectUntouchedAfter(line, width, what);
    }
  }
}

// The default path is the widest this processor runs.
TEST(Conversion, TheWidestPathRuns) {
  EXPECT_TRUE(dibfilter::runsVectorPath(dibfilter::bestVectorPath()));
  EXPECT_TRUE(dibfilter::runsVectorPath(dibfilter::VectorPath::Scalar));
#if defined(DIB_EXPECT_SCALAR)
  EXPECT_EQ(dibfilter::bestVectorPath(), dibfilter::VectorPath::Scalar);
#endif
}

// A 5-6-5 pixel of each channel alone at full strength, in a line long
// enough for the vector path, gives that channel at 0xFF and the others at 0.
TEST(Conversion, SixteenBitChannelsInALongLine) {
  FilterData d{};
  d.dwRedMask = 0xF800;
  d.dwGreenMask = 0x07E0;
  d.dwBlueMask = 0x001F;
  d.wRedShift = 11;
  d.wGreenShift = 5;
  const uint16_t pixels[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000,
                             0xF800, 0x07E0, 0x001F, 0xFFFF};
  const char* want[] = {"0000ff", "00ff00", "ff0000", "ffffff", "000000",
                        "0000ff", "00ff00", "ff0000", "ffffff"};
  std::vector<uint8_t> raw;
  for (uint16_t p : pixels) {
    raw.push_back(static_cast<uint8_t>(p));
    raw.push_back(static_cast<uint8_t>(p >> 8));
  }
  std::vector<uint8_t> line(3 * std::size(pixels), kGuard);
  dibfilter::convert16BitPixels(line.data(), raw.data(), std::size(pixels), dibfilter::SixteenBitLayout(d));
  for (size_t i = 0; i < std::size(pixels); ++i)
    EXPECT_EQ(bgrAt(line, i), want[i]) << "pixel " << i;
}

}  // namespace
