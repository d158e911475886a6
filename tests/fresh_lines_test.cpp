// Files whose line mode does not write the whole line: run-length data on a
// header of another bit count, compression values without a decoder, a
// conversion's mode on a header that holds no raw buffer for it. Each line
// starts from zeros, so it carries only its own runs (or its own icon mask
// row), never what the lines before it left in the buffer; every such file
// therefore resumes exactly from any saved position. The lines of each
// fixture are chosen so that a line that kept the bytes of the one before
// would differ, and so would a resumed run.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "tests/support/bytes.h"
#include "tests/support/icon_builder.h"
#include "dibread/file_object.h"
#include "dibread/resume_check.h"
#include "dibread/trace.h"

namespace {

using dibtest::Bmp;
using dibtest::Bytes;
using dibtest::Ico;

std::vector<uint32_t> greys(uint32_t n) {
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < n; ++i) p.push_back(0x010101u * (i * 255 / (n - 1)));
  return p;
}

// An icon of one w x h image of `bits` bits whose header gives
// `compression`: colour rows of zeros (nothing is read of them), then the
// mask rows as given.
Bytes icon(uint8_t w, uint8_t h, uint16_t bits, uint32_t compression, const Bytes& mask) {
  const size_t colourRow = ((size_t{w} * bits + 7) / 8 + 3) & ~size_t{3};
  Bytes pixels(colourRow * h, 0);
  pixels.insert(pixels.end(), mask.begin(), mask.end());
  const Bytes image = Bmp().noFileHeader().size(w, 2 * h).bits(bits).compression(compression)
                          .palette(greys(1u << bits)).pixels(pixels).build();
  return Ico().entry({w, h, image}).build();
}

struct FreshCase {
  const char* name;
  Bytes file;
  int16_t type;
  std::vector<std::string> lines;  // every line in delivery order, in hex
  // The read pattern of a straight run, as it was before any line was
  // cleared: Read calls and the bytes they delivered.
  uint64_t readCalls, bytesRead;
};

std::vector<FreshCase> freshCases() {
  // Masks of three 8-pixel rows (4 bytes each): pixel 0, pixel 7, pixels 3 and 4.
  const Bytes threeMaskRows = {0x80, 0, 0, 0, 0x01, 0, 0, 0, 0x18, 0, 0, 0};
  return {
      // 4 pixels of 3 bytes: a 12-byte line, of which RLE8 writes a byte per
      // pixel and runs may go on to the end of the buffer. Lines 1 and 3
      // write 2 pixels and end: the rest of each is 0, not the 07 or 09
      // runs of the line before.
      {"RLE8 on 24 bits",
       Bmp().size(4, 4).bits(24).compression(1)
           .pixels({0x0A, 0x07, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00,
                    0x0A, 0x09, 0x00, 0x00, 0x02, 0x06, 0x00, 0x01}).build(),
       1500,
       {"070707070707070707070000", "050500000000000000000000", "090909090909090909090000",
        "060600000000000000000000"},
       21, 98},
      // 8 pixels of 8 bits: RLE4 writes half a byte per pixel, 16 nibbles
      // fill the buffer.
      {"RLE4 on 8 bits",
       Bmp().size(8, 4).bits(8).compression(2).palette(greys(4))
           .pixels({0x10, 0x12, 0x00, 0x00, 0x02, 0x34, 0x00, 0x00,
                    0x10, 0x56, 0x00, 0x00, 0x02, 0x78, 0x00, 0x01}).build(),
       1500, {"1212121212121212", "3400000000000000", "5656565656565656", "7800000000000000"}, 277, 130},
      // 2 pixels of 24 bits: a line of 6 bytes, of which RLE4 writes one.
      {"RLE4 on 24 bits",
       Bmp().size(2, 4).bits(24).compression(2)
           .pixels({0x10, 0x12, 0x00, 0x00, 0x02, 0x34, 0x00, 0x00,
                    0x10, 0x56, 0x00, 0x00, 0x01, 0x70, 0x00, 0x01}).build(),
       1500, {"121212121212", "340000000000", "565656565656", "700000000000"}, 21, 98},
      // Icons whose lines no decoder writes: each line is its own mask row
      // folded into zeros, not the rows of the lines before as well.
      {"icon, 4 bits, compression 3", icon(8, 3, 4, 3, threeMaskRows), 1515,
       {"f0000000", "0000000f", "000ff000"}, 49, 170},
      {"icon, 8 bits, compression 3", icon(4, 3, 8, 3, {0x80, 0, 0, 0, 0x10, 0, 0, 0, 0x60, 0, 0, 0}),
       1515, {"ff000000", "000000ff", "00ffff00"}, 289, 1130},
      // 1-bit lines take the mask by XOR: line 1 would be aa ^ 0f otherwise.
      {"icon, 1 bit, compression 7", icon(8, 3, 1, 7, {0xAA, 0, 0, 0, 0x0F, 0, 0, 0, 0xF0, 0, 0, 0}),
       1515, {"aa", "0f", "f0"}, 32, 102},
      {"bitmap, 8 bits, compression 4",
       Bmp().size(3, 2).bits(8).compression(4).palette(greys(2)).pixels({1, 2, 3, 0, 4, 5, 6, 0}).build(),
       1500, {"000000", "000000"}, 273, 74},
      // The compression values of the 32- and 16-bit conversions on headers
      // of fewer bits: no raw buffer is held, nothing is converted.
      {"bitmap, 8 bits, compression 16",
       Bmp().size(3, 2).bits(8).compression(16).palette(greys(2)).pixels({1, 2, 3, 0, 4, 5, 6, 0}).build(),
       1500, {"000000", "000000"}, 273, 74},
      {"icon, 4 bits, compression 32", icon(8, 3, 4, 32, threeMaskRows), 1515,
       {"f0000000", "0000000f", "000ff000"}, 46, 158},
  };
}

struct Drive {
  std::string trace;
  uint64_t readCalls, bytesRead;
};

Drive driveOf(const Bytes& file, int16_t type) {
  dibread::MemoryFile f(file);
  dibread::TraceOptions options;
  options.type = type;
  std::ostringstream out;
  std::string error;
  EXPECT_TRUE(dibread::trace(f, options, &VwGetRtns, out, &error)) << error;
  return {out.str(), f.readCalls(), f.bytesRead()};
}

std::string scanLines(const std::string& trace) {
  std::string lines;
  std::istringstream in(trace);
  const std::string tag = "OutScanLine ";
  for (std::string l; std::getline(in, l);)
    if (l.rfind(tag, 0) == 0) lines += l.substr(tag.size()) + "\n";
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST(FreshLines, EachLineStartsFromZeros) {
  for (const FreshCase& c : freshCases()) {
    SCOPED_TRACE(c.name);
    const Drive have = driveOf(c.file, c.type);
    EXPECT_EQ(scanLines(have.trace), joined(c.lines)) << have.trace;
    EXPECT_EQ(have.readCalls, c.readCalls) << "Read calls";
    EXPECT_EQ(have.bytesRead, c.bytesRead) << "bytes read";
  }
}

TEST(FreshLines, ResumesExactlyAtEveryLine) {
  for (const FreshCase& c : freshCases()) {
    SCOPED_TRACE(c.name);
    dibread::MemoryFile f(c.file);
    dibread::ResumeCheckOptions options;
    options.type = c.type;
    const dibread::ResumeCheckResult r = dibread::checkResume(f, options, &VwGetRtns);
    EXPECT_TRUE(r.ok()) << r.error << r.difference;
    EXPECT_EQ(r.lines, c.lines.size());
    EXPECT_EQ(r.positions, c.lines.size() - 1);
  }
}

}  // namespace
