// The converter: every section becomes a PNG file whose pixels and palette
// are exactly what the filter delivered, top row first. Each PNG is read
// back with libpng and compared with a plain recording of the same file's
// drive; then the names, the memory spill, the batch and every error path.
#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dibfilter/dibread.h"
#include "frame/exports.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/hostile_files.h"
#include "tests/support/png_read.h"
#include "tests/support/run_program.h"
#include "dibread/convert.h"
#include "dibread/detect.h"
#include "dibread/session.h"
#include "dibread/file_object.h"
#include "dibread/os_files.h"
#include "dibread/output_plan.h"
#include "dibread/png_writer.h"

namespace {

namespace fs = std::filesystem;
using dibtest::Bmp;
using dibtest::ByteWriter;
using dibtest::Bytes;
using dibtest::freshDir;
using dibtest::hugeRle8;
using dibtest::iconOfMany;
using dibtest::PngImage;
using dibtest::PngRows;
using dibtest::readFile;
using dibtest::readPng;
using dibtest::wideOneLine;
using dibtest::writeFile;
using dibread::Rgb;

// 64 MiB (64 x 1,048,576 = 67,108,864 bytes), the budget convertOne uses unless a test gives a
// smaller one. Tests about the scratch file pass 1000 or 0 instead, so that the picture cannot be
// held in memory.
constexpr uint64_t kPlenty = 64u << 20;

// The tests rely on the split of this directory: the files under "g" must convert, and "b"
// supplies badwidth.bmp, whose header the filter refuses.
const fs::path kCorpus = fs::path(DIB_CORPUS_DIR) / "bmpsuite";
const fs::path kSamples = fs::path(DIB_SOURCE_DIR) / "samples";

// Directory iteration has no fixed order, so the names are sorted, and an expected list compared
// with the result must be sorted too. The iterator throws when `dir` does not exist; a test that
// may have no output directory asks fs::exists first.
std::vector<std::string> listDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// What the filter delivered, recorded by a sink that only copies.
// ---------------------------------------------------------------------------
struct Delivered {
  BitmapHeaderRecord header{};
  std::vector<Rgb> palette;
  std::vector<Bytes> lines;
};

// A header opens a new section, and the palette entries and scan lines that follow go to the
// newest one. The sections therefore stand in the order the filter started them, which is the
// order the tests pair them with PNG files.
class Recorder final : public dibread::Sink {
 public:
  std::vector<Delivered> sections;
  void onBitmapHeader(const BitmapHeaderRecord* record) override {
    // The section is added before the record is looked at, so a null record still counts as a
    // section, with a header of zeros.
    sections.emplace_back();
    if (record) sections.back().header = *record;
  }
  void onPaletteEntry(uint32_t r, uint32_t g, uint32_t b) override {
    // A palette entry before the first header has no section to go to and is dropped; back() on an
    // empty vector would be undefined. onScanLine keeps the same guard.
    if (!sections.empty())
      sections.back().palette.push_back(
          Rgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
  }
  void onScanLine(const uint8_t* line, uint64_t bytes) override {
    // The bytes are copied, so the recording stays usable after the call and after the drive that
    // produced it.
    if (!sections.empty()) sections.back().lines.emplace_back(line, line + bytes);
  }
};

// Drives the file once through the filter without the PNG writer, which gives the reference the
// PNGs are compared with. ASSERT macros need a function that returns void, so a failure here is an
// EXPECT followed by an empty list; the test is then already marked as failed, and callers check
// the number of sections before they index it.
std::vector<Delivered> record(const fs::path& path) {
  std::string error;
  auto file = dibread::DiskFile::open(path.string(), error);
  EXPECT_TRUE(file) << path << ": " << error;
  if (!file) return {};
  const auto start = dibread::resolveStart(*file, std::nullopt, std::nullopt, error);
  EXPECT_TRUE(start) << path << ": " << error;
  if (!start) return {};
  // The position has to be set before the drive: the start that was resolved can lie at an offset
  // other than 0.
  file->setPos(start->offset);
  Recorder recorder;
  // driveFile answers with an error text, and the empty string means it had nothing to report.
  EXPECT_EQ(dibread::driveFile(&VwGetRtns, *file, start->type, recorder), "");
  return recorder.sections;
}

// The pixels a section stands for, top row first: one byte per index, or
// R, G, B per pixel for 24-bit lines (delivered B, G, R).
std::vector<Bytes> expectedRows(const Delivered& d) {
  // The unpacking below starts from the header's size and depth and not from the lines received,
  // so a section with too few lines still gives h rows of w pixels.
  const uint32_t w = d.header.width, h = d.header.height, depth = d.header.bitsPerPixel;
  const bool bottomUp = (d.header.flags & kImageBottomUp) != 0;
  std::vector<Bytes> rows;
  for (uint32_t r = 0; r < h; ++r) {
    const uint32_t k = bottomUp ? h - 1 - r : r;
    // A line that was not delivered becomes an empty one, which `at` below reads as zeros: index
    // 0, or black in a 24-bit picture.
    const Bytes line = k < d.lines.size() ? d.lines[k] : Bytes();
    // Reads past the end of a short line give 0, so the loops can run over the full width without
    // checking the length of the line.
    auto at = [&](uint64_t i) -> uint32_t { return i < line.size() ? line[i] : 0; };
    Bytes row;
    for (uint32_t x = 0; x < w; ++x) {
      if (depth == 24) {
        // Pixel x occupies bytes 3x to 3x + 2 as B, G, R, and PNG rows hold R, G, B, so the bytes
        // are taken from the last to the first.
        row.push_back(static_cast<uint8_t>(at(3 * x + 2)));
        row.push_back(static_cast<uint8_t>(at(3 * x + 1)));
        row.push_back(static_cast<uint8_t>(at(3 * x)));
        continue;
      }
      uint32_t v = 0;
      // Collects the index from its bits, the highest first, even across a byte boundary. With
      // depth 2 the byte 0x1B (00 01 10 11) gives the indices 0, 1, 2, 3. With depth 3, pixel 2
      // takes bits 6, 7 and 8, the last of them from the next byte. With depth 8 the result is the
      // byte itself.
      for (uint32_t b = 0; b < depth; ++b) {
        const uint64_t bit = uint64_t{x} * depth + b;
        v = v << 1 | ((at(bit / 8) >> (7 - bit % 8)) & 1);
      }
      row.push_back(static_cast<uint8_t>(v));
    }
    rows.push_back(row);
  }
  return rows;
}

// The PNG holds the section: size, rows, palette (the filter's entries, or
// greys when it sent none, then black up to 2^depth), pixel size.
void expectPngOf(const fs::path& path, const Delivered& d) {
  // Names the PNG in each failure below. The ASSERTs in this helper leave only the helper, so the
  // calling test goes on after one of them fails.
  SCOPED_TRACE(path.filename().string());
  // Asks for one byte per index whatever the PNG's depth, which is the form expectedRows gives;
  // packed rows could not be compared with it.
  const PngImage png = readPng(path, PngRows::OneBytePerIndex);
  ASSERT_EQ(png.error, "");
  EXPECT_EQ(png.width, d.header.width);
  EXPECT_EQ(png.height, d.header.height);
  const uint32_t depth = d.header.bitsPerPixel;
  if (depth == 24) {
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB);
  } else {
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_PALETTE);
    // PNG knows palette depths of 1, 2, 4 and 8 only. Another delivered depth, such as 3, has to
    // come out as 8.
    const int want = depth == 1 || depth == 2 || depth == 4 ? static_cast<int>(depth) : 8;
    EXPECT_EQ(png.bitDepth, want);
    // The palette must cover each index the PNG depth can express: 16 entries at depth 4, 256 at
    // depth 8, even if the filter sent fewer. An index past the end of a PNG palette would be
    // invalid.
    ASSERT_EQ(png.palette.size(), size_t{1} << want);
    std::vector<Rgb> wantPalette = d.palette;
    if (wantPalette.empty()) {
      // No palette delivered: greys over the delivered depth.
      const uint32_t levels = 1u << depth;
      // Spreads the levels evenly from black to white over the delivered depth, not the PNG's. For
      // 3 bits the divisor is 7 and the greys are 0, 36, 72, 109, 145, 182, 218, 255. The test for
      // more than one level keeps the division from having 0 below the line at depth 0.
      for (uint32_t i = 0; i < levels; ++i) {
        const auto v = static_cast<uint8_t>(levels > 1 ? i * 255 / (levels - 1) : 0);
        wantPalette.push_back(Rgb{v, v, v});
      }
    }
    // Brings the expected palette to the PNG's size: missing entries become black, and entries
    // beyond the PNG's depth would be cut off. After the eight greys of a 3-bit picture come 248
    // black entries.
    wantPalette.resize(png.palette.size(), Rgb{});
    // Compared inside EXPECT_TRUE, so a failure prints this one message and not up to 256 entries
    // of both sides.
    EXPECT_TRUE(png.palette == wantPalette) << "the palette differs from the one delivered";
  }
  const std::vector<Bytes> want = expectedRows(d);
  ASSERT_EQ(png.rows.size(), want.size());
  for (size_t r = 0; r < want.size(); ++r)
    ASSERT_EQ(png.rows[r], want[r]) << "row " << r << " (top first)";
  // The pixel size is expected only when both resolutions are known; with one of them 0 the PNG
  // must carry no pHYs chunk at all.
  if (d.header.dpiX != 0 && d.header.dpiY != 0) {
    EXPECT_TRUE(png.hasPhys);
    EXPECT_EQ(png.unit, PNG_RESOLUTION_METER);
    // PNG gives pixels per metre, and an inch is 0.0254 m. Adding 0.5 before the cast rounds to
    // the nearest whole number: 72 dpi is 2834.6 per metre and becomes 2835, where a bare cast
    // would give 2834.
    EXPECT_EQ(png.ppmX, static_cast<uint32_t>(d.header.dpiX / 0.0254 + 0.5));
    EXPECT_EQ(png.ppmY, static_cast<uint32_t>(d.header.dpiY / 0.0254 + 0.5));
  } else {
    EXPECT_FALSE(png.hasPhys);
  }
}

// Options with their defaults except for the output directory; a test changes further fields on
// the copy it gets.
dibread::ConvertOptions into(const fs::path& dir) {
  dibread::ConvertOptions o;
  o.outputDir = dir.string();
  return o;
}

// Converts a single file without the batch. The memory budget is an argument of its own beside the
// options, so tests of the scratch file set it here and not through maxMemory, which the batch
// tests use.
dibread::ConvertResult convertOne(const fs::path& file, const dibread::ConvertOptions& options,
                                  uint64_t budget = kPlenty) {
  return dibread::convertPath(&VwGetRtns, file.string(), options, budget);
}

// ---------------------------------------------------------------------------
// Corpus files and the sample icon: the PNGs hold what the filter delivered.
// ---------------------------------------------------------------------------
struct FileCase {
  const char* name;
  fs::path path;
  std::vector<std::string> outputs;  // file names, in section order
};

// GoogleTest finds this overload by the type of the parameter and prints the case's name; without
// it, it would dump the bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class ConvertFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ConvertFile, PngHoldsWhatTheFilterDelivered) {
  const FileCase& c = GetParam();
  const fs::path dir = freshDir();
  // Opaque: the very pixels the filter delivered (the transparency of icons
  // is tested with the images' alpha below).
  dibread::ConvertOptions options = into(dir);
  options.opaque = true;
  const dibread::ConvertResult result = convertOne(c.path, options);
  ASSERT_TRUE(result.ok()) << result.error;
  std::vector<std::string> want;
  for (const std::string& n : c.outputs) want.push_back((dir / n).string());
  // Compares full paths and their order: `written` has to list the PNGs in the order of the
  // images, not of their completion.
  EXPECT_EQ(result.written, want);
  EXPECT_EQ(listDir(dir), c.outputs) << "nothing else is left in the directory";

  // The filter's images first in these files: the PNG images of an icon,
  // which it passes over, come after them.
  const std::vector<Delivered> delivered = record(c.path);
  // Fewer sections than outputs are allowed, since the icon has four outputs and the filter
  // delivers three of them. A drive that fails gives no sections and passes this line, but the
  // EXPECTs in record have failed the test by then.
  ASSERT_LE(delivered.size(), c.outputs.size());
  for (size_t i = 0; i < delivered.size(); ++i) expectPngOf(dir / c.outputs[i], delivered[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, ConvertFile,
    ::testing::Values(
        FileCase{"OneBit", kCorpus / "g" / "pal1.bmp", {"pal1.png"}},
        FileCase{"FourBitRle", kCorpus / "g" / "pal4rle.bmp", {"pal4rle.png"}},
        FileCase{"EightBitBottomUp", kCorpus / "g" / "pal8.bmp", {"pal8.png"}},
        FileCase{"EightBitTopDown", kCorpus / "g" / "pal8topdown.bmp", {"pal8topdown.png"}},
        FileCase{"EightBitCoreHeaderNoDpi", kCorpus / "g" / "pal8os2.bmp", {"pal8os2.png"}},
        FileCase{"SixteenBit565", kCorpus / "g" / "rgb16-565.bmp", {"rgb16-565.png"}},
        FileCase{"TwentyFourBit", kCorpus / "g" / "rgb24.bmp", {"rgb24.png"}},
        FileCase{"ThirtyTwoBit", kCorpus / "g" / "rgb32.bmp", {"rgb32.png"}},
        // The fourth is the icon's PNG image, which the filter passes over.
        FileCase{"IconDirectory", kSamples / "icon.ico",
                 {"icon-1.png", "icon-2.png", "icon-3.png", "icon-4.png"}},
        FileCase{"Cursor", kSamples / "arrow.cur", {"arrow.png"}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Fixtures for the corners of the PNG format.
// ---------------------------------------------------------------------------
struct FixtureCase {
  const char* name;
  // The whole input file, built when the cases are registered and written to disk by the test.
  Bytes bytes;
  int pngDepth;  // the PNG's bits per pixel
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class ConvertFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ConvertFixture, PngHoldsWhatTheFilterDelivered) {
  const FixtureCase& c = GetParam();
  const fs::path dir = freshDir();
  const fs::path file = writeFile(dir / "in.bmp", c.bytes);
  // The PNG goes to a directory apart from the input's, so reading "in.png" there cannot pick up
  // anything the test itself wrote.
  const fs::path out = freshDir("out");
  const dibread::ConvertResult result = convertOne(file, into(out));
  ASSERT_TRUE(result.ok()) << result.error;
  const std::vector<Delivered> delivered = record(file);
  ASSERT_EQ(delivered.size(), 1u);
  expectPngOf(out / "in.png", delivered[0]);
  // Compared with the PNG's bit depth, which counts bits per sample and not per pixel: the fixture
  // of 24 bits per pixel therefore has 8 here.
  EXPECT_EQ(readPng(out / "in.png").bitDepth, c.pngDepth);
}

// Rows are padded to 4 bytes, and pixels are packed from the highest bit. In the 2-bit fixture
// 0xE4, 0x40 is 11 10 01 00 01, the indices 3, 2, 1, 0, 1, and 0x1B, 0xC0 is 0, 1, 2, 3, 3. In the
// 3-bit ones 0x05, 0x39, 0x77 hold 0 to 7 in order, of which a width of 5 shows 0 to 4.
INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertFixture,
    ::testing::Values(
        // Two palette entries, indices up to 255: the palette is padded to 256.
        FixtureCase{"IndicesPastAShortPalette",
                    Bmp().size(4, 2).bits(8).colorsUsed(2).palette({0x102030, 0xF0E0D0})
                        .pixels({0, 1, 200, 255, 1, 0, 2, 3}).build(), 8},
        // 2-bit lines come widened to 4 bits.
        FixtureCase{"TwoBitWidenedToFour",
                    Bmp().size(5, 2).bits(2).palette({0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF})
                        .pixels({0xE4, 0x40, 0, 0, 0x1B, 0xC0, 0, 0}).build(), 4},
        // 3 bits per pixel: a depth PNG has not, widened to 8.
        FixtureCase{"ThreeBitWidenedToEight",
                    Bmp().size(5, 1).bits(3).colorsUsed(8)
                        .palette({0x000000, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555,
                                  0x666666, 0x777777})
                        .pixels({0x05, 0x39, 0x77, 0}).build(), 8},
        // No colours used, no default for 3 bits: no palette comes, greys stand in.
        FixtureCase{"NoPaletteGivesGreys",
                    Bmp().size(5, 1).bits(3).pixels({0x05, 0x39, 0x77, 0}).build(), 8},
        FixtureCase{"NoResolutionNoPixelSize",
                    Bmp().size(2, 2).bits(24).resolution(0, 0)
                        .pixels({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}).build(), 8},
        FixtureCase{"OddResolution",
                    Bmp().size(1, 1).bits(1).resolution(11811, 3937).palette({0, 0xFFFFFF})
                        .pixels({0x80, 0, 0, 0}).build(), 1}),
    [](const auto& p) { return std::string(p.param.name); });

// A height of 65,535, the tallest the header record can announce: the PNG
// gets every row. One more line is refused, with the reason.
TEST(Convert, TallestPicture) {
  const fs::path dir = freshDir();
  Bytes pixels;
  // Each row is one 1-bit pixel padded to 4 bytes, white (0x80, the top bit) when y divides by 3.
  // A period of three makes a row that is lost, doubled or out of order visible, which a plain
  // picture would hide.
  for (uint32_t y = 0; y < 65535; ++y)
    pixels.insert(pixels.end(), {static_cast<uint8_t>(y % 3 == 0 ? 0x80 : 0), 0, 0, 0});
  const fs::path file =
      writeFile(dir / "tall.bmp", Bmp().size(1, 65535).bits(1).palette({0, 0xFFFFFF}).pixels(pixels).build());
  const fs::path out = freshDir("out");
  const dibread::ConvertResult result = convertOne(file, into(out));
  ASSERT_TRUE(result.ok()) << result.error;
  const PngImage png = readPng(out / "tall.png", PngRows::OneBytePerIndex);
  ASSERT_EQ(png.error, "");
  ASSERT_EQ(png.height, 65535u);
  // Bottom-up: the first stored line (y = 0, white) is the last row.
  for (uint32_t r = 0; r < 65535; ++r) {
    const uint32_t y = 65534 - r;
    ASSERT_EQ(png.rows[r][0], y % 3 == 0 ? 1 : 0) << "row " << r;
  }

  // The row added here gives the taller file complete pixel data, so its height of 65,536, one
  // more than 16 bits can hold, is the only thing that can get it refused.
  pixels.insert(pixels.end(), {0x80, 0, 0, 0});
  const fs::path taller =
      writeFile(dir / "taller.bmp", Bmp().size(1, 65536).bits(1).palette({0, 0xFFFFFF}).pixels(pixels).build());
  const dibread::ConvertResult refused = convertOne(taller, into(out));
  EXPECT_EQ(refused.error,
            "the filter refused it: status 14 (header refused or no usable image in an icon directory)");
  EXPECT_FALSE(fs::exists(out / "taller.png"));
}

// ---------------------------------------------------------------------------
// Memory: a bottom-up picture larger than the budget goes through a scratch
// file (and streams to the PNG encoder) and gives the same pixels as one held
// whole in memory; nothing of the scratch file is left.
// ---------------------------------------------------------------------------
TEST(Convert, PictureBeyondTheBudgetIsHeldInAScratchFile) {
  const fs::path file = kCorpus / "g" / "rgb24.bmp";
  const fs::path inMemory = freshDir("memory");
  const fs::path spilled = freshDir("scratch");
  ASSERT_TRUE(convertOne(file, into(inMemory), kPlenty).ok());
  // The picture needs 64 rows of 381 bytes, 24,384 in all, far above a budget of 1000, so this run
  // cannot hold it in memory as the run before it does.
  const dibread::ConvertResult r = convertOne(file, into(spilled), 1000);
  ASSERT_TRUE(r.ok()) << r.error;
  const std::vector<Delivered> delivered = record(file);
  ASSERT_EQ(delivered.size(), 1u);
  // Both PNGs are checked against the same recording, so the two ways are shown to be right and
  // not merely to agree with each other.
  expectPngOf(spilled / "rgb24.png", delivered[0]);
  expectPngOf(inMemory / "rgb24.png", delivered[0]);
  EXPECT_EQ(listDir(spilled), std::vector<std::string>{"rgb24.png"});
}

// A picture of several deflate chunks, bottom-up and top-down, streamed
// through a tiny budget: the threads beyond the one file compress chunks of
// it, and the bytes are those of one thread.
TEST(Convert, ThreadsBeyondTheFilesHelpAndChangeNoByte) {
  const fs::path dir = freshDir();
  Bytes pixels;
  // A row is 1100 x 3 = 3300 bytes, a multiple of 4, so the pixel loop can leave out the row
  // padding a BMP needs. Another width would have to add it.
  const int32_t w = 1100, h = 1000;  // 3.3 MB of RGB: four chunks
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w * 3 + 0; ++x)
      pixels.push_back(static_cast<uint8_t>((x / 7 + y / 3) ^ ((x * y) >> 9 & 3)));
  // A negative height marks a top-down BMP, so the same bytes go through both orders of rows.
  for (const int32_t height : {h, -h}) {
    SCOPED_TRACE(height > 0 ? "bottom-up" : "top-down");
    const fs::path file = writeFile(dir / "big.bmp", Bmp().size(w, height).bits(24).pixels(pixels).build());
    dibread::ConvertOptions one = into(dir / "j1");
    // 1024 bytes are less than a single row of 3300, so the picture cannot stay in memory.
    one.maxMemory = 1024;
    // Needed because the second round writes big.png into the same two directories again; without
    // it that round would stop at the files of the first. The options for four jobs are copied
    // after this line and so inherit it.
    one.force = true;
    dibread::ConvertOptions four = one;
    four.outputDir = (dir / "j4").string();
    four.jobs = 4;
    const auto r1 = dibread::convertBatch(&VwGetRtns, {file.string()}, one);
    const auto r4 = dibread::convertBatch(&VwGetRtns, {file.string()}, four);
    ASSERT_TRUE(r1[0].ok()) << r1[0].error;
    ASSERT_TRUE(r4[0].ok()) << r4[0].error;
    // Compared inside EXPECT_TRUE, so that a difference does not print two whole files.
    EXPECT_TRUE(readFile(dir / "j4" / "big.png") == readFile(dir / "j1" / "big.png"));
    const std::vector<Delivered> delivered = record(file);
    ASSERT_EQ(delivered.size(), 1u);
    // Equal files could still both be wrong, so the one written with four jobs is also checked
    // against the recording. The other has the same bytes and needs no check of its own.
    expectPngOf(dir / "j4" / "big.png", delivered[0]);
  }
}

// ---------------------------------------------------------------------------
// Names and existing files.
// ---------------------------------------------------------------------------
TEST(Convert, OutputNames) {
  // The folder and the last extension go and nothing else: "archive.tar.bmp" keeps its ".tar", and
  // a name without a dot stays whole.
  EXPECT_EQ(dibread::outputName("a/b/photo.bmp"), "photo");
  EXPECT_EQ(dibread::outputName("archive.tar.bmp"), "archive.tar");
  EXPECT_EQ(dibread::outputName("noext"), "noext");
  // The image number enters the name only when the flag before it is set: here the 1 is ignored,
  // and below the 3 gives "-3".
  EXPECT_EQ(dibread::outputPath("out", "photo", false, 1), "out/photo.png");
  EXPECT_EQ(dibread::outputPath("out", "icon", true, 3), "out/icon-3.png");
}

TEST(Convert, ExistingFileIsKeptUnlessForced) {
  const fs::path dir = freshDir();
  const fs::path file = kCorpus / "g" / "pal8.bmp";
  writeFile(dir / "pal8.png", Bytes{'o', 'l', 'd'});
  const dibread::ConvertResult kept = convertOne(file, into(dir));
  // The whole text is compared, since it names both the file in the way and the option that
  // replaces it.
  EXPECT_EQ(kept.error, (dir / "pal8.png").string() + " exists (--force replaces it)");
  EXPECT_EQ(readFile(dir / "pal8.png"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(listDir(dir), std::vector<std::string>{"pal8.png"}) << "no temporary file is left";

  dibread::ConvertOptions force = into(dir);
  force.force = true;
  const dibread::ConvertResult replaced = convertOne(file, force);
  ASSERT_TRUE(replaced.ok()) << replaced.error;
  EXPECT_EQ(readPng(dir / "pal8.png").error, "");

  // The longest name a PNG file can have: its hidden name while it is
  // written, beside the one it replaces, still fits the file system.
  for (const bool nameless : {true, false}) {
    SCOPED_TRACE(nameless ? "nameless files" : "temporary names");
    // This switch belongs to the process and not to one conversion, so it is set back below before
    // the checks run.
    dibread::allowNamelessFiles(nameless);
    // 251 letters and ".png" make 255 bytes, the longest file name common Linux file systems take.
    // A temporary name made by adding something to the final name would no longer fit.
    const std::string stem(251, 'n');
    const fs::path longInput = writeFile(freshDir("in") / (stem + ".bmp"), readFile(file));
    const fs::path out = freshDir("long");
    writeFile(out / (stem + ".png"), Bytes{'o', 'l', 'd'});
    dibread::ConvertOptions forceLong = into(out);
    forceLong.force = true;
    const dibread::ConvertResult longReplaced = convertOne(longInput, forceLong);
    // Set back before the checks below, so that the tests after this one find nameless files
    // allowed again.
    dibread::allowNamelessFiles(true);
    EXPECT_TRUE(longReplaced.ok()) << longReplaced.error;
    // One entry means the old file was replaced under its own name and no hidden name stayed
    // beside it.
    EXPECT_EQ(listDir(out), std::vector<std::string>{stem + ".png"});
    EXPECT_EQ(readPng(out / (stem + ".png")).error, "");
  }
}

// ---------------------------------------------------------------------------
// Errors: one reason per file, nothing left under a final name.
// ---------------------------------------------------------------------------
struct ErrorCase {
  const char* name;
  // A function and not a path, because the cases are built when the tests are registered, before a
  // test has its directory.
  std::function<fs::path(const fs::path& dir)> input;  // makes the input in `dir`
  std::function<std::string(const fs::path& dir)> outputDir;
  // Only a beginning, because the case of the unwritable output directory ends in text that
  // depends on the directory of the run.
  std::string wantStart;  // how the error begins
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ConvertError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ConvertError, OneReasonAndNoPng) {
  const ErrorCase& c = GetParam();
  const fs::path dir = freshDir();
  const fs::path input = c.input(dir);
  dibread::ConvertOptions options;
  options.outputDir = c.outputDir(dir);
  const dibread::ConvertResult r = convertOne(input, options);
  // Cuts the error to the length of the wanted beginning. A shorter or empty error is simply taken
  // whole and fails the comparison.
  EXPECT_EQ(r.error.substr(0, c.wantStart.size()), c.wantStart) << "have " << r.error;
  EXPECT_TRUE(r.written.empty());
  // Some inputs fail before an output directory exists, and in one case its path lies below a
  // regular file, so there may be nothing to list. listDir would throw there.
  if (fs::is_directory(options.outputDir)) {
    for (const std::string& n : listDir(options.outputDir))
      EXPECT_EQ(n.find(".png"), std::string::npos) << "left behind: " << n;
  }
}

// Only names the directory and does not make it, so these cases also cover an output directory
// that does not exist yet.
fs::path outDirIn(const fs::path& dir) { return dir / "out"; }

INSTANTIATE_TEST_SUITE_P(
    Paths, ConvertError,
    ::testing::Values(
        ErrorCase{"FileCannotBeRead",
                  [](const fs::path& d) { return d / "missing.bmp"; },
                  [](const fs::path& d) { return outDirIn(d).string(); },
                  "cannot read it: No such file or directory"},
        ErrorCase{"TypeCannotBeTold",
                  [](const fs::path& d) { return writeFile(d / "noise.bin", Bytes{7, 7, 7, 7, 7, 7}); },
                  [](const fs::path& d) { return outDirIn(d).string(); },
                  "cannot tell the file type from its first bytes; give it with --type N"},
        ErrorCase{"FilterRefusesTheHeader",
                  [](const fs::path&) { return kCorpus / "b" / "badwidth.bmp"; },
                  [](const fs::path& d) { return outDirIn(d).string(); },
                  "the filter refused it: status 14 (header refused or no usable image in an "
                  "icon directory)"},
        ErrorCase{"APngImageWithoutAHeader",
                  [](const fs::path& d) {
                    // An icon directory whose one entry is a PNG signature alone.
                    ByteWriter w;
                    // The directory header (reserved 0, type 1 for icons, one entry) takes 6 bytes
                    // and the entry 16: width, height, colours, reserved, planes, bits, then a
                    // data size of 8 and the data's offset, 6 + 16 = 22. A field added or left out
                    // here would make that offset wrong.
                    w.u16(0).u16(1).u16(1).u8(16).u8(16).u8(0).u8(0).u16(1).u16(32).u32(8).u32(22);
                    // The 8 bytes every PNG begins with. They are enough for the data to be taken
                    // as PNG, while the IHDR chunk that should follow is absent.
                    w.bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
                    return writeFile(d / "allpng.ico", w.take());
                  },
                  [](const fs::path& d) { return outDirIn(d).string(); },
                  "image 1: its PNG data has no header"},
        ErrorCase{"EmptyPicture",
                  [](const fs::path& d) {
                    // A header of height 0 without rows. The reason expected below speaks of an
                    // empty picture and gives no filter status.
                    return writeFile(d / "flat.bmp", Bmp().size(4, 0).bits(8).build());
                  },
                  [](const fs::path& d) { return outDirIn(d).string(); },
                  "the picture is empty (4 x 0 pixels)"},
        ErrorCase{"OutputDirectoryCannotBeWritten",
                  [](const fs::path&) { return kCorpus / "g" / "pal8.bmp"; },
                  [](const fs::path& d) {
                    // Below a regular file: no directory can be made there.
                    writeFile(d / "plain", Bytes{1});
                    return (d / "plain" / "out").string();
                  },
                  "cannot create a file in "}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Batches: a failing file does not stop the others; -j 4 writes the same
// files as -j 1; two files of one name are not both converted.
// ---------------------------------------------------------------------------
std::vector<std::string> corpusGood() {
  std::vector<std::string> paths;
  for (const auto& e : fs::directory_iterator(kCorpus / "g")) paths.push_back(e.path().string());
  // Sorted, so that the batch gets its inputs in the same order on each machine. That order
  // matters: when two inputs want one PNG name, the earlier one gets it.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(ConvertBatch, FourJobsWriteWhatOneJobWrites) {
  std::vector<std::string> paths = corpusGood();
  paths.push_back((kSamples / "icon.ico").string());
  const fs::path one = freshDir("j1");
  const fs::path four = freshDir("j4");
  dibread::ConvertOptions o1 = into(one);
  dibread::ConvertOptions o4 = into(four);
  o4.jobs = 4;
  const auto r1 = dibread::convertBatch(&VwGetRtns, paths, o1);
  const auto r4 = dibread::convertBatch(&VwGetRtns, paths, o4);
  ASSERT_EQ(r1.size(), paths.size());
  ASSERT_EQ(r4.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_TRUE(r1[i].ok()) << paths[i] << ": " << r1[i].error;
    // Results stand at the index of their input even with four jobs, whatever order the files
    // finish in.
    EXPECT_EQ(r4[i].input, paths[i]);
    EXPECT_EQ(r4[i].error, r1[i].error);
  }
  const std::vector<std::string> names = listDir(one);
  EXPECT_EQ(listDir(four), names);
  // The paths are N bitmaps and one icon, N + 1 in all. They give N + 4 files, three more than
  // there are paths.
  EXPECT_EQ(names.size(), paths.size() + 3);  // the icon gives four files
  for (const std::string& n : names)
    EXPECT_EQ(readFile(four / n), readFile(one / n)) << n;
}

// Records the batch's progress calls. The vector has no lock, and the test runs two jobs, so the
// class counts on the calls not overlapping.
class CountingObserver final : public dibread::BatchObserver {
 public:
  std::vector<std::string> done;
  void fileDone(const dibread::ConvertResult& r, size_t n, size_t total) override {
    done.push_back(r.input);
    // The input is stored first, so `n` has to count from 1 and include the file just finished: 1,
    // 2, 3, without gaps or repeats.
    EXPECT_EQ(n, done.size());
    // Fixed to the three inputs of the one test that uses this observer; another use would need
    // its own total.
    EXPECT_EQ(total, 3u);
  }
};

TEST(ConvertBatch, AFailingFileLeavesTheOthers) {
  const fs::path dir = freshDir();
  // The missing file stands between two good ones, so a batch that stopped at the first failure
  // would lose the third.
  const std::vector<std::string> paths = {(kCorpus / "g" / "pal1.bmp").string(),
                                          (dir / "missing.bmp").string(),
                                          (kCorpus / "g" / "rgb24.bmp").string()};
  dibread::ConvertOptions options = into(dir / "out");
  options.jobs = 2;
  CountingObserver observer;
  const auto results = dibread::convertBatch(&VwGetRtns, paths, options, &observer);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].ok());
  EXPECT_EQ(results[1].error, "cannot read it: No such file or directory");
  EXPECT_TRUE(results[2].ok());
  EXPECT_EQ(listDir(dir / "out"), (std::vector<std::string>{"pal1.png", "rgb24.png"}));
  // The observer hears of the failed file too, so its count reaches the number of inputs.
  EXPECT_EQ(observer.done.size(), 3u);
}

TEST(ConvertBatch, SecondFileOfTheSameNameIsNotConverted) {
  const fs::path dir = freshDir();
  const fs::path copy = dir / "pal8.dib";
  // The copy has another extension but the stem "pal8", so both inputs want pal8.png. The first in
  // the list gets it, and the second is refused with the name of the input it collides with.
  fs::copy_file(kCorpus / "g" / "pal8topdown.bmp", copy);
  const std::vector<std::string> paths = {(kCorpus / "g" / "pal8.bmp").string(), copy.string()};
  const auto results = dibread::convertBatch(&VwGetRtns, paths, into(dir / "out"));
  EXPECT_TRUE(results[0].ok());
  EXPECT_EQ(results[1].error, "its PNG file " + (dir / "out" / "pal8.png").string() +
                                  " would also be written for " + paths[0] + "; not converted");
  EXPECT_EQ(listDir(dir / "out"), std::vector<std::string>{"pal8.png"});
}

// ---------------------------------------------------------------------------
// Names come from the images as the filter delivers them, never from a
// count of the directory's entries: convert writes what the trace shows and
// dibread counts, and a file that fails publishes nothing.
// ---------------------------------------------------------------------------
TEST(ConvertNames, TheImagesTheFileHolds) {
  // A PNG image of 1 x 1 pixel, which the filter passes over and dibread
  // reads itself, in directory order.
  const Bytes png = [] {
    // The simplified libpng interface wants the struct zeroed and its version set before anything
    // else is done with it.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    const uint8_t pixel[4] = {10, 20, 30, 128};
    Bytes out(256);
    // `size` goes in as the room in the buffer and comes back as the number of bytes written; the
    // resize below cuts the buffer to that, so the entry's size field and data match the PNG
    // exactly.
    png_alloc_size_t size = out.size();
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixel, 0, nullptr));
    out.resize(size);
    return out;
  }();
  // A bitmap inside an icon has no file header, and its height counts the colour rows and the mask
  // rows together: 2 here stands for an image of 1 x 1. The 8 bytes are one colour row and one
  // mask row, each padded to 4.
  const Bytes bitmap = Bmp().noFileHeader().size(1, 2).bits(1).palette({0, 0xFFFFFF}).pixels(Bytes(8)).build();
  // A directory of entries pointing at `data` (one blob each).
  auto directory = [](uint16_t type, std::vector<Bytes> data, std::optional<uint16_t> count = {}) {
    ByteWriter w;
    // `count` lets the header claim more entries than the directory holds. The offsets below still
    // follow the entries really written.
    w.u16(0).u16(type).u16(count ? *count : static_cast<uint32_t>(data.size()));
    // The first image begins after the 6-byte header and 16 bytes per entry: at 38 for two
    // entries. Each later one follows directly on the one before, so the images must be appended
    // in the same order.
    uint32_t at = static_cast<uint32_t>(6 + 16 * data.size());
    for (const Bytes& d : data) {
      w.u8(1).u8(1).u8(0).u8(0).u16(1).u16(1).u32(static_cast<uint32_t>(d.size())).u32(at);
      at += static_cast<uint32_t>(d.size());
    }
    for (const Bytes& d : data) w.bytes(d);
    return w.take();
  };
  // A second entry whose data lies past the end of the file: its seek is
  // refused, and the filter reads it from where the file stands.
  const Bytes pastTheEnd = [&] {
    Bytes b = directory(1, {bitmap, bitmap});
    const uint32_t far = 1u << 20;
    // 6 + 16 + 12 = 34: past the header and the first entry, then 12 bytes into the second, where
    // its data offset stands. memcpy is used because 34 is not aligned for a 32-bit write.
    std::memcpy(b.data() + 6 + 16 + 12, &far, 4);
    return b;
  }();
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> written;  // none: the file fails
  } cases[] = {
      {"a BMP file", Bmp().size(2, 2).build(), {"in.png"}},
      {"an icon of one image", directory(1, {bitmap}), {"in.png"}},
      {"an icon of three", directory(1, {bitmap, bitmap, bitmap}), {"in-1.png", "in-2.png", "in-3.png"}},
      {"a cursor of two", directory(2, {bitmap, bitmap}), {"in-1.png", "in-2.png"}},
      {"PNG entries in their places", directory(1, {png, bitmap, png, bitmap}),
       {"in-1.png", "in-2.png", "in-3.png", "in-4.png"}},
      {"only PNG entries", directory(1, {png, png}), {"in-1.png", "in-2.png"}},
      {"an entry past the end of the file", pastTheEnd, {"in-1.png", "in-2.png"}},
      {"an entry of four bytes", directory(1, {bitmap, Bytes(4)}), {"in-1.png"}},
      {"a count beyond the entries", directory(1, {bitmap, bitmap}, 5), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = freshDir();
    // The name is in.ico even for the BMP case, so these cases also show that the type comes from
    // the bytes and not from the extension.
    const fs::path input = writeFile(dir / "in.ico", c.bytes);
    const fs::path out = freshDir("out");
    const dibread::ConvertResult r = convertOne(input, into(out));
    // An empty list of names is the mark of a file that must fail, so success and the expected
    // names are tied together here.
    EXPECT_EQ(r.ok(), !c.written.empty()) << r.error;
    EXPECT_EQ(listDir(out), c.written);
    std::vector<std::string> names;
    for (const std::string& w : r.written) names.push_back(fs::path(w).filename().string());
    EXPECT_EQ(names, c.written);
    // The images dibread describes are those the filter started sections
    // for, and the PNG images beside them.
    struct Sections final : dibread::Sink {
      // Counts the sections the filter itself starts, as a measure that does not depend on
      // dibread's own count.
      uint32_t headers = 0;
      void onBitmapHeader(const DIBF_BitmapHeaderRecord*) override { ++headers; }
    } sections;
    dibread::MemoryFile file(c.bytes);
    const std::optional<dibread::Detected> type = dibread::detectType(file, 0);
    ASSERT_TRUE(type);
    // An empty text is expected even for the directory that claims five entries, which convert
    // fails. It says that the drive ran, not that the file can be converted.
    EXPECT_EQ(dibread::driveFile(&VwGetRtns, file, type->type, sections), "");
    dibread_file* f = nullptr;
    dibread_open_memory(c.bytes.data(), c.bytes.size(), nullptr, &f);
    uint32_t count = 0;
    const int code = dibread_image_count(f, &count);
    dibread_close(f);
    uint32_t pngImages = 0;
    for (uint32_t i = 0; i < count; ++i) {
      dibread_image_info info{};
      dibread_file* again = nullptr;
      dibread_open_memory(c.bytes.data(), c.bytes.size(), nullptr, &again);
      // Adds up the images dibread reads by itself as PNG data, which the filter starts no section
      // for. Each question is put to a handle opened afresh, and an image whose description fails
      // is left out of the sum.
      if (dibread_image_info_get(again, i, &info) == DIBREAD_OK && info.compressed) ++pngImages;
      dibread_close(again);
    }
    // The rule behind the numbering of the PNG files: the images counted are the filter's sections
    // plus the PNG images. It is checked for the failing file too, while the return code is
    // checked only where files are written.
    EXPECT_EQ(count, sections.headers + pngImages);
    if (!c.written.empty()) {
      EXPECT_EQ(code, DIBREAD_OK);
      EXPECT_EQ(count, c.written.size());
    }
  }
}

TEST(ConvertBatch, AnImageNameOfAnotherInputGoesToTheFirst) {
  const fs::path dir = freshDir();
  const std::string icon = (kSamples / "icon.ico").string();
  // icon.ico writes icon-1.png to icon-4.png (its fourth image is PNG data):
  // icon-2.bmp wants one of them, icon-5.bmp none.
  const std::string second = writeFile(dir / "icon-2.bmp", readFile(kCorpus / "g" / "pal8.bmp")).string();
  const std::string fourth = writeFile(dir / "icon-5.bmp", readFile(kCorpus / "g" / "pal1.bmp")).string();
  // Both claimants would write a file named icon-2.png, so its name cannot tell which one won.
  // Each is converted alone first, and the bytes serve as the mark of its writer.
  const Bytes iconTwo = [&] {
    const fs::path alone = freshDir("icon-alone");
    EXPECT_TRUE(convertOne(icon, into(alone)).ok());
    return readFile(alone / "icon-2.png");
  }();
  const Bytes bmpTwo = [&] {
    const fs::path alone = freshDir("bmp-alone");
    EXPECT_TRUE(convertOne(second, into(alone)).ok());
    return readFile(alone / "icon-2.png");
  }();
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    // The refused input is the second one in both cases. An icon refused for a single name writes
    // none of its four files: with the bitmap first, icon-1, icon-3 and icon-4 are missing as
    // well.
    size_t refused;  // the index of the input refused
    std::string wantedBy;
    std::vector<std::string> written;
    Bytes iconTwoPng;
  } cases[] = {
      {"the icon first", {icon, second, fourth}, 1, icon,
       {"icon-1.png", "icon-2.png", "icon-3.png", "icon-4.png", "icon-5.png"}, iconTwo},
      {"the bitmap first", {second, icon, fourth}, 1, second, {"icon-2.png", "icon-5.png"}, bmpTwo},
  };
  for (const Case& c : cases) {
    // The winner must depend on the order of the inputs alone, so each case runs with one and four
    // jobs. It also runs with and without force, which may replace files from before the batch but
    // not settle a clash inside it.
    for (const unsigned jobs : {1u, 4u}) {
      for (const bool force : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", -j " + std::to_string(jobs) + (force ? ", --force" : ""));
        const fs::path out = freshDir("out");
        dibread::ConvertOptions options = into(out);
        options.jobs = jobs;
        options.force = force;
        const auto results = dibread::convertBatch(&VwGetRtns, c.paths, options);
        ASSERT_EQ(results.size(), c.paths.size());
        for (size_t i = 0; i < results.size(); ++i) {
          if (i == c.refused)
            EXPECT_EQ(results[i].error, "its PNG file " + (out / "icon-2.png").string() +
                                            " would also be written for " + c.wantedBy +
                                            "; not converted");
          else
            EXPECT_TRUE(results[i].ok()) << results[i].error;
        }
        EXPECT_TRUE(results[c.refused].written.empty());
        EXPECT_EQ(listDir(out), c.written);
        EXPECT_EQ(readFile(out / "icon-2.png"), c.iconTwoPng);
      }
    }
  }
}

// A PNG file that is the file of an input (a bitmap named pic.png converted
// into its own folder, or a name linked to an input) is never written, not
// even with --force.
TEST(ConvertBatch, AnInputIsNeverReplaced) {
  const Bytes bmp = readFile(kCorpus / "g" / "pal8.bmp");
  struct Case {
    const char* name;
    // Makes the inputs in `dir`, the output folder being `dir` too.
    std::function<std::vector<std::string>(const fs::path& dir)> inputs;
    // For two inputs pic.bmp and pic.png both entries are "pic.png": each would write a file that
    // is itself an input, and that reason is expected for both and not the one about a shared
    // name.
    std::vector<std::string> want;  // per input: "" (converted) or the file it would replace
  } cases[] = {
      {"a bitmap named pic.png",
       [&](const fs::path& d) { return std::vector<std::string>{writeFile(d / "pic.png", bmp).string()}; },
       {"pic.png"}},
      {"the PNG file of one input is another input",
       [&](const fs::path& d) {
         return std::vector<std::string>{writeFile(d / "pic.bmp", bmp).string(),
                                         writeFile(d / "pic.png", bmp).string()};
       },
       {"pic.png", "pic.png"}},
      {"the PNG file's name is a link to the input",
       [&](const fs::path& d) {
         const fs::path input = writeFile(d / "photo.bmp", bmp);
         // The two names are links to one file, so comparing paths finds no clash; the files
         // themselves have to be compared. Writing photo.png would concern the input, and the
         // error names it as photo.bmp.
         fs::create_hard_link(input, d / "photo.png");
         return std::vector<std::string>{input.string()};
       },
       {"photo.bmp"}},
      {"and another input still converted",
       [&](const fs::path& d) {
         return std::vector<std::string>{writeFile(d / "pic.png", bmp).string(),
                                         writeFile(d / "other.bmp", bmp).string()};
       },
       {"pic.png", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = freshDir();
    const std::vector<std::string> inputs = c.inputs(dir);
    dibread::ConvertOptions options = into(dir);
    // Force is on, so an existing output is no reason to refuse, and only the rule about inputs
    // can stop the write.
    options.force = true;
    const auto results = dibread::convertBatch(&VwGetRtns, inputs, options);
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (c.want[i].empty()) {
        EXPECT_TRUE(results[i].ok()) << results[i].error;
        continue;
      }
      const std::string out = (dir / (fs::path(inputs[i]).stem().string() + ".png")).string();
      EXPECT_EQ(results[i].error, "its PNG file " + out + " would replace " + (dir / c.want[i]).string() +
                                      ", a file of this batch; not converted");
    }
    // Checked for each input, converted or refused: its bytes must be those it had before the
    // batch.
    for (const std::string& input : inputs) EXPECT_EQ(readFile(input), bmp) << input;
  }
}

// ---------------------------------------------------------------------------
// Scratch files: at most --max-scratch bytes per picture, checked from the
// header before anything is decoded, and only while the output file system
// keeps its margin; a file that reaches a limit publishes nothing.
// ---------------------------------------------------------------------------

TEST(ConvertScratch, APictureBeyondTheLimitIsRefusedFromItsHeader) {
  const fs::path dir = freshDir();
  const Bytes bytes = hugeRle8();
  // Pins the size of the file, so that the contrast with the 4,294,639,620 bytes in the error
  // below (65532 x 65535, one byte per pixel) stays true if the builder changes.
  ASSERT_EQ(bytes.size(), 1080u);
  const std::vector<std::string> paths = {writeFile(dir / "a.bmp", bytes).string(),
                                          writeFile(dir / "b.bmp", bytes).string()};
  dibread::ConvertOptions options = into(dir / "out");
  options.jobs = 2;
  // Past the limits on pixels, which would stop it first.
  options.limits.maxPixels = DIBREAD_UNLIMITED;
  options.limits.maxFilePixels = DIBREAD_UNLIMITED;
  // Both files run at once, and each gets the same full error: the limit is held against one
  // picture and not shared between jobs.
  const auto results = dibread::convertBatch(&VwGetRtns, paths, options);
  for (const dibread::ConvertResult& r : results)
    EXPECT_EQ(r.error, "the picture's scratch file needs 4294639620 bytes, above the limit of "
                       "1073741824 (--max-scratch BYTES raises it)");
  EXPECT_EQ(listDir(dir / "out"), std::vector<std::string>{});
}

TEST(ConvertScratch, TheOutputFileSystemKeepsItsMargin) {
  const fs::path dir = freshDir();
  dibread::ConvertOptions options = into(dir);
  // 2^62 bytes to keep free is more than a real disk has, so the refusal does not depend on the
  // machine running the test.
  options.limits.keepFreeBytes = uint64_t{1} << 62;
  // 127 x 64 RGB pixels, rows of 381 bytes.
  const dibread::ConvertResult r = convertOne(kCorpus / "g" / "rgb24.bmp", options, 1000);
  // 24384 is 64 rows of 381 bytes. The number of free bytes that follows differs from run to run,
  // so the text is checked from both ends and that number is left out.
  const std::string start = "no room for the picture's scratch file of 24384 bytes in " + dir.string() + ": ";
  const std::string end = " bytes free, of which 4611686018427387904 are to stay free";
  EXPECT_EQ(r.error.substr(0, start.size()), start) << r.error;
  // Must come before the next check: with an error shorter than `end`, the subtraction there would
  // wrap around and substr would throw.
  ASSERT_GE(r.error.size(), end.size());
  EXPECT_EQ(r.error.substr(r.error.size() - end.size()), end) << r.error;
  EXPECT_EQ(listDir(dir), std::vector<std::string>{});
}

TEST(ConvertScratch, AFileAtALimitPublishesNothing) {
  // The icon's images as scratch files: 128, 1,024 and 6,912 bytes (opaque,
  // as the filter delivers them).
  const fs::path dir = freshDir();
  dibread::ConvertOptions options = into(dir);
  options.opaque = true;
  // Between the second image's 1,024 bytes and the third's 6,912, so two images succeed before the
  // third is refused. Both must then be dropped, as the empty directory shows.
  options.limits.maxScratchBytes = 2000;
  // A budget of 0 sends even the smallest image to a scratch file; otherwise these images would
  // fit in memory and the limit would not be reached.
  const dibread::ConvertResult r = convertOne(kSamples / "icon.ico", options, 0);
  EXPECT_EQ(r.error, "image 3: the picture's scratch file needs 6912 bytes, above the limit of "
                     "2000 (--max-scratch BYTES raises it)");
  EXPECT_TRUE(r.written.empty());
  EXPECT_EQ(listDir(dir), std::vector<std::string>{});
  // Exactly the size of the largest image, so the limit itself is still allowed. The three
  // together need 8,064 bytes, which shows that the limit holds per picture and not for the file.
  options.limits.maxScratchBytes = 6912;
  const dibread::ConvertResult all = convertOne(kSamples / "icon.ico", options, 0);
  EXPECT_TRUE(all.ok()) << all.error;
  EXPECT_EQ(listDir(dir),
            (std::vector<std::string>{"icon-1.png", "icon-2.png", "icon-3.png", "icon-4.png"}));
}

// ---------------------------------------------------------------------------
// Limits on what one file holds: pixels per image, pixels over all its
// images, images. Tiny hostile files (headers and end-of-bitmap codes) stop
// at the limit from their headers, with one line naming it and the option
// that raises it; a file at a limit publishes nothing.
// ---------------------------------------------------------------------------

TEST(ConvertLimits, AFileAtALimitStopsAndPublishesNothing) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Null leaves the default limits in place. The others are set next to the edge: 1023 against
    // images of 32 x 32 = 1024 pixels, 5 images against 6, and 3 x 1024 = 3072 pixels, which three
    // images fill exactly and the fourth exceeds at 4096.
    void (*limit)(dibread::Limits&);  // lowers one, or none
    std::string want;
  } cases[] = {
      {"an RLE8 picture of 65532 x 65535 in 1,080 bytes", hugeRle8(), nullptr,
       "65532 x 65535 pixels (4294639620), above the limit of 178956970 per image "
       "(--max-pixels N raises it)"},
      {"a picture 65532 wide with one stored line", wideOneLine(), nullptr,
       "65532 x 65535 pixels (4294639620), above the limit of 178956970 per image "
       "(--max-pixels N raises it)"},
      {"an icon of 65,535 entries", iconOfMany(65535, 64), nullptr,
       "more than 4096 images, the limit per file (--max-images N raises it)"},
      {"pixels per image", iconOfMany(6, 32), [](dibread::Limits& l) { l.maxPixels = 1023; },
       "image 1: 32 x 32 pixels (1024), above the limit of 1023 per image (--max-pixels N "
       "raises it)"},
      // The first three images are written, then dropped.
      {"pixels per file", iconOfMany(6, 32), [](dibread::Limits& l) { l.maxFilePixels = 3 * 1024; },
       "image 4: 4096 pixels in the images up to this one, above the limit of 3072 per file "
       "(--max-file-pixels N raises it)"},
      {"images per file", iconOfMany(6, 32), [](dibread::Limits& l) { l.maxImages = 5; },
       "more than 5 images, the limit per file (--max-images N raises it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = freshDir();
    const fs::path input = writeFile(dir / "in.bin", c.bytes);
    // The output goes to a new directory for each case, so that an empty listing speaks of this
    // case alone.
    dibread::ConvertOptions options = into(freshDir("out"));
    if (c.limit) c.limit(options.limits);
    const dibread::ConvertResult r = convertOne(input, options);
    EXPECT_EQ(r.error, c.want);
    EXPECT_TRUE(r.written.empty());
    EXPECT_EQ(listDir(options.outputDir), std::vector<std::string>{});
  }
  // Within the limits the icon converts whole.
  const fs::path dir = freshDir();
  const fs::path out = freshDir("out");
  const dibread::ConvertResult all = convertOne(writeFile(dir / "six.ico", iconOfMany(6, 32)), into(out));
  EXPECT_TRUE(all.ok()) << all.error;
  // The same six images under the default limits, which shows that the lowered limits stopped them
  // above and not something in the file.
  EXPECT_EQ(listDir(out).size(), 6u);
}

// ---------------------------------------------------------------------------
// Files being written have no name until they are complete (or, where the
// file system has no nameless files, a temporary one that SIGINT and SIGTERM
// remove).
// ---------------------------------------------------------------------------
TEST(PendingFile, NamelessUntilPublished) {
  const fs::path dir = freshDir();
  std::string error;
  {
    // The file lives in an inner block so that its destructor runs without a publish. The check
    // after the block then sees what dropping it leaves.
    auto file = dibread::PendingFile::create((dir / "a.png").string(), error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->temporaryPath(), "");
    // Written although it is dropped: a file with content must leave as little behind as an empty
    // one.
    std::fputs("dropped", file->stream());
    EXPECT_EQ(listDir(dir), std::vector<std::string>{});
  }
  EXPECT_EQ(listDir(dir), std::vector<std::string>{}) << "a dropped file leaves nothing";
  // Both ways of writing go through the same steps, and apart from the temporary path and the
  // count of files in between they must behave alike.
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "temporary names" : "nameless");
    dibread::allowNamelessFiles(!named);
    writeFile(dir / "a.png", Bytes{'o', 'l', 'd'});
    auto kept = dibread::PendingFile::create((dir / "a.png").string(), error);
    ASSERT_TRUE(kept) << error;
    EXPECT_EQ(kept->temporaryPath().empty(), !named);
    std::fputs("new", kept->stream());
    // A refused publish must leave the old file as it was, which the check of its bytes below
    // confirms.
    EXPECT_FALSE(kept->publish(false, error));
    EXPECT_EQ(error, (dir / "a.png").string() + " exists (--force replaces it)");
    EXPECT_EQ(readFile(dir / "a.png"), (Bytes{'o', 'l', 'd'}));
    auto replacing = dibread::PendingFile::create((dir / "a.png").string(), error);
    ASSERT_TRUE(replacing) << error;
    std::fputs("new", replacing->stream());
    EXPECT_TRUE(replacing->publish(true, error)) << error;
    EXPECT_EQ(readFile(dir / "a.png"), (Bytes{'n', 'e', 'w'}));
    // Finished first: the stream goes, the file stays pending.
    auto fresh = dibread::PendingFile::create((dir / "b.png").string(), error);
    ASSERT_TRUE(fresh) << error;
    std::fputs("bee", fresh->stream());
    EXPECT_TRUE(fresh->finish(error)) << error;
    EXPECT_EQ(fresh->stream(), nullptr);
    EXPECT_FALSE(fs::exists(dir / "b.png"));
    // With temporary names the two are a.png and the hidden file of `fresh`. `kept` is still in
    // scope here, so the count also shows that its refused publish left no temporary file behind.
    EXPECT_EQ(listDir(dir).size(), named ? 2u : 1u) << "nameless, or under its temporary name";
    EXPECT_TRUE(fresh->publish(false, error)) << error;
    EXPECT_EQ(readFile(dir / "b.png"), (Bytes{'b', 'e', 'e'}));
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"a.png", "b.png"}));
    // Empties the directory for the next round, whose publish of b.png without replacing would
    // otherwise fail.
    fs::remove(dir / "a.png");
    fs::remove(dir / "b.png");
  }
  dibread::allowNamelessFiles(true);
  // Where a nameless file cannot be linked (no /proc): its bytes are copied
  // under a hidden name and published from there, and the files after it
  // are written under hidden names from the start.
  dibread::pretendNoProc(true);
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replacing" : "a new file");
    if (replace) writeFile(dir / "c.png", Bytes{'o', 'l', 'd'});
    auto file = dibread::PendingFile::create((dir / "c.png").string(), error);
    ASSERT_TRUE(file) << error;
    std::fputs("sea", file->stream());
    EXPECT_TRUE(file->publish(replace, error)) << error;
    EXPECT_EQ(readFile(dir / "c.png"), (Bytes{'s', 'e', 'a'}));
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"c.png"});
    fs::remove(dir / "c.png");
  }
  auto later = dibread::PendingFile::create((dir / "d.png").string(), error);
  ASSERT_TRUE(later) << error;
  // Nameless files are still allowed at this point, so the path shows that the failed link of the
  // first file above is remembered and a later file starts under a hidden name.
  EXPECT_NE(later->temporaryPath(), "");
  // Drops the unpublished file before the settings it was made under are changed back.
  later.reset();
  dibread::pretendNoProc(false);
  dibread::allowNamelessFiles(true);
  dibread::allowNamelessFiles(true);
}

TEST(PendingFile, TemporaryNamesGoWithSigintAndSigterm) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    const fs::path dir = freshDir();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave by the signal or by _exit. A plain return would carry on with the tests
    // in a second process, and exit would flush buffers copied from the parent.
    if (child == 0) {
      dibread::allowNamelessFiles(false);
      std::string error;
      auto file = dibread::PendingFile::create((dir / "a.png").string(), error);
      // Status 10 says that no temporary file was there to remove; without this check the empty
      // directory below would prove nothing.
      if (!file || file->temporaryPath().empty() || !fs::exists(file->temporaryPath())) ::_exit(10);
      std::fputs("part of a picture", file->stream());
      // Pushes the text out of the stream's buffer, so the signal meets a file that really holds
      // data.
      std::fflush(file->stream());
      ::raise(signal);
      ::_exit(11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The process has to end by the signal itself even after the clean-up, so that whoever waits
    // for it sees the true cause. A normal exit, such as status 11 when the signal did not end the
    // child, fails here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(listDir(dir), std::vector<std::string>{});
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The command line: one line per failed file on standard error, nothing on
// standard output, the exit status at the end.
// ---------------------------------------------------------------------------
struct CommandRun {
  // Stays -1 when the program did not exit normally, a value no exit status can have.
  int status = -1;
  std::string out, err;
};

// Wraps a word in single quotes for the shell. A quote inside has to close the string, add an
// escaped quote and open it again: it's becomes 'it'\''s'. This is what lets a name with a newline
// or an escape character reach the program unchanged.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the built program through the shell and waits for it. Both outputs go to files in `dir`,
// which must exist; they are read and then removed, so a later listing of the directory shows only
// what the command left.
CommandRun dibhost(const fs::path& dir, const std::vector<std::string>& args) {
  std::string command = quoted((fs::path(DIB_BINARY_DIR) / "dibhost").string());
  for (const std::string& a : args) command += " " + quoted(a);
  command += " >" + quoted((dir / "stdout").string()) + " 2>" + quoted((dir / "stderr").string());
  CommandRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const Bytes out = readFile(dir / "stdout"), err = readFile(dir / "stderr");
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  fs::remove(dir / "stdout");
  fs::remove(dir / "stderr");
  return run;
}

TEST(ConvertCommand, FailedFileIsOneLineAndTheStatusIsOne) {
  const fs::path dir = freshDir();
  const fs::path out = dir / "pngs";
  const std::string missing = (dir / "missing.bmp").string();
  const std::string refused = (kCorpus / "b" / "badwidth.bmp").string();
  const CommandRun run = dibhost(dir, {"convert", (kCorpus / "g" / "pal8.bmp").string(), missing, refused,
                                (kSamples / "icon.ico").string(), "-o", out.string(), "-j", "3"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  std::vector<std::string> lines;
  // Splits standard error at each newline. A last piece without a newline would not be counted,
  // and a message broken over two lines would show up as one line too many.
  for (size_t at = 0, nl; (nl = run.err.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(run.err.substr(at, nl - at));
  // The lines come in the order the jobs end; compared sorted, both sides.
  std::vector<std::string> want = {
      "dibhost: " + refused + ": the filter refused it: status 14 (header refused "
                              "or no usable image in an icon directory)",
      "dibhost: " + missing + ": cannot read it: No such file or directory"};
  std::sort(lines.begin(), lines.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);
  EXPECT_EQ(listDir(out),
            (std::vector<std::string>{"icon-1.png", "icon-2.png", "icon-3.png", "icon-4.png", "pal8.png"}));
}

TEST(ConvertCommand, AllConvertedIsZeroAndUsageErrorsAreTwo) {
  const fs::path dir = freshDir();
  const std::string pal8 = (kCorpus / "g" / "pal8.bmp").string();
  EXPECT_EQ(dibhost(dir, {"convert", pal8, "-o", (dir / "a").string()}).status, 0);
  // The same command a second time: the PNG is now in the way, which is a failed file with status
  // 1 and not a usage error with status 2.
  const CommandRun again = dibhost(dir, {"convert", pal8, "-o", (dir / "a").string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "dibhost: " + pal8 + ": " + (dir / "a" / "pal8.png").string() +
                           " exists (--force replaces it)\n");
  EXPECT_EQ(dibhost(dir, {"convert", pal8, "-o", (dir / "a").string(), "--force"}).status, 0);
  // Also shows that a size may carry a suffix. The rows must equal those of the run without a
  // limit.
  EXPECT_EQ(dibhost(dir, {"convert", pal8, "--max-memory", "1K", "-o", (dir / "b").string()}).status, 0);
  EXPECT_EQ(readPng(dir / "b" / "pal8.png").rows, readPng(dir / "a" / "pal8.png").rows);
  // Stored (level 0): larger, the same pixels.
  EXPECT_EQ(dibhost(dir, {"convert", pal8, "--level", "0", "-o", (dir / "d").string()}).status, 0);
  EXPECT_EQ(readPng(dir / "d" / "pal8.png").rows, readPng(dir / "a" / "pal8.png").rows);
  EXPECT_GT(fs::file_size(dir / "d" / "pal8.png"), fs::file_size(dir / "a" / "pal8.png"));
  // 10 is just above the highest zlib level, 9. The calls from here on are mistakes in the command
  // line itself and must all end with status 2, apart from the status 1 of a file that fails.
  EXPECT_EQ(dibhost(dir, {"convert", pal8, "-o", (dir / "c").string(), "--level", "10"}).status, 2);

  EXPECT_EQ(dibhost(dir, {"convert", pal8}).status, 2) << "no -o";
  EXPECT_EQ(dibhost(dir, {"convert", "-o", (dir / "c").string()}).status, 2) << "no FILE";
  EXPECT_EQ(dibhost(dir, {"convert", pal8, "-o", (dir / "c").string(), "-j", "0"}).status, 2);
  EXPECT_EQ(dibhost(dir, {"convert", pal8, "-o", (dir / "c").string(), "--max-memory", "lots"}).status, 2);
}

// The options the commands share (--type, --offset, --filter) mean the same
// in convert and info: a bitmap 100 bytes into a file is found there.
TEST(ConvertCommand, TheSharedOptionsInConvertAndInfo) {
  const fs::path dir = freshDir();
  const Bytes bmp = readFile(kCorpus / "g" / "pal8.bmp");
  // 100 bytes of 0xEE, which is no known file start, so detection can succeed only at the offset
  // given.
  Bytes shifted(100, 0xEE);
  shifted.insert(shifted.end(), bmp.begin(), bmp.end());
  const std::string inside = writeFile(dir / "inside.bin", shifted).string();
  const std::string pal8 = writeFile(dir / "pal8.bmp", bmp).string();
  const std::string filter = (fs::path(DIB_BINARY_DIR) / "libdibfilter.so").string();
  EXPECT_EQ(dibhost(dir, {"convert", pal8, "-o", (dir / "plain").string()}).status, 0);
  const CommandRun shiftedRun = dibhost(
      dir, {"convert", inside, "--offset", "100", "--filter", filter, "-o", (dir / "a").string()});
  EXPECT_EQ(shiftedRun.status, 0) << shiftedRun.err;
  EXPECT_EQ(readPng(dir / "a" / "inside.png").rows, readPng(dir / "plain" / "pal8.png").rows);
  const CommandRun typed = dibhost(
      dir, {"convert", inside, "--offset", "100", "--type", "1500", "-o", (dir / "b").string()});
  EXPECT_EQ(typed.status, 0) << typed.err;
  // With the type given there is nothing to detect, and the outcome must be the same file byte for
  // byte as with detection.
  EXPECT_EQ(readFile(dir / "b" / "inside.png"), readFile(dir / "a" / "inside.png"));
  const CommandRun untold = dibhost(dir, {"convert", inside, "-o", (dir / "c").string()});
  // The same file without its offset fails as a file, status 1: the command line was in order.
  EXPECT_EQ(untold.status, 1);
  EXPECT_NE(untold.err.find("cannot tell the file type"), std::string::npos) << untold.err;

  const CommandRun info = dibhost(dir, {"info", "--offset", "100", "--filter", filter, inside});
  EXPECT_EQ(info.status, 0) << info.err;
  const CommandRun plain = dibhost(dir, {"info", pal8});
  // The same section: the columns after the file's name.
  auto section = [](const std::string& out) { return out.substr(out.find("  1500  ")); };
  EXPECT_EQ(section(info.out), section(plain.out));
  for (const char* command : {"convert", "info", "check-resume", "trace"}) {
    SCOPED_TRACE(command);
    // 4294967296 is 2^32, the first value that does not fit in 32 bits, and must be refused as a
    // usage error.
    std::vector<std::string> args = {command, "--offset", "4294967296", pal8};
    // convert without -o would end with status 2 for that reason alone, and the check of the
    // offset would prove nothing.
    if (std::string(command) == "convert") args.insert(args.end(), {"-o", (dir / "d").string()});
    EXPECT_EQ(dibhost(dir, args).status, 2);
    // Reuses the arguments with the option and its value replaced in place, which is why they
    // stand at positions 1 and 2. A filter that cannot be loaded gives status 1, unlike the offset
    // above.
    args[1] = "--filter";
    args[2] = (dir / "none.so").string();
    const CommandRun missing = dibhost(dir, args);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.so"), std::string::npos) << missing.err;
  }
  // --type 0 is the identifier 0 handed to the filter, which refuses it,
  // in every command alike.
  const CommandRun zeroTrace = dibhost(dir, {"trace", "--type", "0", "--lines", "none", pal8});
  // trace reports the conversation with the filter, so a refusal is a result it shows and not a
  // failure of its own: status 0 here, where convert and info below give 1.
  EXPECT_EQ(zeroTrace.status, 0);
  EXPECT_EQ(zeroTrace.out.substr(0, zeroTrace.out.find('\n')), "> VwStreamOpen 0");
  EXPECT_NE(zeroTrace.out.find("\n< 9 "), std::string::npos) << zeroTrace.out;
  const CommandRun zeroConvert = dibhost(dir, {"convert", "--type", "0", pal8, "-o", (dir / "e").string()});
  EXPECT_EQ(zeroConvert.status, 1);
  EXPECT_NE(zeroConvert.err.find("status 9"), std::string::npos) << zeroConvert.err;
  const CommandRun zeroInfo = dibhost(dir, {"info", "--type", "0", pal8});
  EXPECT_EQ(zeroInfo.status, 1);
  EXPECT_NE(zeroInfo.out.find("status 9"), std::string::npos) << zeroInfo.out;
}

// A file that ends before its image does is converted and named with a
// warning, or fails with --strict; info tells it per image.
TEST(ConvertCommand, ATruncatedFileIsSaidAloud) {
  const fs::path dir = freshDir();
  Bytes whole = readFile(kCorpus / "g" / "pal8.bmp");
  // The end of the file goes. pal8.bmp is stored bottom-up, so the rows that are lost are the top
  // ones of the picture.
  whole.resize(whole.size() - 1000);
  const std::string cut = writeFile(dir / "cut.bmp", whole).string();
  const CommandRun converted = dibhost(dir, {"convert", cut, "-o", (dir / "a").string()});
  // A warning does not change the exit status; a script that must notice a cut file has to use
  // --strict.
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.err, "dibhost: " + cut + ": warning: the file ends before the image does; "
                                               "its missing rows are black (index 0)\n");
  EXPECT_EQ(listDir(dir / "a"), std::vector<std::string>{"cut.png"});
  const CommandRun strict = dibhost(dir, {"convert", "--strict", cut, "-o", (dir / "b").string()});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("strict: not converted"), std::string::npos) << strict.err;
  // Either is right, a directory never made or an empty one. The existence is asked first because
  // listDir would throw.
  EXPECT_TRUE(!fs::exists(dir / "b") || listDir(dir / "b").empty());
  const CommandRun info = dibhost(dir, {"info", "--json", cut});
  EXPECT_NE(info.out.find("\"truncated\": true"), std::string::npos) << info.out;
  // The whole file is the counterpart: without it, a field that said true for each file would
  // pass.
  const CommandRun whole_info = dibhost(dir, {"info", "--json", (kCorpus / "g" / "pal8.bmp").string()});
  EXPECT_NE(whole_info.out.find("\"truncated\": false"), std::string::npos) << whole_info.out;
}

TEST(ConvertCommand, AFileAtALimitIsOneLine) {
  const fs::path dir = freshDir();
  const std::string huge = writeFile(dir / "huge.bmp", hugeRle8()).string();
  const std::string out = (dir / "out").string();
  const CommandRun run = dibhost(dir, {"convert", huge, "-o", out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dibhost: " + huge +
                         ": 65532 x 65535 pixels (4294639620), above the limit of 178956970 per "
                         "image (--max-pixels N raises it)\n");
  // Past the pixel limits, the scratch file's is next.
  const CommandRun scratch = dibhost(dir, {"convert", huge, "-o", out, "--max-pixels", "5000000000",
                                           "--max-file-pixels", "5000000000"});
  EXPECT_EQ(scratch.status, 1);
  EXPECT_EQ(scratch.err, "dibhost: " + huge +
                             ": the picture's scratch file needs 4294639620 bytes, above the limit of "
                             "1073741824 (--max-scratch BYTES raises it)\n");
  // Lists the directory without asking whether it exists, so the failed runs above are expected to
  // have made it.
  EXPECT_EQ(listDir(out), std::vector<std::string>{});
  EXPECT_EQ(dibhost(dir, {"convert", huge, "-o", out, "--max-scratch", "1x"}).status, 2);
  EXPECT_EQ(dibhost(dir, {"convert", huge, "-o", out, "--max-pixels", "many"}).status, 2);
  EXPECT_EQ(dibhost(dir, {"convert", huge, "-o", out, "--max-images"}).status, 2);
}

TEST(ConvertCommand, FileNamesWithControlCharactersAreEscaped) {
  const fs::path dir = freshDir();
  // A newline would split the message in two, and the escape sequence would act on a terminal. The
  // file need not exist, since the error for a missing one already prints the name.
  const std::string odd = (dir / "two\nlines\x1b[2J.bmp").string();
  const CommandRun run = dibhost(dir, {"convert", odd, "-o", (dir / "out").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dibhost: " + dir.string() +
                         "/two\\x0alines\\x1b[2J.bmp: cannot read it: No such file or directory\n");
}

// Starts dibhost with `args`, its output thrown away; its process id.
pid_t startDibhost(const std::vector<std::string>& args) {
  // Returns at once, unlike dibhost() above, and without a shell in between, so the process id is
  // that of the program and a signal sent to it reaches the program itself. The caller has to wait
  // for it.
  return dibtest::startProgram(fs::path(DIB_BINARY_DIR) / "dibhost", args, "/dev/null", "/dev/null");
}

// Whether process `pid` has a file in `dir` open, as its descriptors in
// /proc show them.
bool hasFileOpenIn(pid_t pid, const fs::path& dir) {
  // The slash at the end keeps a directory whose name merely begins alike, such as out15 beside
  // out1, from matching.
  const std::string prefix = dir.string() + "/";
  std::error_code ec;
  // With the error code, a process that has already gone gives an empty loop and the answer false,
  // not an exception.
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    // A descriptor can be closed between the listing and this call; the link then cannot be read
    // and is skipped. For a file without a name Linux still shows a path inside its directory, so
    // such files are found as well.
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target.string().compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// A batch ended by a signal while its PNG files are being written leaves
// nothing but complete PNG files under their own names.
TEST(ConvertCommand, AKilledBatchLeavesNoFileBehind) {
  const fs::path dir = freshDir();
  // 12000 x 12000 8-bit top-down without stored lines (they read as 0):
  // 144 MB of rows to compress from a file of 1 KB.
  std::vector<uint32_t> greys(256);
  // Repeats the value in all three channels: 0x80 gives 0x808080.
  for (uint32_t i = 0; i < 256; ++i) greys[i] = i * 0x010101;
  // 12000 x 12000 is 144,000,000 pixels, below the default limit of 178,956,970 per image, so the
  // batch is not refused before it writes.
  const Bytes picture = Bmp().size(12000, -12000).bits(8).palette(greys).build();
  std::vector<std::string> inputs;
  for (int i = 1; i <= 8; ++i)
    inputs.push_back(writeFile(dir / ("z" + std::to_string(i) + ".bmp"), picture).string());
  // SIGKILL cannot be caught, so no clean-up code runs there and only files without a name can
  // vanish by themselves. The other two can be handled by the program.
  for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    const fs::path out = freshDir("out" + std::to_string(signal));
    std::vector<std::string> args = {"convert", "-j", "4", "-o", out.string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const pid_t pid = startDibhost(args);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool writing = false;
    // Polls every 200 microseconds until a file in the output directory is open, so the signal
    // falls while one is being written. A fixed delay would be too short or too long on some
    // machines. If the program ends first, waitpid says so and the loop ends too.
    for (;;) {
      if ((writing = hasFileOpenIn(pid, out))) break;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      ::usleep(200);
    }
    // Must come before the kill: when the loop ended through waitpid, the process is already gone
    // and its id may belong to another one.
    ASSERT_TRUE(writing) << "the batch ended before a PNG file was seen being written";
    ::kill(pid, signal);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    for (const std::string& name : listDir(out)) {
      // Complete files may be there or not, depending on the moment of the signal. What is there
      // has to be named z1.png to z8.png in form, 6 characters long, and the next line reads it to
      // the end.
      EXPECT_TRUE(name.size() == 6 && name[0] == 'z' && name.substr(2) == ".png") << "left behind: " << name;
      EXPECT_EQ(readPng(out / name).error, "") << name;
    }
  }
}

TEST(InfoCommand, TableOnStandardOutputAndRefusalsMakeTheStatusOne) {
  const fs::path dir = freshDir();
  const std::string pal8 = (kCorpus / "g" / "pal8.bmp").string();
  const CommandRun good = dibhost(dir, {"info", pal8});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(good.out.substr(0, 5), "file ");
  const CommandRun refused = dibhost(dir, {"info", "--json", pal8, (kCorpus / "b" / "badwidth.bmp").string()});
  EXPECT_EQ(refused.status, 1);
  // info reports a refused file in its table or JSON on standard output, so standard error stays
  // empty and only the status tells of it.
  EXPECT_EQ(refused.err, "");
  EXPECT_NE(refused.out.find("\"status\": 14"), std::string::npos) << refused.out;
  EXPECT_EQ(dibhost(dir, {"info"}).status, 2);
}

TEST(InfoCommand, AFileAtALimitIsOneLineAndTheStatusOne) {
  const fs::path dir = freshDir();
  const std::string huge = writeFile(dir / "huge.bmp", hugeRle8()).string();
  const CommandRun run = dibhost(dir, {"info", huge});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dibhost: " + huge +
                         ": 65532 x 65535 pixels (4294639620), above the limit of 178956970 per "
                         "image (--max-pixels N raises it)\n");
  // The limit stops the decoding and not the report: the size from the header still appears,
  // together with a note that the picture was not decoded.
  EXPECT_NE(run.out.find("65532  65535"), std::string::npos) << "the header is reported: " << run.out;
  EXPECT_NE(run.out.find("not decoded: beyond a limit"), std::string::npos) << run.out;
  // 20000 x 10000: beyond both pixel limits by their defaults, within them raised.
  const std::string wide = writeFile(dir / "wide.bmp", dibtest::emptyRle8(20000, 10000)).string();
  // 20000 x 10000 is 200,000,000 pixels, above the default of 178,956,970.
  EXPECT_EQ(dibhost(dir, {"info", wide}).status, 1);
  // Raising one limit is not enough, because the image also counts towards the total of its file,
  // which has a limit of its own.
  EXPECT_EQ(dibhost(dir, {"info", "--max-pixels", "200000000", wide}).status, 1) << "per file too";
  const CommandRun raised =
      dibhost(dir, {"info", "--max-pixels", "200000000", "--max-file-pixels", "200000000", wide});
  // Both limits equal the number of pixels exactly, so a picture at the limit is still decoded.
  EXPECT_EQ(raised.status, 0) << raised.err;
  EXPECT_EQ(raised.err, "");
  EXPECT_NE(raised.out.find("bottom-up  10000"), std::string::npos) << raised.out;
}
