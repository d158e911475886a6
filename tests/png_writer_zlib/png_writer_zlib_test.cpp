// The zlib PNG encoder (the Windows build's), built here beside libpng: each
// image it writes is read back by libpng, which checks every CRC and the
// deflate stream, and must hold the rows, palette and pixel size it was
// given, in the chunks IHDR, PLTE, pHYs, IDAT and IEND; and it is the very
// bytes that libpng writes with its defaults (what dibhost writes on Linux).
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/png_read.h"
#include "tools/dibhost/png_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using dibtest::freshDir;
using dibtest::PngImage;
using dibtest::readFile;
using dibtest::readPng;
using hostkit::PngFormat;
using hostkit::Rgb;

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
  const size_t n = hostkit::pngRowBytes(format);
  // Computed in 64 bits so that a large width times the depth cannot wrap. For 5 pixels of 1 bit
  // the row is 1 byte, bits is 5 and spare is 3.
  const uint64_t bits = uint64_t{format.width} * format.bitDepth * (format.indexed ? 1 : 3);
  const auto spare = static_cast<unsigned>(n * 8 - bits);
  for (uint32_t y = 0; y < format.height; ++y) {
    Bytes row(n);
    for (size_t x = 0; x < n; ++x) row[x] = static_cast<uint8_t>(pixel(x, y));
    // Keeps the high bits, where a PNG row puts its leftmost pixels. With spare 3 the mask is
    // 0xF8, so 0x54 becomes 0x50. The row must have at least one byte, which is why the zero-width
    // format is tested without an image.
    row.back() = static_cast<uint8_t>(row.back() & (0xFFu << spare));
    image.rows.push_back(row);
  }
  return image;
}

// Entry i is (i, 255 - i, i * 7 cut to 8 bits), so entry 40 is (40, 215, 24). Red and green differ
// in each entry and no two entries below 256 are alike, so swapped channels or entries show up.
// Depth and entry count are not checked against each other: the refused formats are built here
// too.
PngFormat indexed(uint32_t w, uint32_t h, uint8_t depth, size_t entries) {
  PngFormat f;
  f.width = w;
  f.height = h;
  f.indexed = true;
  f.bitDepth = depth;
  for (size_t i = 0; i < entries; ++i)
    f.palette.push_back(Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                            static_cast<uint8_t>(i * 7)});
  return f;
}

// The palette stays empty, and the read-back test then expects to find none in the file.
PngFormat rgb(uint32_t w, uint32_t h) {
  PngFormat f;
  f.width = w;
  f.height = h;
  f.indexed = false;
  f.bitDepth = 8;
  return f;
}

// Works on its own copy and returns it, so the call can be wrapped around another builder. A pHYs
// chunk is expected only when both values are nonzero.
PngFormat withPixelSize(PngFormat f, uint32_t x, uint32_t y) {
  f.pixelsPerMetreX = x;
  f.pixelsPerMetreY = y;
  return f;
}

// A small noise source, the same on every run.
uint32_t noise(size_t x, uint32_t y) {
  // The products wrap modulo 2^32, which is defined for unsigned values. y + 1 keeps the row term
  // from vanishing in row 0.
  uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ (y + 1) * 40503u;
  v ^= v >> 13;
  // The product is taken before the shift, so the result is its top byte, 0 to 255. noise(0, 0)
  // goes from 40503 to 40499 in the xor and gives 216.
  return v * 0x5bd1e995u >> 24;
}

// Writes with hostkit::PngWriter; "" or the writer's error.
std::string writeWithWriter(const fs::path& path, const Image& image) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (!f) return "cannot create " + path.string();
  hostkit::PngWriter writer;
  bool ok = writer.begin(f, image.format);
  // After a failed call the remaining rows and finish are passed over, so error() still holds the
  // first reason.
  for (const Bytes& row : image.rows) ok = ok && writer.writeRow(row.data());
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
  // Filled before setjmp and left alone after it: a longjmp must not cross the construction of an
  // object with a destructor, and the vector has to be intact on both ways out.
  std::vector<png_color> palette;
  for (const Rgb& c : image.format.palette) palette.push_back(png_color{c.r, c.g, c.b});
  // With no error handlers given, libpng reports an error by jumping back here, and setjmp then
  // returns nonzero. Both the write struct and the file are released on that path.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    std::fclose(f);
    return false;
  }
  const PngFormat& fm = image.format;
  // No compression level, strategy or filter is set from here on. The byte comparison rests on
  // that, because a setting made here would change the stream the writer has to match.
  png_init_io(p, f);
  png_set_IHDR(p, info, fm.width, fm.height, fm.bitDepth,
               fm.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette and pixel size have to be set before png_write_info, which puts out the chunks that go
  // ahead of the image data.
  if (fm.indexed) png_set_PLTE(p, info, palette.data(), static_cast<int>(palette.size()));
  if (fm.pixelsPerMetreX != 0 && fm.pixelsPerMetreY != 0)
    png_set_pHYs(p, info, fm.pixelsPerMetreX, fm.pixelsPerMetreY, PNG_RESOLUTION_METER);
  png_write_info(p, info);
  for (const Bytes& row : image.rows) png_write_row(p, row.data());
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  // Bytes may still sit in the stream's buffer, so a close that fails means the file is incomplete
  // and counts as a failed write.
  return std::fclose(f) == 0;
}

// The file read back by libpng, rows as stored (packed).
// The chunk types in file order, each run of IDAT named once, and how many
// IDAT chunks there were.
std::vector<std::string> chunkTypes(const Bytes& png, size_t& idatChunks) {
  std::vector<std::string> types;
  idatChunks = 0;
  // Starts behind the 8-byte signature. 12 is what a chunk takes besides its data: length, type
  // and CRC, 4 bytes each. The bound keeps the reads below inside the file when it ends early.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                            uint32_t{png[at + 2]} << 8 | png[at + 3];
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    if (type == "IDAT") ++idatChunks;
    // A second run of IDAT behind some other chunk is named again, so a split run fails the
    // comparison. Other types are listed as often as they occur.
    if (types.empty() || type != "IDAT" || types.back() != "IDAT") types.push_back(type);
    // IHDR at 8 has 13 bytes of data, so the next chunk is at 8 + 12 + 13 = 33. A length that
    // reaches past the end of the file ends the loop.
    at += 12 + size_t{length};
  }
  return types;
}

struct WriterCase {
  const char* name;
  Image image;
  std::vector<std::string> chunks;
  // A lower bound, so that a case need not know how the compressed bytes are cut into chunks; the
  // exact cut is covered by the comparison with libpng's file.
  size_t minIdatChunks = 1;
};

// GoogleTest finds this by argument lookup and prints the name; otherwise it would dump the bytes
// of the struct in its messages.
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class ZlibPngWriter : public ::testing::TestWithParam<WriterCase> {};

TEST_P(ZlibPngWriter, LibpngReadsBackWhatWasWritten) {
  const WriterCase& c = GetParam();
  const fs::path path = freshDir() / "ours.png";
  ASSERT_EQ(writeWithWriter(path, c.image), "");

  const PngImage r = readPng(path);
  // Stops here if libpng refused the file, since the fields compared below would then mean
  // nothing.
  ASSERT_EQ(r.error, "");
  const PngFormat& f = c.image.format;
  EXPECT_EQ(r.width, f.width);
  EXPECT_EQ(r.height, f.height);
  EXPECT_EQ(r.bitDepth, f.bitDepth);
  EXPECT_EQ(r.colorType, f.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB);
  // An RGB image has an empty palette on both sides. The message gives the sizes in place of a
  // dump of up to 256 entries.
  EXPECT_TRUE(r.palette == f.palette) << "have " << r.palette.size() << " palette entries, want "
                                      << f.palette.size();
  EXPECT_EQ(r.hasPhys, f.pixelsPerMetreX != 0 && f.pixelsPerMetreY != 0);
  if (r.hasPhys) {
    EXPECT_EQ(r.ppmX, f.pixelsPerMetreX);
    EXPECT_EQ(r.ppmY, f.pixelsPerMetreY);
    EXPECT_EQ(r.unit, PNG_RESOLUTION_METER);
  }
  // Has to stop on a mismatch: the loop below indexes both lists with one counter.
  ASSERT_EQ(r.rows.size(), c.image.rows.size());
  for (size_t y = 0; y < r.rows.size(); ++y) ASSERT_EQ(r.rows[y], c.image.rows[y]) << "row " << y;

  size_t idat = 0;
  EXPECT_EQ(chunkTypes(readFile(path), idat), c.chunks);
  EXPECT_GE(idat, c.minIdatChunks);
}

TEST_P(ZlibPngWriter, SameBytesAsLibpngWithItsDefaults) {
  const WriterCase& c = GetParam();
  const fs::path dir = freshDir();
  const fs::path ours = dir / "ours.png";
  const fs::path theirs = dir / "libpng.png";
  ASSERT_EQ(writeWithWriter(ours, c.image), "");
  ASSERT_TRUE(writeWithLibpng(theirs, c.image));
  const Bytes a = readFile(ours), b = readFile(theirs);
  // Ends at the first differing byte, or at the length of the shorter file if that one is the
  // start of the other.
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  EXPECT_TRUE(a == b) << "have " << a.size() << " bytes, libpng " << b.size()
                      << "; first difference at byte " << at;
}

// Chunk orders in the form chunkTypes returns, where one IDAT stands for a whole run.
const std::vector<std::string> kPlain = {"IHDR", "IDAT", "IEND"};
const std::vector<std::string> kIndexed = {"IHDR", "PLTE", "IDAT", "IEND"};
const std::vector<std::string> kIndexedSized = {"IHDR", "PLTE", "pHYs", "IDAT", "IEND"};
const std::vector<std::string> kSized = {"IHDR", "pHYs", "IDAT", "IEND"};

INSTANTIATE_TEST_SUITE_P(
    Formats, ZlibPngWriter,
    ::testing::Values(
        WriterCase{"OnePixel", makeImage(indexed(1, 1, 1, 2), [](size_t, uint32_t) { return 0x80; }),
                   kIndexed},
        // 5 pixels of 1 bit: three bits of the byte are unused.
        WriterCase{"OneBitPaddedRow",
                   makeImage(indexed(5, 3, 1, 2), [](size_t, uint32_t y) { return 0xA8 >> y; }),
                   kIndexed},
        WriterCase{"TwoBit", makeImage(indexed(7, 4, 2, 4), [](size_t x, uint32_t y) {
                     // With four palette entries each 2-bit value is a valid index, so the noise
                     // needs no limiting. Seven pixels take 14 bits, and makeImage clears the last
                     // 2 of the 16.
                     return noise(x, y);
                   }), kIndexed},
        WriterCase{"FourBitShortPalette",
                   makeImage(indexed(9, 9, 4, 3), [](size_t x, uint32_t y) {
                     // Each nibble is taken modulo 3 to stay inside the palette of three entries,
                     // though 4 bits could name sixteen.
                     return (noise(x, y) % 3) << 4 | noise(x + 1, y) % 3;
                   }), kIndexed},
        WriterCase{"EightBitWithPixelSize",
                   makeImage(withPixelSize(indexed(40, 30, 8, 256), 2835, 3937),
                             [](size_t x, uint32_t y) { return x * y; }),
                   kIndexedSized},
        WriterCase{"RgbEveryFilter",
                   // Rows that each filter suits: flat, ramps across, copies
                   // of the row above, noise.
                   makeImage(rgb(64, 40), [](size_t x, uint32_t y) -> uint32_t {
                     // The lambda names its return type because the branches yield int, size_t and
                     // uint32_t, from which none could be deduced.
                     switch (y % 4) {
                       case 0: return 90;
                       // Bytes one pixel apart differ by 9 modulo 256, so the difference from the
                       // pixel to the left is the same along the row.
                       case 1: return x * 3;
                       case 2: return (x * 5 + y) & 0xF0;
                       default: return noise(x, y);
                     }
                   }), kPlain},
        WriterCase{"RgbWithPixelSize",
                   makeImage(withPixelSize(rgb(3, 2), 1, 4000000000u),
                             [](size_t x, uint32_t y) { return x + 10 * y; }),
                   kSized},
        // Far more than one IDAT chunk of compressed bytes.
        WriterCase{"RgbNoiseManyChunks",
                   makeImage(rgb(300, 200), [](size_t x, uint32_t y) { return noise(x, y); }),
                   kPlain, 5},
        WriterCase{"IndexedLargeSmoothImage",
                   makeImage(indexed(2000, 600, 8, 256),
                             [](size_t x, uint32_t y) { return (x / 9) ^ (y / 7); }),
                   kIndexed}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Refusals: every call after a failure answers false and keeps the reason.
// ---------------------------------------------------------------------------
struct RefusedFormat {
  const char* name;
  PngFormat format;
};

void PrintTo(const RefusedFormat& c, std::ostream* os) { *os << c.name; }

class ZlibPngWriterRefuses : public ::testing::TestWithParam<RefusedFormat> {};

TEST_P(ZlibPngWriterRefuses, TheFormat) {
  const fs::path path = freshDir() / "refused.png";
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_TRUE(f);
  hostkit::PngWriter writer;
  EXPECT_FALSE(writer.begin(f, GetParam().format));
  EXPECT_EQ(writer.error(), "cannot write that format");
  // Long enough for a row of any format refused here; the widest, two RGB pixels at 4 bits, takes
  // 3 bytes.
  const uint8_t row[8] = {};
  EXPECT_FALSE(writer.writeRow(row));
  EXPECT_FALSE(writer.finish());
  std::fclose(f);
  // Measured after the close, so bytes that were still buffered would be counted as well.
  EXPECT_EQ(fs::file_size(path), 0u) << "nothing is written for a refused format";
}

PngFormat noPalette() { return indexed(2, 2, 8, 0); }
// One bit can name two entries, and this palette has three.
PngFormat paletteTooLong() { return indexed(2, 2, 1, 3); }
PngFormat zeroWidth() { return indexed(0, 2, 8, 2); }
// PNG knows RGB with 8 or 16 bits a channel, not 4.
PngFormat rgbAtFour() {
  PngFormat f = rgb(2, 2);
  f.bitDepth = 4;
  return f;
}
// Eight entries are just what 3 bits can name, so the depth is the one thing wrong with this
// format.
PngFormat threeBits() { return indexed(2, 2, 3, 8); }

INSTANTIATE_TEST_SUITE_P(
    Formats, ZlibPngWriterRefuses,
    ::testing::Values(RefusedFormat{"NoPalette", noPalette()},
                      RefusedFormat{"PaletteLongerThanTheDepthAllows", paletteTooLong()},
                      RefusedFormat{"ZeroWidth", zeroWidth()},
                      RefusedFormat{"RgbAtFourBits", rgbAtFour()},
                      RefusedFormat{"ThreeBitsPerPixel", threeBits()}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ZlibPngWriterRows, MoreRowsThanTheImageHas) {
  const fs::path path = freshDir() / "rows.png";
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_TRUE(f);
  hostkit::PngWriter writer;
  const uint8_t row[3] = {1, 2, 3};
  ASSERT_TRUE(writer.begin(f, rgb(1, 2)));
  EXPECT_TRUE(writer.writeRow(row));
  EXPECT_TRUE(writer.writeRow(row));
  EXPECT_FALSE(writer.writeRow(row));
  EXPECT_EQ(writer.error(), "more rows than the image has");
  // Both rows of the image were written, yet the surplus call has spoiled the file for good.
  EXPECT_FALSE(writer.finish());
  std::fclose(f);
}

TEST(ZlibPngWriterRows, FinishWithRowsMissing) {
  const fs::path path = freshDir() / "rows.png";
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_TRUE(f);
  hostkit::PngWriter writer;
  const uint8_t row[3] = {1, 2, 3};
  ASSERT_TRUE(writer.begin(f, rgb(1, 3)));
  EXPECT_TRUE(writer.writeRow(row));
  EXPECT_FALSE(writer.finish());
  // Three rows were announced and one came, which leaves 2.
  EXPECT_EQ(writer.error(), "2 rows not written");
  std::fclose(f);
}

// A device that takes no bytes: the failure is reported, not success.
TEST(ZlibPngWriterRows, WriteErrorIsReported) {
  // Opening /dev/full succeeds; it is the writes that fail, with ENOSPC.
  std::FILE* f = std::fopen("/dev/full", "wb");
  if (!f) GTEST_SKIP() << "no /dev/full";
  hostkit::PngWriter writer;
  // 200 rows of 600 bytes of noise hardly compress, so the stream's buffer overflows and the error
  // comes up inside the writer's calls instead of at fclose.
  const Image image = makeImage(rgb(200, 200), [](size_t x, uint32_t y) { return noise(x, y); });
  bool ok = writer.begin(f, image.format);
  for (const Bytes& row : image.rows) ok = ok && writer.writeRow(row.data());
  ok = ok && writer.finish();
  std::fclose(f);
  EXPECT_FALSE(ok);
  // Built from the constant and not from errno, which fclose may have changed by now.
  EXPECT_EQ(writer.error(), std::string("write error: ") + std::strerror(ENOSPC));
}

}  // namespace
