// The info report: what it gathers per file and section equals what a plain
// recording of the same drive saw; its table and JSON, golden; the statuses
// of refused files with their meanings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "platform/platform.h"
#include "support/bytes.h"
#include "support/hostile_files.h"
#include "dibread/file.h"
#include "dibread/detect.h"
#include "dibread/session.h"
#include "dibread/file_object.h"
#include "dibread/info.h"
#include "dibread/picture_file.h"

namespace {

namespace fs = std::filesystem;
using dibtest::Bmp;
using dibtest::ByteWriter;
using dibtest::Bytes;

const fs::path kCorpus = fs::path(DIB_CORPUS_DIR) / "bmpsuite";
const fs::path kSamples = fs::path(DIB_SOURCE_DIR) / "samples";

// What the filter handed over per section start, recorded by a sink that
// only copies: the property values come from OutTagData, the statuses from
// the calls' answers.
struct Seen {
  // Set when the section start answers; any value other than 0 means the section was refused.
  int16_t status = 0;
  // Stays false when no header record arrives, and `header` is then all zeros and must not be
  // compared.
  bool hasHeader = false;
  BitmapHeaderRecord header{};
  // Keyed by property number: 235 is the width, 236 the height and 237 the bit count stored in the
  // file.
  std::map<uint32_t, uint32_t> properties;
  size_t paletteEntries = 0;
  uint64_t lines = 0;
  // Codes in the order they were reported, so the comparison with the report covers order and
  // repeats as well.
  std::vector<uint32_t> failures;
};

// Each section start appends a `Seen`, and the callbacks that follow write into the last one. They
// rely on onSection having come first: back() on an empty vector is undefined, and only onFailure
// checks for that.
class Recorder final : public dibread::Sink {
 public:
  dibread::OpenAnswer opened;
  std::vector<Seen> sections;
  void onOpened(const dibread::OpenAnswer& a) override { opened = a; }
  void onSection() override { sections.emplace_back(); }
  void onSectionDone(int16_t status) override { sections.back().status = status; }
  // A null record is ignored, which leaves hasHeader false, so the section counts as one without a
  // header.
  void onBitmapHeader(const BitmapHeaderRecord* r) override {
    if (!r) return;
    sections.back().header = *r;
    sections.back().hasHeader = true;
  }
  void onPaletteEntry(uint32_t, uint32_t, uint32_t) override { ++sections.back().paletteEntries; }
  void onScanLine(const uint8_t*, uint64_t) override { ++sections.back().lines; }
  // A failure reported before the first section has no entry to belong to and is dropped.
  void onFailure(uint32_t code) override {
    if (!sections.empty()) sections.back().failures.push_back(code);
  }
  // A property arrives in two calls: this one names it, onTagData brings its value. The id is held
  // in `property_` in between.
  void onTagBegin(uint32_t kind, uint32_t id, const void*) override {
    if (kind == 0xA0100000) property_ = id;
  }
  // The four bytes are copied with memcpy because an untyped pointer promises no alignment for a
  // uint32_t. A null value is recorded as 0, and a property sent twice keeps the later value.
  void onTagData(uint16_t, uint32_t, const void* value) override {
    uint32_t v = 0;
    if (value) std::memcpy(&v, value, 4);
    sections.back().properties[property_] = v;
  }

 private:
  uint32_t property_ = 0;
};

// Moves the file to the resolved offset before driving it, since the picture need not begin at
// byte 0. A drive error is a non-fatal failure here, and the caller still gets whatever was
// recorded up to then.
Recorder record(dibread::FileObject& file, const dibread::Start& start) {
  Recorder r;
  file.setPos(start.offset);
  EXPECT_EQ(dibread::driveFile(&VwGetRtns, file, start.type, r), "");
  return r;
}

// Returns null only when the file cannot be opened. If the start cannot be resolved, the test is
// marked failed but the file is still returned and `start` keeps the caller's value. EXPECT is
// used throughout because ASSERT needs a function returning void.
std::unique_ptr<dibread::DiskFile> openFile(const fs::path& path, dibread::Start& start) {
  std::string error;
  auto file = dibread::DiskFile::open(path.string(), error);
  EXPECT_TRUE(file) << error;
  if (!file) return nullptr;
  const auto s = dibread::resolveStart(*file, std::nullopt, std::nullopt, error);
  EXPECT_TRUE(s) << error;
  if (s) start = *s;
  return file;
}

// ---------------------------------------------------------------------------
// The report of a file equals the recording of the same drive.
// ---------------------------------------------------------------------------
class InfoOfFile : public ::testing::TestWithParam<fs::path> {};

// Reads the file twice by separate routes: once through the Recorder, once through describePath,
// which is given only the path and so does not depend on where the first drive left `file`. The
// two results are then matched section by section.
TEST_P(InfoOfFile, EqualsWhatTheFilterHandedOver) {
  const fs::path path = GetParam();
  dibread::Start start{};
  auto file = openFile(path, start);
  ASSERT_TRUE(file);
  const Recorder seen = record(*file, start);
  const dibread::FileInfo info = dibread::describePath(&VwGetRtns, path.string(), std::nullopt);

  EXPECT_EQ(info.error, "");
  EXPECT_EQ(info.input, path.string());
  EXPECT_EQ(info.type, start.type);
  EXPECT_TRUE(info.typeDetected);
  // Fatal, because the lines below dereference the optional.
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.opened->status, seen.opened.status);
  EXPECT_EQ(info.opened->name, seen.opened.name);
  // The filter's sections, then the PNG images of an icon, which it passes
  // over (the sample icon's last entry is one).
  ASSERT_GE(info.pictures.size(), seen.sections.size());
  // Begins after the last recorded section, so the loop does nothing for files whose pictures all
  // came from the filter.
  for (size_t i = seen.sections.size(); i < info.pictures.size(); ++i)
    EXPECT_EQ(info.pictures[i].depth, 32u) << "a PNG image after the filter's";
  for (size_t i = 0; i < seen.sections.size(); ++i) {
    SCOPED_TRACE("section " + std::to_string(i + 1));
    const dibread::Picture& p = info.pictures[i];
    const Seen& s = seen.sections[i];
    // Pictures are numbered from 1, the vector from 0.
    EXPECT_EQ(p.index, i + 1);
    EXPECT_EQ(p.status, s.status);
    EXPECT_EQ(p.hasHeader, s.hasHeader);
    // A refused section has no header to compare; for it only the status, properties, counts and
    // failures below are checked.
    if (s.hasHeader) {
      // The header record, and the size properties that go with it.
      EXPECT_EQ(p.width, s.header.width);
      EXPECT_EQ(p.height, s.header.height);
      // This is the depth of the lines handed over, which can differ from the file's own bit count
      // checked further down: the sample icon's third image has 32 bits in the file and is
      // delivered with 24.
      EXPECT_EQ(p.depth, s.header.bitsPerPixel);
      EXPECT_EQ(p.flags, s.header.flags);
      EXPECT_EQ(p.dpiX, s.header.dpiX);
      EXPECT_EQ(p.dpiY, s.header.dpiY);
      // Wrapping both sides in an optional turns a missing property into a reported mismatch.
      // Calling at() without the count() test would throw instead.
      EXPECT_EQ(std::optional(p.width), s.properties.count(235) ? std::optional(s.properties.at(235)) : std::nullopt);
      EXPECT_EQ(std::optional(p.height), s.properties.count(236) ? std::optional(s.properties.at(236)) : std::nullopt);
    }
    // Compared outside the header block because the field is itself optional: where property 237
    // never came, the report must hold no value rather than 0.
    EXPECT_EQ(p.fileDepth, s.properties.count(237) ? std::optional(s.properties.at(237)) : std::nullopt);
    EXPECT_EQ(p.paletteEntries, s.paletteEntries);
    EXPECT_EQ(p.lines, s.lines);
    EXPECT_EQ(p.failures, s.failures);
    // The total is a field separate from the list; for these files the two must agree.
    EXPECT_EQ(p.failureTotal, s.failures.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, InfoOfFile,
    ::testing::Values(kCorpus / "g" / "pal1.bmp", kCorpus / "g" / "pal4rle.bmp",
                      kCorpus / "g" / "pal8topdown.bmp", kCorpus / "g" / "pal8os2.bmp",
                      kCorpus / "g" / "pal8nonsquare.bmp", kCorpus / "g" / "rgb16-565.bmp",
                      kCorpus / "g" / "rgb32.bmp", kCorpus / "b" / "badheadersize.bmp",
                      kCorpus / "b" / "badwidth.bmp", kSamples / "icon.ico",
                      kSamples / "arrow.cur", kSamples / "stretchdib.wmf",
                      kSamples / "preview.cdr"),
    [](const auto& p) {
      // Test names may hold only letters, digits and underscores, so other characters are
      // replaced: g/rgb16-565.bmp becomes g_rgb16_565. The folder name is included so that equal
      // stems in different folders stay distinct. The cast matters because isalnum is undefined
      // for negative char values.
      std::string name = p.param.parent_path().filename().string() + "_" + p.param.stem().string();
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// ---------------------------------------------------------------------------
// The table and the JSON, golden, over samples, a refused file and a file
// that is not there.
// ---------------------------------------------------------------------------
std::vector<dibread::FileInfo> goldenFiles() {
  std::vector<dibread::FileInfo> files;
  const std::pair<fs::path, const char*> inputs[] = {
      {kSamples / "icon.ico", "icon.ico"},
      {kSamples / "bmp8-topdown.bmp", "bmp8-topdown.bmp"},
      {kCorpus / "b" / "badwidth.bmp", "badwidth.bmp"},
      {kSamples / "missing.bmp", "missing.bmp"},
  };
  for (const auto& [path, shown] : inputs) {
    files.push_back(dibread::describePath(&VwGetRtns, path.string(), std::nullopt));
    // The full path depends on where the tree is checked out, so the short name replaces it to
    // keep the expected text the same everywhere.
    files.back().input = shown;
  }
  return files;
}

TEST(InfoReport, Table) {
  // The "bits" column is the file's bit count and "depth" the delivered one, as the 32 and 24 of
  // image 3 show. A resolution of 0 prints as "-". A refused image or an unreadable file replaces
  // the remaining columns with a message.
  EXPECT_EQ(dibread::formatInfoTable(goldenFiles()),
            "file              type  name            image  width  height  bits  depth  palette  dpi    order      lines  failures\n"
            "icon.ico          1515  Windows Icon    1      16     16      4     4      16       -      bottom-up  16     -\n"
            "icon.ico          1515  Windows Icon    2      32     32      8     8      256      -      bottom-up  32     -\n"
            "icon.ico          1515  Windows Icon    3      48     48      32    24     0        -      bottom-up  48     -\n"
            "icon.ico          1515  Windows Icon    4      64     64      32    32     0        -      top-down   64     -\n"
            "bmp8-topdown.bmp  1500  Windows Bitmap  1      64     48      8     8      256      72x72  top-down   48     -\n"
            "badwidth.bmp      1500  Windows Bitmap  1      refused: status 14 (header refused or no usable image in an icon directory)\n"
            "missing.bmp       -     -               error: cannot read it: No such file or directory\n");
}

TEST(InfoReport, Json) {
  // Unlike the table, a resolution of 0 is written as 0 here. "meaning" appears only beside a
  // non-zero status, and a file that could not be read has just its name and the error.
  EXPECT_EQ(dibread::formatInfoJson(goldenFiles()),
            "[\n"
            " {\"file\": \"icon.ico\", \"type\": 1515, \"type_detected\": true, \"name\": \"Windows Icon\", \"status\": 0, \"images\": [\n"
            "   {\"image\": 1, \"status\": 0, \"width\": 16, \"height\": 16, \"file_bits\": 4, \"depth\": 4, \"palette\": 16, \"dpi_x\": 0, \"dpi_y\": 0, \"order\": \"bottom-up\", \"flags\": 9, \"lines\": 16, \"truncated\": false, \"alpha\": true, \"failures\": []},\n"
            "   {\"image\": 2, \"status\": 0, \"width\": 32, \"height\": 32, \"file_bits\": 8, \"depth\": 8, \"palette\": 256, \"dpi_x\": 0, \"dpi_y\": 0, \"order\": \"bottom-up\", \"flags\": 9, \"lines\": 32, \"truncated\": false, \"alpha\": true, \"failures\": []},\n"
            "   {\"image\": 3, \"status\": 0, \"width\": 48, \"height\": 48, \"file_bits\": 32, \"depth\": 24, \"palette\": 0, \"dpi_x\": 0, \"dpi_y\": 0, \"order\": \"bottom-up\", \"flags\": 33, \"lines\": 48, \"truncated\": false, \"alpha\": true, \"failures\": []},\n"
            "   {\"image\": 4, \"status\": 0, \"width\": 64, \"height\": 64, \"file_bits\": 32, \"depth\": 32, \"palette\": 0, \"dpi_x\": 0, \"dpi_y\": 0, \"order\": \"top-down\", \"flags\": 0, \"lines\": 64, \"truncated\": false, \"alpha\": true, \"failures\": []}\n"
            "  ]},\n"
            " {\"file\": \"bmp8-topdown.bmp\", \"type\": 1500, \"type_detected\": true, \"name\": \"Windows Bitmap\", \"status\": 0, \"images\": [\n"
            "   {\"image\": 1, \"status\": 0, \"width\": 64, \"height\": 48, \"file_bits\": 8, \"depth\": 8, \"palette\": 256, \"dpi_x\": 72, \"dpi_y\": 72, \"order\": \"top-down\", \"flags\": 8, \"lines\": 48, \"truncated\": false, \"alpha\": false, \"failures\": []}\n"
            "  ]},\n"
            " {\"file\": \"badwidth.bmp\", \"type\": 1500, \"type_detected\": true, \"name\": \"Windows Bitmap\", \"status\": 14, \"meaning\": \"header refused or no usable image in an icon directory\", \"images\": [\n"
            "   {\"image\": 1, \"status\": 14, \"meaning\": \"header refused or no usable image in an icon directory\", \"failures\": []}\n"
            "  ]},\n"
            " {\"file\": \"missing.bmp\", \"error\": \"cannot read it: No such file or directory\"}\n"
            "]\n");
}

TEST(InfoReport, JsonStringsStayValid) {
  dibread::FileInfo f;
  f.input = std::string("a\"b\\c\nd\x01") + "\xC3\xA9" + "\xFF" + "\xE2\x82";
  f.error = "x";
  EXPECT_EQ(dibread::formatInfoJson({f}),
            "[\n {\"file\": \"a\\\"b\\\\c\\u000ad\\u0001\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\", "
            "\"error\": \"x\"}\n]\n");
  // No files still gives a complete JSON array.
  EXPECT_EQ(dibread::formatInfoJson({}), "[]\n");
}

// ---------------------------------------------------------------------------
// Statuses and their meanings: 9 and 14 from the filter's answers, 13 from a
// line buffer that cannot be had.
// ---------------------------------------------------------------------------
TEST(InfoReport, StatusMeanings) {
  EXPECT_EQ(dibread::statusMeaning(9), "not readable as this type");
  EXPECT_EQ(dibread::statusMeaning(13), "no memory");
  EXPECT_EQ(dibread::statusMeaning(14), "header refused or no usable image in an icon directory");
}

// The type is given rather than detected, and reading starts at byte 0. There is no path to
// report, so a fixed name is filled in for the expected tables.
dibread::FileInfo describeBytes(Bytes bytes, int16_t type) {
  dibread::MemoryFile file(std::move(bytes));
  dibread::FileInfo f = dibread::describeFile(&VwGetRtns, file, dibread::Start{type, 0});
  f.input = "in";
  return f;
}

TEST(InfoReport, OpenRefusedWithNine) {
  // A DIB with a zero width is refused at open.
  const dibread::FileInfo f = describeBytes(Bmp().size(0, 1).bits(8).noFileHeader().build(), 5009);
  // Refusal at open means no section was started, hence no pictures. The table still prints one
  // row for the file, with its type and name.
  EXPECT_EQ(f.status(), 9);
  EXPECT_TRUE(f.pictures.empty());
  EXPECT_EQ(dibread::formatInfoTable({f}),
            "file  type  name            image  width  height  bits  depth  palette  dpi  order  lines  failures\n"
            "in    5009  Windows Bitmap  refused: status 9 (not readable as this type)\n");
}

TEST(InfoReport, NoMemoryIsThirteen) {
  // Four 8-bit pixels make a 4-byte row, already a multiple of four, so two rows need 8 bytes
  // without padding.
  const Bytes bmp = Bmp().size(4, 2).bits(8).pixels(Bytes(8, 1)).build();
  // The n-th allocation of the filter fails; one of them is the line buffer.
  bool seen = false;
  // Which allocation is the line buffer is not assumed: the failing one moves from the first to
  // the sixth until status 13 appears.
  for (uint64_t n = 1; n <= 6 && !seen; ++n) {
    DibPlatformFailAllocation(n);
    const dibread::FileInfo f = describeBytes(bmp, 1500);
    // Reset straight after the call, before any `continue` or fatal check can leave the loop body,
    // so the setting does not carry over into later tests.
    DibPlatformFailAllocation(0);
    if (f.status() != 13) continue;
    seen = true;
    // The open succeeded and the section start failed, so the refused section has a picture entry
    // of its own.
    ASSERT_EQ(f.pictures.size(), 1u);
    EXPECT_EQ(f.pictures[0].status, 13);
    EXPECT_NE(dibread::formatInfoTable({f}).find("refused: status 13 (no memory)"), std::string::npos);
  }
  // Without this the test would pass when no allocation led to status 13, as the checks inside the
  // loop would never run.
  EXPECT_TRUE(seen) << "no allocation failure gave status 13";
}

TEST(InfoReport, FailuresAreListed) {
  // An icon entry 8 pixels wide whose header says 4: the filter reports 9 and
  // reads the image with the header's width.
  ByteWriter w;
  // The directory header takes 6 bytes and its single entry 16, which puts the image at 22.
  w.u16(0).u16(1).u16(1);
  // The image size adds up as 40 for the header, 8 for two palette entries, 8 for two colour rows
  // and 8 for two mask rows.
  w.u8(8).u8(2).u8(2).u8(0).u16(1).u16(1).u32(40 + 8 + 8 + 8).u32(22);
  // The height of 4 counts colour rows and mask rows together, so the picture has 2 lines.
  w.u32(40).i32(4).i32(4).u16(1).u16(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
  w.u32(0).u32(0xFFFFFF);
  // Written low byte first, 0x90 starts its row with the bits 1001 and 0x60 with 0110. Four 1-bit
  // pixels still occupy a 4-byte row.
  w.u32(0x90).u32(0x60);  // the two colour rows
  w.u32(0).u32(0);        // the mask
  const dibread::FileInfo f = describeBytes(w.take(), 1515);
  ASSERT_EQ(f.pictures.size(), 1u);
  EXPECT_EQ(f.pictures[0].failures, std::vector<uint32_t>{9});
  // The expected row shows width 4 from the header, both lines delivered and the 9 under failures:
  // the mismatch is reported without refusing the image. The heading line is cut off before
  // comparing.
  const std::string table = dibread::formatInfoTable({f});
  EXPECT_EQ(table.substr(table.find('\n') + 1),
            "in    1515  Windows Icon  1      4      2       1     1      2        -    bottom-up  2      9\n");
}

// Tiny hostile files stop at a limit: an image beyond a pixel limit is
// reported from its header, its lines not decoded, nothing after it; a
// directory of more images than allowed is reported up to the limit.
TEST(InfoReport, LimitsEndTheReport) {
  // In the per-file case each image is 32 x 32, or 1024 pixels. Three add up to 3072, which equals
  // the limit and is allowed; the fourth brings the sum to 4096 and ends the report.
  struct Case {
    const char* name;
    Bytes bytes;
    int16_t type;
    // Null keeps the default limits. A plain function pointer is enough because the lambda
    // captures nothing.
    void (*limit)(dibread::Limits&);
    size_t pictures;  // the last one beyond the limit when `beyond`
    bool beyond;
    std::string limitReached;
  } cases[] = {
      {"an RLE8 picture of 65532 x 65535 in 1,080 bytes", dibtest::hugeRle8(), 1500, nullptr, 1,
       true,
       "65532 x 65535 pixels (4294639620), above the limit of 178956970 per image (--max-pixels "
       "N raises it)"},
      {"a picture 65532 wide with one stored line", dibtest::wideOneLine(), 1500, nullptr, 1, true,
       "65532 x 65535 pixels (4294639620), above the limit of 178956970 per image (--max-pixels "
       "N raises it)"},
      {"an icon of 65,535 entries", dibtest::iconOfMany(65535, 64), 1515, nullptr, 4096, false,
       "more than 4096 images, the limit per file (--max-images N raises it)"},
      {"pixels per file", dibtest::iconOfMany(6, 32), 1515,
       [](dibread::Limits& l) { l.maxFilePixels = 3 * 1024; }, 4, true,
       "image 4: 4096 pixels in the images up to this one, above the limit of 3072 per file "
       "(--max-file-pixels N raises it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dibread::MemoryFile file(c.bytes);
    dibread::Limits limits;
    if (c.limit) c.limit(limits);
    const dibread::FileInfo f = dibread::describeFile(&VwGetRtns, file, dibread::Start{c.type, 0}, limits);
    // Reaching a limit is not an error: the text goes into `limit`, and `error` stays empty.
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.limit, c.limitReached);
    ASSERT_EQ(f.pictures.size(), c.pictures);
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty vector.
    for (size_t i = 0; i + 1 < f.pictures.size(); ++i) EXPECT_TRUE(f.pictures[i].decoded);
    const dibread::Picture& last = f.pictures.back();
    // A pixel limit leaves the offending image as the last entry, undecoded. The image count limit
    // adds no such entry, so there the last one is decoded like the rest.
    EXPECT_EQ(last.decoded, !c.beyond);
    EXPECT_TRUE(last.hasHeader);
    if (c.beyond) {
      EXPECT_EQ(last.lines, 0u);
    }
  }
  // The same oversized picture, now for how both formats show undecoded lines: "-" with a closing
  // note in the table, null in the JSON. The status stays 0 in both, as nothing was refused.
  dibread::MemoryFile huge(dibtest::hugeRle8());
  dibread::FileInfo f = dibread::describeFile(&VwGetRtns, huge, dibread::Start{1500, 0});
  f.input = "huge.bmp";
  const std::string table = dibread::formatInfoTable({f});
  EXPECT_EQ(table.substr(table.find('\n') + 1),
            "huge.bmp  1500  Windows Bitmap  1      65532  65535   8     8      256      -    "
            "bottom-up  -      -         not decoded: beyond a limit\n");
  EXPECT_EQ(dibread::formatInfoJson({f}),
            "[\n {\"file\": \"huge.bmp\", \"type\": 1500, \"type_detected\": false, \"name\": "
            "\"Windows Bitmap\", \"status\": 0, \"limit\": \"65532 x 65535 pixels (4294639620), "
            "above the limit of 178956970 per image (--max-pixels N raises it)\", \"images\": [\n"
            "   {\"image\": 1, \"status\": 0, \"width\": 65532, \"height\": 65535, \"file_bits\": 8, "
            "\"depth\": 8, \"palette\": 256, \"dpi_x\": 0, \"dpi_y\": 0, \"order\": \"bottom-up\", "
            "\"flags\": 9, \"lines\": null, \"truncated\": false, \"alpha\": false, \"failures\": []}\n  ]}\n]\n");
}

TEST(InfoReport, GivenTypeIsNotDetected) {
  // The given type decides the reported name, whatever the file's content would have been detected
  // as.
  const dibread::FileInfo f =
      dibread::describePath(&VwGetRtns, (kCorpus / "g" / "pal8.bmp").string(), int16_t{1514});
  EXPECT_FALSE(f.typeDetected);
  EXPECT_EQ(f.type, 1514);
  ASSERT_TRUE(f.opened);
  EXPECT_EQ(f.opened->name, "OS/2 Bitmap");
}

TEST(InfoReport, TypeThatCannotBeTold) {
  // Written below the build directory, so the source tree stays untouched; create_directories
  // accepts a directory left by an earlier run.
  const fs::path dir = fs::path(DIB_BINARY_DIR) / "test-output" / "InfoReport.TypeThatCannotBeTold";
  fs::create_directories(dir);
  const fs::path noise = dir / "noise.bin";
  {
    std::FILE* f = std::fopen(noise.string().c_str(), "wb");
    // Fatal, so that fputs and fclose are not reached with a null stream.
    ASSERT_TRUE(f);
    std::fputs("hello", f);
    // Closing flushes the buffered text, which has to be on disk before describePath opens the
    // file.
    std::fclose(f);
  }
  const dibread::FileInfo f = dibread::describePath(&VwGetRtns, noise.string(), std::nullopt);
  EXPECT_EQ(f.error, "cannot tell the file type from its first bytes; give it with --type N");
  // Without a type there is nothing to drive, so no open answer exists.
  EXPECT_FALSE(f.opened);
}

}  // namespace
