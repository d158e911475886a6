// Files that end inside a stored line or inside an icon's mask: one case per
// kind of stored line, each file cut short inside its second line. The bytes
// the file does not hold read as 0, whatever the line before left in the
// buffers, so every line is exact and resumes exactly from any saved
// position; the file is read as a whole file is (the same Read calls).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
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
using dibtest::iconBitmap;

std::vector<uint32_t> greys(uint32_t n) {
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < n; ++i) p.push_back(0x010101u * (i * 255 / (n - 1)));
  return p;
}

// A bottom-up bitmap of three stored lines: the first all 0xFF bytes, the
// second `second`, the third nothing in particular.
Bytes threeLines(Bmp bmp, size_t lineBytes, const Bytes& second) {
  Bytes pixels(lineBytes, 0xFF);
  pixels.insert(pixels.end(), second.begin(), second.end());
  pixels.resize(3 * lineBytes, 0x5A);
  return bmp.pixels(pixels).build();
}

// Where a BMP file's pixel data starts: the offset in its file header.
size_t pixelsAt(const Bytes& bmp) {
  uint32_t offset;
  std::memcpy(&offset, bmp.data() + 10, sizeof offset);
  return offset;
}

// Two 16 x 2 4-bit icon images (colour rows of 8 bytes, mask rows of 4):
// the first opaque nowhere (its mask all set), the second with pixels
// 0 and 8 of its second line transparent. Each image is 128 bytes: header
// 40, palette 64 (black), colour rows at 104, mask rows at 120; the second
// image starts at 166.
Bytes twoIcons() {
  const Bytes allMasked = iconBitmap(16, 2, 4, Bytes(16, 0x11), Bytes(8, 0xFF));
  const Bytes colour = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                        0x0F, 0xED, 0xCB, 0xA9, 0x87, 0x65, 0x43, 0x21};
  const Bytes mask = {0, 0, 0, 0, 0x80, 0x80, 0, 0};
  return Ico().entry({16, 2, allMasked}).entry({16, 2, iconBitmap(16, 2, 4, colour, mask)}).build();
}
constexpr size_t kSecondColour = 166 + 104;
constexpr size_t kSecondMask = 166 + 120;

struct ShortCase {
  const char* name;
  Bytes whole;
  size_t kept;  // bytes of the file that remain
  int16_t type;
  std::vector<std::string> lines;  // every line in delivery order, in hex
};

// Each BMP keeps its first line and `k` bytes of its second.
ShortCase bmpCase(const char* name, Bmp bmp, size_t lineBytes, const Bytes& second, size_t k,
                  std::vector<std::string> lines) {
  const Bytes whole = threeLines(std::move(bmp), lineBytes, second);
  return {name, whole, pixelsAt(whole) + lineBytes + k, 1500, std::move(lines)};
}

std::vector<ShortCase> shortCases() {
  const std::string allMasked(32, 'f');
  return {
      bmpCase("1 bit, 40 wide", Bmp().size(40, 3).bits(1).palette(greys(2)), 8,
              {0x12, 0x34, 0x56, 0x78, 0x9A}, 2, {"ffffffffff", "1234000000", "0000000000"}),
      // Widened to 4 bits after the read: the stored bytes not delivered are
      // 0 before they are widened.
      bmpCase("2 bits, 16 wide", Bmp().size(16, 3).bits(2).palette(greys(4)), 4,
              {0xE4, 0x1B, 0x55, 0xAA}, 1,
              {"3333333333333333", "3210000000000000", "0000000000000000"}),
      bmpCase("4 bits, 10 wide", Bmp().size(10, 3).bits(4).palette(greys(16)), 8,
              {0x12, 0x34, 0x56, 0x78, 0x9A}, 3, {"ffffffffff", "1234560000", "0000000000"}),
      bmpCase("8 bits, 5 wide", Bmp().size(5, 3).bits(8).palette(greys(256)), 8,
              {1, 2, 3, 4, 5}, 2, {"ffffffffff", "0102000000", "0000000000"}),
      bmpCase("24 bits, 2 wide", Bmp().size(2, 3).bits(24), 8, {1, 2, 3, 4, 5, 6}, 4,
              {"ffffffffffff", "010203040000", "000000000000"}),
      // Through the raw buffer: pixel 1 keeps its low byte (green 7 of 5-5-5),
      // its high byte and pixel 2 are 0.
      bmpCase("16 bits, 3 wide", Bmp().size(3, 3).bits(16), 8, {0x1F, 0x00, 0xE0, 0x7F, 0xFF, 0x7F},
              3, {"ffffffffffffffffff", "ff0000003900000000", "000000000000000000"}),
      bmpCase("32 bits, 2 wide", Bmp().size(2, 3).bits(32), 8, {1, 2, 3, 4, 5, 6, 7, 8}, 5,
              {"ffffffffffff", "010203050000", "000000000000"}),
      // The second image ends 3 bytes into its second line. Its mask lies past
      // the end of the file: the seek there is refused, and the mask read
      // takes the black palette entries where the file stands, so no pixel
      // of it is masked.
      {"icon line with its mask", twoIcons(), kSecondColour + 8 + 3, 1515,
       {allMasked.substr(0, 16), allMasked.substr(0, 16), "123456789abcdef0", "0fedcb0000000000"}},
      // The second image's mask is not there at all: no pixel of it is
      // masked, the first image's mask is not kept.
      {"icon mask missing", twoIcons(), kSecondMask, 1515,
       {allMasked.substr(0, 16), allMasked.substr(0, 16), "123456789abcdef0", "0fedcba987654321"}},
      // One byte of the second mask row: pixel 0 masked, pixel 8 not.
      {"icon mask cut short", twoIcons(), kSecondMask + 4 + 1, 1515,
       {allMasked.substr(0, 16), allMasked.substr(0, 16), "123456789abcdef0", "ffedcba987654321"}},
  };
}

struct Drive {
  std::string trace;
  uint64_t readCalls;
};

Drive driveOf(const Bytes& file, int16_t type) {
  dibread::MemoryFile f(file);
  dibread::TraceOptions options;
  options.type = type;
  std::ostringstream out;
  std::string error;
  EXPECT_TRUE(dibread::trace(f, options, &VwGetRtns, out, &error)) << error;
  return {out.str(), f.readCalls()};
}

std::vector<std::string> scanLines(const std::string& trace) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  const std::string tag = "OutScanLine ";
  for (std::string l; std::getline(in, l);)
    if (l.rfind(tag, 0) == 0) lines.push_back(l.substr(tag.size()));
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST(ShortFile, LinesReadZerosWhereTheFileEnds) {
  for (const ShortCase& c : shortCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.kept, c.whole.size());
    const Bytes cut(c.whole.begin(), c.whole.begin() + static_cast<std::ptrdiff_t>(c.kept));
    const Drive have = driveOf(cut, c.type);
    EXPECT_EQ(joined(scanLines(have.trace)), joined(c.lines)) << have.trace;
    EXPECT_EQ(have.readCalls, driveOf(c.whole, c.type).readCalls) << "the read pattern changed";
  }
}

TEST(ShortFile, ResumesExactlyAtEveryLine) {
  for (const ShortCase& c : shortCases()) {
    SCOPED_TRACE(c.name);
    dibread::MemoryFile f(Bytes(c.whole.begin(), c.whole.begin() + static_cast<std::ptrdiff_t>(c.kept)));
    dibread::ResumeCheckOptions options;
    options.type = c.type;
    const dibread::ResumeCheckResult r = dibread::checkResume(f, options, &VwGetRtns);
    EXPECT_TRUE(r.ok()) << r.error << r.difference;
    EXPECT_EQ(r.lines, c.lines.size());
  }
}

}  // namespace
