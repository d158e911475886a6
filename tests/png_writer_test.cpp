// The PNG writer: each image it writes, streamed (alone, or with a crew
// compressing its chunks) or held whole (rows in order or not), is read back
// by libpng, which checks every CRC and the deflate stream, and must hold the
// rows, palette and pixel size it was given, in the chunks IHDR, PLTE, pHYs,
// IDAT and IEND. Streamed, an image of one chunk is the very bytes that
// libpng writes with its defaults, and one of many chunks the same bytes
// whoever compressed them.
#include "dibread/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/png_read.h"
#include "dibread/png_chunked_deflate.h"
#include "dibread/png_whole_deflate.h"
#include "dibread/work_crew.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using dibtest::PngImage;
using dibtest::readFile;
using dibtest::readPng;
using dibread::PngFormat;
using dibread::PngSettings;
using dibread::Rgb;

// An image to write: its format and its rows (packed as PNG rows are).
struct Image {
  PngFormat format;
  std::vector<Bytes> rows;
};

// Rows of `format` whose byte x of row y is pixel(x, y), the bits past the
// last pixel cleared (a reader clears them too).
template <typename F>
Image makeImage(PngFormat format, F pixel) {
  Image image{format, {}};
  const size_t n = dibread::pngRowBytes(format);
  const uint64_t bits = uint64_t{format.width} * format.bitDepth * (format.indexed ? 1 : 3);
  const auto spare = static_cast<unsigned>(n * 8 - bits);
  for (uint32_t y = 0; y < format.height; ++y) {
    Bytes row(n);
    for (size_t x = 0; x < n; ++x) row[x] = static_cast<uint8_t>(pixel(x, y));
    row.back() = static_cast<uint8_t>(row.back() & (0xFFu << spare));
    image.rows.push_back(row);
  }
  return image;
}

PngFormat indexed(uint32_t w, uint32_t h, uint8_t depth, size_t entries) {
  PngFormat f;
  f.width = w;
  f.height = h;
  f.indexed = true;
  f.bitDepth = depth;
  for (size_t i = 0; i < entries; ++i)
    f.palette.push_back(
        Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
  return f;
}

PngFormat rgb(uint32_t w, uint32_t h) {
  PngFormat f;
  f.width = w;
  f.height = h;
  f.indexed = false;
  f.bitDepth = 8;
  return f;
}

PngFormat withPixelSize(PngFormat f, uint32_t x, uint32_t y) {
  f.pixelsPerMetreX = x;
  f.pixelsPerMetreY = y;
  return f;
}

// A small noise source, the same on every run.
uint32_t noise(size_t x, uint32_t y) {
  uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ (y + 1) * 40503u;
  v ^= v >> 13;
  return v * 0x5bd1e995u >> 24;
}

// Threads that lend the crew a hand while they live.
class Helpers {
 public:
  explicit Helpers(unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] { crew.helpUntil([this] { return stop_; }); });
  }
  ~Helpers() {
    crew.helpUntil([this] { return stop_ = true; });
    crew.wake();
    for (std::thread& t : threads_) t.join();
  }
  dibread::WorkCrew crew;

 private:
  bool stop_ = false;  // read and set under the crew's lock
  std::vector<std::thread> threads_;
};

// How the writer is driven.
enum class Way {
  Streamed,        // no memory to hold the picture: zlib in chunks, alone
  StreamedByCrew,  // the same with three threads compressing chunks
  Whole,           // memory for all: held whole, rows top first
  WholeBottomUp,   // held whole, rows given bottom first
};

const char* nameOf(Way way) {
  switch (way) {
    case Way::Streamed:
      return "Streamed";
    case Way::StreamedByCrew:
      return "StreamedByCrew";
    case Way::Whole:
      return "Whole";
    case Way::WholeBottomUp:
      return "WholeBottomUp";
  }
  return "?";
}

// Writes with dibread::PngWriter; "" or the writer's error.
std::string writeWithWriter(const fs::path& path, const Image& image, Way way = Way::Streamed,
                            int level = dibread::kPngDefaultLevel) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (!f) return "cannot create " + path.string();
  std::unique_ptr<Helpers> helpers;
  PngSettings settings;
  settings.level = level;
  if (way == Way::StreamedByCrew) {
    helpers = std::make_unique<Helpers>(3);
    settings.crew = &helpers->crew;
  }
  if (way == Way::Whole || way == Way::WholeBottomUp) settings.memoryBudget = UINT64_MAX;
  dibread::PngWriter writer;
  bool ok = writer.begin(f, image.format, settings);
  if (ok && (way == Way::Whole || way == Way::WholeBottomUp) && !writer.holdsWholePicture())
    return "not held whole";
  if (ok && (way == Way::Streamed || way == Way::StreamedByCrew) && writer.holdsWholePicture())
    return "held whole";
  if (way == Way::WholeBottomUp) {
    for (size_t y = image.rows.size(); y-- > 0;)
      ok = ok && writer.putRow(static_cast<uint32_t>(y), image.rows[y].data());
  } else {
    for (const Bytes& row : image.rows) ok = ok && writer.writeRow(row.data());
  }
  ok = ok && writer.finish();
  std::fclose(f);
  return ok ? "" : writer.error();
}

// Writes with libpng and its defaults, as png_writer.cpp does.
bool writeWithLibpng(const fs::path& path, const Image& image) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (!f) return false;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  std::vector<png_color> palette;
  for (const Rgb& c : image.format.palette) palette.push_back(png_color{c.r, c.g, c.b});
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    std::fclose(f);
    return false;
  }
  const PngFormat& fm = image.format;
  png_init_io(p, f);
  png_set_IHDR(p, info, fm.width, fm.height, fm.bitDepth,
               fm.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (fm.indexed) png_set_PLTE(p, info, palette.data(), static_cast<int>(palette.size()));
  if (fm.pixelsPerMetreX != 0 && fm.pixelsPerMetreY != 0)
    png_set_pHYs(p, info, fm.pixelsPerMetreX, fm.pixelsPerMetreY, PNG_RESOLUTION_METER);
  png_write_info(p, info);
  for (const Bytes& row : image.rows) png_write_row(p, row.data());
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return std::fclose(f) == 0;
}

// The chunk types in file order, each run of IDAT named once, and how many
// IDAT chunks there were.
std::vector<std::string> chunkTypes(const Bytes& png, size_t& idatChunks) {
  std::vector<std::string> types;
  idatChunks = 0;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                            uint32_t{png[at + 2]} << 8 | png[at + 3];
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    if (type == "IDAT") ++idatChunks;
    if (types.empty() || type != "IDAT" || types.back() != "IDAT") types.push_back(type);
    at += 12 + size_t{length};
  }
  return types;
}

struct WriterCase {
  const char* name;
  // Made when a test runs (made up front, the large ones would slow down
  // the start of every test of the program).
  std::function<Image()> make;
  std::vector<std::string> chunks;
  size_t minIdatChunks = 1;
  // Held whole, no larger than libpng's (see HeldWholeNoLargerThanLibpng).
  bool noLargerThanLibpng = true;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

// Streamed, whether the image data is cut into chunks.
bool severalChunks(const Image& image) {
  const uint64_t bytes = uint64_t{image.format.height} * (dibread::pngRowBytes(image.format) + 1);
  return bytes > dibread::ChunkedDeflate::kChunkBytes;
}

const std::vector<std::string> kPlain = {"IHDR", "IDAT", "IEND"};
const std::vector<std::string> kIndexed = {"IHDR", "PLTE", "IDAT", "IEND"};
const std::vector<std::string> kIndexedSized = {"IHDR", "PLTE", "pHYs", "IDAT", "IEND"};
const std::vector<std::string> kSized = {"IHDR", "pHYs", "IDAT", "IEND"};

// A photograph's smooth shades with a little grain.
uint32_t photo(size_t x, uint32_t y) {
  return (x / 3 + y / 2 + (x % 3) * 40) % 256 + noise(x, y) % 5;
}

const std::vector<WriterCase>& writerCases() {
  static const std::vector<WriterCase> cases = {
      WriterCase{
          "OnePixel",
          [] { return makeImage(indexed(1, 1, 1, 2), [](size_t, uint32_t) { return 0x80; }); },
          kIndexed},
      // 5 pixels of 1 bit: three bits of the byte are unused.
      WriterCase{"OneBitPaddedRow",
                 [] {
                   return makeImage(indexed(5, 3, 1, 2),
                                    [](size_t, uint32_t y) { return 0xA8 >> y; });
                 },
                 kIndexed},
      WriterCase{"TwoBit",
                 [] {
                   return makeImage(indexed(7, 4, 2, 4),
                                    [](size_t x, uint32_t y) { return noise(x, y); });
                 },
                 kIndexed},
      WriterCase{"FourBitShortPalette",
                 [] {
                   return makeImage(indexed(9, 9, 4, 3), [](size_t x, uint32_t y) {
                     return (noise(x, y) % 3) << 4 | noise(x + 1, y) % 3;
                   });
                 },
                 kIndexed},
      WriterCase{"EightBitWithPixelSize",
                 [] {
                   return makeImage(withPixelSize(indexed(40, 30, 8, 256), 2835, 3937),
                                    [](size_t x, uint32_t y) { return x * y; });
                 },
                 kIndexedSized},
      WriterCase{"RgbEveryFilter",
                 // Rows that each filter suits: flat, ramps across, copies
                 // of the row above, noise.
                 [] {
                   return makeImage(rgb(64, 40), [](size_t x, uint32_t y) -> uint32_t {
                     switch (y % 4) {
                       case 0:
                         return 90;
                       case 1:
                         return x * 3;
                       case 2:
                         return (x * 5 + y) & 0xF0;
                       default:
                         return noise(x, y);
                     }
                   });
                 },
                 kPlain},
      WriterCase{"RgbWithPixelSize",
                 [] {
                   return makeImage(withPixelSize(rgb(3, 2), 1, 4000000000u),
                                    [](size_t x, uint32_t y) { return x + 10 * y; });
                 },
                 kSized},
      // Far more than one IDAT chunk of compressed bytes.
      WriterCase{
          "RgbNoiseManyIdats",
          [] { return makeImage(rgb(300, 200), [](size_t x, uint32_t y) { return noise(x, y); }); },
          kPlain, 5},
      WriterCase{"RgbPhoto", [] { return makeImage(rgb(500, 200), photo); }, kPlain},
      // Image data of several deflate chunks: rows carried over for the
      // dictionary, the chunks joined, one Adler-32 over all.
      WriterCase{"IndexedLargeSmoothImage",
                 [] {
                   return makeImage(indexed(2000, 600, 8, 256),
                                    [](size_t x, uint32_t y) { return (x / 9) ^ (y / 7); });
                 },
                 kIndexed},
      WriterCase{"RgbPhotoSeveralChunks", [] { return makeImage(rgb(1000, 900), photo); }, kPlain},
      // Stripes that repeat every 35 rows: libdeflate's encoding of its
      // long matches comes out 0.7% larger than zlib's, the one known case.
      WriterCase{"OneBitThousandsOfRowsPerChunk",
                 [] {
                   return makeImage(indexed(64, 150000, 1, 2), [](size_t x, uint32_t y) {
                     return (x + y / 5) % 7 == 0 ? 0xF0 : 0x0F;
                   });
                 },
                 kIndexed, 1, false},
      // Rows longer than a chunk: a chunk of one row, its dictionary the
      // end of the row before.
      WriterCase{"RgbRowsLongerThanAChunk", [] { return makeImage(rgb(360000, 2), photo); },
                 kPlain},
  };
  return cases;
}

const Way kWays[] = {Way::Streamed, Way::StreamedByCrew, Way::Whole, Way::WholeBottomUp};

bool wholeAvailable() { return dibread::wholeDeflateBound(1) != 0; }

class PngWriterWays : public ::testing::TestWithParam<std::tuple<WriterCase, Way>> {};

TEST_P(PngWriterWays, LibpngReadsBackWhatWasWritten) {
  const fs::path dir = dibtest::freshDir();
  const auto& [c, way] = GetParam();
  if ((way == Way::Whole || way == Way::WholeBottomUp) && !wholeAvailable())
    GTEST_SKIP() << "this build holds no picture whole";
  const Image image = c.make();
  const fs::path path = dir / "ours.png";
  ASSERT_EQ(writeWithWriter(path, image, way), "");

  const PngImage r = readPng(path);
  ASSERT_EQ(r.error, "");
  const PngFormat& f = image.format;
  EXPECT_EQ(r.width, f.width);
  EXPECT_EQ(r.height, f.height);
  EXPECT_EQ(r.bitDepth, f.bitDepth);
  EXPECT_EQ(r.colorType, f.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB);
  EXPECT_TRUE(r.palette == f.palette)
      << "have " << r.palette.size() << " palette entries, want " << f.palette.size();
  EXPECT_EQ(r.hasPhys, f.pixelsPerMetreX != 0 && f.pixelsPerMetreY != 0);
  if (r.hasPhys) {
    EXPECT_EQ(r.ppmX, f.pixelsPerMetreX);
    EXPECT_EQ(r.ppmY, f.pixelsPerMetreY);
    EXPECT_EQ(r.unit, PNG_RESOLUTION_METER);
  }
  ASSERT_EQ(r.rows.size(), image.rows.size());
  for (size_t y = 0; y < r.rows.size(); ++y) ASSERT_EQ(r.rows[y], image.rows[y]) << "row " << y;

  size_t idat = 0;
  EXPECT_EQ(chunkTypes(readFile(path), idat), c.chunks);
  EXPECT_GE(idat, c.minIdatChunks);
}

INSTANTIATE_TEST_SUITE_P(Formats, PngWriterWays,
                         ::testing::Combine(::testing::ValuesIn(writerCases()),
                                            ::testing::ValuesIn(kWays)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + "_" +
                                  nameOf(std::get<1>(p.param));
                         });

class PngWriterBytes : public ::testing::TestWithParam<WriterCase> {};

// Streamed in one chunk, the bytes are libpng's; in several, they differ
// from libpng's only in the cuts between chunks, and are the same whether
// the crew compressed them or not.
TEST_P(PngWriterBytes, StreamedOneChunkIsLibpngsBytesAndSeveralTheSameWithACrew) {
  const fs::path dir = dibtest::freshDir();
  const WriterCase& c = GetParam();
  const Image image = c.make();
  const fs::path ours = dir / "ours.png";
  const fs::path theirs = dir / "libpng.png";
  ASSERT_EQ(writeWithWriter(ours, image), "");
  ASSERT_TRUE(writeWithLibpng(theirs, image));
  const Bytes a = readFile(ours), b = readFile(theirs);
  if (!severalChunks(image)) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    EXPECT_TRUE(a == b) << "have " << a.size() << " bytes, libpng " << b.size()
                        << "; first difference at byte " << at;
  } else {
    // A cut costs a few bytes: an empty block to end on a byte boundary,
    // and the blocks of deflate are cut there too.
    const uint64_t cuts = image.format.height * (dibread::pngRowBytes(image.format) + 1) /
                          dibread::ChunkedDeflate::kChunkBytes;
    EXPECT_LE(a.size(), b.size() + 64 * cuts);
  }
  const fs::path byCrew = dir / "crew.png";
  ASSERT_EQ(writeWithWriter(byCrew, image, Way::StreamedByCrew), "");
  EXPECT_TRUE(readFile(byCrew) == a) << "the crew changed the bytes";
}

// Held whole, the picture is no larger than libpng makes it at the same
// level and filters (pictures of up to 64 KiB are made both ways; larger
// ones by libdeflate, and filtered ones Huffman-coded too).
TEST_P(PngWriterBytes, HeldWholeNoLargerThanLibpng) {
  const fs::path dir = dibtest::freshDir();
  const WriterCase& c = GetParam();
  if (!wholeAvailable()) GTEST_SKIP() << "this build holds no picture whole";
  if (!c.noLargerThanLibpng) GTEST_SKIP() << "a known exception";
  const Image image = c.make();
  const fs::path ours = dir / "whole.png";
  const fs::path theirs = dir / "libpng.png";
  ASSERT_EQ(writeWithWriter(ours, image, Way::Whole), "");
  ASSERT_TRUE(writeWithLibpng(theirs, image));
  EXPECT_LE(fs::file_size(ours), fs::file_size(theirs));
}

INSTANTIATE_TEST_SUITE_P(Formats, PngWriterBytes, ::testing::ValuesIn(writerCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// Every level from stored to smallest gives the same pixels; a level
// outside them is refused.
TEST(PngWriterLevels, EveryLevelReadsBackAndTenIsRefused) {
  const fs::path dir = dibtest::freshDir();
  const Image image = makeImage(rgb(120, 80), photo);
  for (const Way way : kWays) {
    if ((way == Way::Whole || way == Way::WholeBottomUp) && !wholeAvailable()) continue;
    uint64_t stored = 0, smallest = 0;
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE(std::string(nameOf(way)) + " level " + std::to_string(level));
      const fs::path path = dir / "level.png";
      ASSERT_EQ(writeWithWriter(path, image, way, level), "");
      const PngImage r = readPng(path);
      ASSERT_EQ(r.error, "");
      EXPECT_TRUE(r.rows == image.rows);
      if (level == 0) stored = fs::file_size(path);
      if (level == 9) smallest = fs::file_size(path);
    }
    EXPECT_GT(stored, 28800u) << "level 0 stores every byte";
    EXPECT_LT(smallest, stored / 2);
  }
  const fs::path path = dir / "refused.png";
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_TRUE(f);
  dibread::PngWriter writer;
  PngSettings settings;
  settings.level = 10;
  EXPECT_FALSE(writer.begin(f, image.format, settings));
  EXPECT_EQ(writer.error(), "no compression level 10");
  std::fclose(f);
}

// ---------------------------------------------------------------------------
// Refusals: every call after a failure answers false and keeps the reason.
// ---------------------------------------------------------------------------
struct RefusedFormat {
  const char* name;
  PngFormat format;
};

void PrintTo(const RefusedFormat& c, std::ostream* os) { *os << c.name; }

class PngWriterRefuses : public ::testing::TestWithParam<RefusedFormat> {};

TEST_P(PngWriterRefuses, TheFormat) {
  const fs::path dir = dibtest::freshDir();
  const fs::path path = dir / "refused.png";
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_TRUE(f);
  dibread::PngWriter writer;
  EXPECT_FALSE(writer.begin(f, GetParam().format));
  EXPECT_EQ(writer.error(), "cannot write that format");
  const uint8_t row[8] = {};
  EXPECT_FALSE(writer.writeRow(row));
  EXPECT_FALSE(writer.finish());
  std::fclose(f);
  EXPECT_EQ(fs::file_size(path), 0u) << "nothing is written for a refused format";
}

PngFormat noPalette() { return indexed(2, 2, 8, 0); }
PngFormat paletteTooLong() { return indexed(2, 2, 1, 3); }
PngFormat zeroWidth() { return indexed(0, 2, 8, 2); }
PngFormat rgbAtFour() {
  PngFormat f = rgb(2, 2);
  f.bitDepth = 4;
  return f;
}
PngFormat threeBits() { return indexed(2, 2, 3, 8); }

INSTANTIATE_TEST_SUITE_P(Formats, PngWriterRefuses,
                         ::testing::Values(RefusedFormat{"NoPalette", noPalette()},
                                           RefusedFormat{"PaletteLongerThanTheDepthAllows",
                                                         paletteTooLong()},
                                           RefusedFormat{"ZeroWidth", zeroWidth()},
                                           RefusedFormat{"RgbAtFourBits", rgbAtFour()},
                                           RefusedFormat{"ThreeBitsPerPixel", threeBits()}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PngWriterRows, MoreRowsThanTheImageHas) {
  const fs::path dir = dibtest::freshDir();
  const fs::path path = dir / "rows.png";
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_TRUE(f);
  dibread::PngWriter writer;
  const uint8_t row[3] = {1, 2, 3};
  ASSERT_TRUE(writer.begin(f, rgb(1, 2)));
  EXPECT_TRUE(writer.writeRow(row));
  EXPECT_TRUE(writer.writeRow(row));
  EXPECT_FALSE(writer.writeRow(row));
  EXPECT_EQ(writer.error(), "more rows than the image has");
  EXPECT_FALSE(writer.finish());
  std::fclose(f);
}

TEST(PngWriterRows, FinishWithRowsMissing) {
  const fs::path dir = dibtest::freshDir();
  const fs::path path = dir / "rows.png";
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_TRUE(f);
  dibread::PngWriter writer;
  const uint8_t row[3] = {1, 2, 3};
  ASSERT_TRUE(writer.begin(f, rgb(1, 3)));
  EXPECT_TRUE(writer.writeRow(row));
  EXPECT_FALSE(writer.finish());
  EXPECT_EQ(writer.error(), "2 rows not written");
  std::fclose(f);
}

// Held whole, rows never given are zero (black, or index 0); a streamed
// picture takes its rows only in order, and neither takes a row outside it.
TEST(PngWriterRows, RowsPutOutOfOrderOrNotAtAll) {
  const fs::path dir = dibtest::freshDir();
  const Image image = makeImage(indexed(10, 6, 8, 16), [](size_t x, uint32_t y) { return x + y; });
  if (wholeAvailable()) {
    const fs::path path = dir / "some.png";
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    ASSERT_TRUE(f);
    dibread::PngWriter writer;
    PngSettings settings;
    settings.memoryBudget = UINT64_MAX;
    ASSERT_TRUE(writer.begin(f, image.format, settings));
    ASSERT_TRUE(writer.holdsWholePicture());
    EXPECT_TRUE(writer.putRow(4, image.rows[4].data()));
    EXPECT_TRUE(writer.putRow(1, image.rows[1].data()));
    EXPECT_TRUE(writer.finish());
    std::fclose(f);
    const PngImage r = readPng(path);
    ASSERT_EQ(r.error, "");
    for (uint32_t y = 0; y < 6; ++y)
      EXPECT_EQ(r.rows[y], y == 1 || y == 4 ? image.rows[y] : Bytes(10, 0)) << "row " << y;

    std::FILE* g = std::fopen(path.string().c_str(), "wb");
    dibread::PngWriter outside;
    ASSERT_TRUE(outside.begin(g, image.format, settings));
    EXPECT_FALSE(outside.putRow(6, image.rows[0].data()));
    EXPECT_EQ(outside.error(), "row 6 outside the image");
    std::fclose(g);
  }
  const fs::path path = dir / "streamed.png";
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_TRUE(f);
  dibread::PngWriter writer;
  ASSERT_TRUE(writer.begin(f, image.format));
  EXPECT_FALSE(writer.holdsWholePicture());
  EXPECT_FALSE(writer.putRow(0, image.rows[0].data()));
  EXPECT_EQ(writer.error(), "rows out of order for a streamed picture");
  std::fclose(f);
}

// A device that takes no bytes: the failure is reported, not success.
TEST(PngWriterRows, WriteErrorIsReported) {
  const Image image = makeImage(rgb(200, 200), [](size_t x, uint32_t y) { return noise(x, y); });
  for (const uint64_t budget : {uint64_t{0}, UINT64_MAX}) {
    SCOPED_TRACE(budget ? "held whole" : "streamed");
    std::FILE* f = std::fopen("/dev/full", "wb");
    if (!f) GTEST_SKIP() << "no /dev/full";
    dibread::PngWriter writer;
    PngSettings settings;
    settings.memoryBudget = budget;
    bool ok = writer.begin(f, image.format, settings);
    for (const Bytes& row : image.rows) ok = ok && writer.writeRow(row.data());
    ok = ok && writer.finish();
    std::fclose(f);
    EXPECT_FALSE(ok);
    EXPECT_EQ(writer.error(), std::string("write error: ") + std::strerror(ENOSPC));
  }
}

}  // namespace
