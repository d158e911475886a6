// Icon and cursor directories: choosing the next usable image, loading an
// image's entry, pixel-data position and AND mask, and whole icon files
// driven the way a host does (golden traces, resuming at every line).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "format/icon_directory.h"
#include "tests/support/bound_record.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/goldens.h"
#include "tests/support/icon_builder.h"
#include "tests/support/section_harness.h"
#include "tests/support/trace_text.h"
#include "dibread/file_object.h"
#include "dibread/resume_check.h"
#include "dibread/trace.h"

namespace {

using dibtest::Bmp;
using dibtest::ByteWriter;
using dibtest::Bytes;
using dibtest::condensed;
using dibtest::countOf;
using dibtest::expectGolden;
using dibtest::Ico;
using dibtest::iconBitmap;
using dibtest::readFile;

// A record bound the way a host binds it, keeping the OutFailure codes.
struct Proc {
  dibtest::FailureLog log;
  dibtest::BoundRecord record{log};
  FilterProc* p = record.get();
  const std::vector<uint32_t>& failures = log.codes;
};

const Bytes kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

Bytes dummyBitmap() { return iconBitmap(8, 1, 1, Bytes(4, 0), Bytes(4, 0)); }

// ---------------------------------------------------------------------------
// FindNextIconImage
// ---------------------------------------------------------------------------

struct SearchCase {
  const char* name;
  Bytes file;
  uint16_t startImage;
  bool found;
  uint16_t wantImage;
  uint16_t count = 0;       // wImageCount; 0: the directory's own count
  uint32_t headerPos = 6;   // the first entry
};

Bytes truncated(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// A PNG stream at 0, then a directory of two entries whose second is cut
// short after `entryBytes` bytes (16: whole, pointing at the directory).
Bytes pngBeforeDirectory(size_t entryBytes) {
  ByteWriter w;
  w.bytes(kPng).u16(0).u16(1).u16(2);
  w.u8(0).u8(0).u8(0).u8(0).u16(1).u16(32).u32(16).u32(0);
  w.u8(16).u8(16).u8(0).u8(0).u16(1).u16(1).u32(48).u32(16);
  return truncated(w.take(), 16 + 6 + 16 + entryBytes);
}

TEST(FindNextIconImage, Cases) {
  const Bytes dib = dummyBitmap();
  Bytes nearlyPng = kPng;
  nearlyPng[7] = 0x0B;
  const uint32_t eof = static_cast<uint32_t>(6 + 2 * 16 + dib.size());
  const SearchCase cases[] = {
      {"first entry usable", Ico().entry({16, 16, dib}).entry({16, 16, kPng}).build(), 0, true, 0},
      {"first of three is PNG", Ico().entry({0, 0, kPng}).entry({32, 32, dib}).entry({16, 16, dib}).build(), 0, true, 1},
      {"two PNG entries in front", Ico().entry({0, 0, kPng}).entry({0, 0, kPng}).entry({16, 16, dib}).build(), 0, true, 2},
      {"all PNG", Ico().entry({0, 0, kPng}).entry({0, 0, kPng}).entry({0, 0, kPng}).build(), 0, false, 3},
      {"count 0", Ico().build(), 0, false, 0},
      {"count 0 with an entry there", Ico().entry({16, 16, dib}).count(0).build(), 0, false, 0},
      {"the entry named on entry is examined", Ico().entry({16, 16, dib}).entry({16, 16, dib}).build(), 1, true, 1},
      {"already past the last entry", Ico().entry({16, 16, dib}).build(), 5, false, 5, 3},
      {"already at the count", Ico().entry({16, 16, dib}).build(), 1, false, 1},
      {"signature differing in its last byte", Ico().entry({16, 16, nearlyPng}).build(), 0, true, 0},
      {"image at the end of the file", Ico().entry({16, 16, {}, eof}).entry({16, 16, dib}).build(), 0, true, 1},
      {"last image at the end of the file", Ico().entry({16, 16, dib}).entry({16, 16, {}}).build(), 1, false, 2},
      {"image of 7 bytes at the end", Ico().entry({16, 16, dib}).entry({16, 16, Bytes(7, 1)}).build(), 1, false, 2},
      {"image of exactly 8 bytes at the end", Ico().entry({16, 16, dib}).entry({16, 16, Bytes(8, 1)}).build(), 1, true,
       1},
      // A refused seek leaves the file where it stands, and the signature is
      // read from there: here the next entry, which is not PNG.
      {"image position past the end", Ico().entry({16, 16, dib, 100000}).entry({16, 16, dib}).build(), 0, true, 0},
      {"image position 2^31 or more", Ico().entry({16, 16, dib, 0x80000016}).entry({16, 16, dib}).build(), 0, true, 0},
      // Entries past the end read as zeros, so their image position is 0: the
      // directory itself, which is not PNG.
      {"more entries counted than the file holds", Ico().entry({0, 0, kPng}).count(40).build(), 0, true, 2},
      {"last entry cut short", pngBeforeDirectory(10), 0, false, 2, 0, 22},
      {"last entry whole", pngBeforeDirectory(16), 0, true, 1, 0, 22},
  };
  for (const SearchCase& c : cases) {
    Proc proc;
    dibread::MemoryFile f(c.file);
    proc.p->dwHeaderPos = c.headerPos;
    const size_t at = c.headerPos - 2;  // the directory's count
    proc.p->wImageCount =
        c.count ? c.count : static_cast<uint16_t>(c.file.size() > at + 1 ? c.file[at] | c.file[at + 1] << 8 : 0);
    proc.p->data.wImage = c.startImage;
    const bool have = dibfilter::FindNextIconImage(*proc.p, *f.file());
    EXPECT_EQ(have, c.found) << c.name;
    EXPECT_EQ(proc.p->data.wImage, c.wantImage)
        << c.name << ": wImage " << proc.p->data.wImage << ", want " << c.wantImage;
  }
}

// The directory need not be at the start of the file: entries are found
// from dwHeaderPos, images at their absolute positions.
TEST(FindNextIconImage, DirectoryAtAnOffset) {
  Bytes file(10, 0xAA);
  ByteWriter dir;
  dir.u16(0).u16(1).u16(2);
  dir.u8(0).u8(0).u8(0).u8(0).u16(1).u16(32).u32(16).u32(10 + 6 + 32);
  dir.u8(16).u8(16).u8(0).u8(0).u16(1).u16(1).u32(48).u32(10 + 6 + 32 + 16);
  file.insert(file.end(), dir.data().begin(), dir.data().end());
  file.insert(file.end(), kPng.begin(), kPng.end());
  const Bytes dib = dummyBitmap();
  file.insert(file.end(), dib.begin(), dib.end());
  Proc proc;
  dibread::MemoryFile f(file);
  proc.p->dwHeaderPos = 16;
  proc.p->wImageCount = 2;
  EXPECT_TRUE(dibfilter::FindNextIconImage(*proc.p, *f.file()));
  EXPECT_EQ(proc.p->data.wImage, 1);
}

// Three usable images with a PNG between them: each search from the image
// after the one just ended stops at the next usable one.
TEST(FindNextIconImage, StepsThroughTheDirectory) {
  const Bytes dib = dummyBitmap();
  const Bytes file =
      Ico().entry({16, 16, dib}).entry({0, 0, kPng}).entry({16, 16, dib}).entry({16, 16, dib}).entry({0, 0, kPng})
          .build();
  Proc proc;
  dibread::MemoryFile f(file);
  proc.p->dwHeaderPos = 6;
  proc.p->wImageCount = 5;
  std::vector<uint16_t> found;
  while (dibfilter::FindNextIconImage(*proc.p, *f.file())) {
    found.push_back(proc.p->data.wImage);
    ++proc.p->data.wImage;
  }
  EXPECT_EQ(found, (std::vector<uint16_t>{0, 2, 3}));
  EXPECT_EQ(proc.p->data.wImage, 5);
}

// ---------------------------------------------------------------------------
// LoadIconImage
// ---------------------------------------------------------------------------

// A directory of one entry at 6, its image at 22: an info header of the
// given fields, then bytes that each tell their own position, so that the
// mask read can be located exactly.
uint8_t patternAt(size_t k) { return static_cast<uint8_t>(k * 7 + (k >> 8) * 13 + 1); }

struct IconImage {
  uint8_t entryWidth;
  uint8_t entryHeight;
  int32_t width;   // header
  int32_t height;  // header: colour bitmap and mask together
  uint16_t bits;
  uint32_t headerSize = 40;
  uint32_t entryBytes = 0;
  size_t fileSize = 0;  // 0: room for everything
};

Bytes patternIcon(const IconImage& s) {
  ByteWriter w;
  w.u16(0).u16(1).u16(1);
  w.u8(s.entryWidth).u8(s.entryHeight).u8(0).u8(0).u16(1).u16(s.bits).u32(s.entryBytes).u32(22);
  w.u32(s.headerSize).i32(s.width).i32(s.height).u16(1).u16(s.bits).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
  Bytes b = w.take();
  const size_t size = s.fileSize ? s.fileSize : 80000;
  for (size_t k = b.size(); k < size; ++k) b.push_back(patternAt(k));
  b.resize(size);
  return b;
}

struct LoadCase {
  const char* name;
  IconImage image;
  uint32_t wantDataPos;
  uint32_t wantMaskFrom;   // where the mask is read from
  // Bytes delivered into abMask. Those asked for but not delivered (the
  // mask's rows up to 2048 bytes) are 0; the rest keeps its bytes.
  uint32_t wantMaskBytes;
  uint32_t wantMaskLineBytes;
  int32_t wantHeight;
  uint64_t wantPos;  // the first palette entry
  size_t wantFailures = 0;
  bool wantMaskCleared = false;
};

constexpr uint8_t kOldMask = 0xEE;

TEST(LoadIconImage, Cases) {
  const LoadCase cases[] = {
      {"32x32 4-bit at 22", {32, 32, 32, 64, 4}, 126, 638, 128, 4, 32, 62},
      {"16x16 1-bit", {16, 16, 16, 32, 1}, 70, 134, 64, 4, 16, 62},
      {"10 wide 24-bit: colour rows of 32", {10, 10, 10, 20, 24}, 62, 382, 40, 4, 10, 62},
      {"32-bit: data right after the header", {16, 16, 16, 32, 32}, 62, 1086, 64, 4, 16, 62},
      {"48x48 8-bit", {48, 48, 48, 96, 8}, 1086, 3390, 384, 8, 48, 62},
      {"16-bit, odd width", {5, 3, 5, 6, 16}, 62, 98, 12, 4, 3, 62},
      {"2-bit: colour size from the entry", {16, 8, 16, 16, 2, 40, 300}, 78, 378, 32, 4, 8, 62},
      {"bit count 0: colour size from the entry", {8, 2, 8, 4, 0, 40, 10}, 66, 76, 8, 4, 2, 62},
      {"108-byte header", {32, 32, 32, 64, 4, 108}, 194, 706, 128, 4, 32, 130},
      // Positions are unsigned 32-bit and wrap: 22 + 0xFFFFFFF0 is 6.
      {"header size wraps the positions", {4, 5, 4, 10, 24, 0xFFFFFFF0}, 6, 66, 20, 4, 5, 6},
      {"entry height replaces the header's", {16, 48, 16, 100, 8}, 1086, 1086 + 768, 192, 4, 48, 62},
      {"entry width differs from the header's", {32, 32, 48, 64, 4}, 126, 638, 128, 4, 32, 62, 1},
      {"128x128 1-bit fills abMask", {128, 128, 128, 256, 1}, 70, 2118, 2048, 16, 128, 62},
      {"200x200 1-bit: mask larger than abMask", {200, 200, 200, 400, 1}, 70, 5670, 2048, 28, 200, 62},
      {"255x255 8-bit: mask larger than abMask", {255, 255, 255, 510, 8}, 1086, 66366, 2048, 32, 255, 62},
      {"mask cut short by the end of the file", {32, 32, 32, 64, 4, 40, 0, 648}, 126, 638, 10, 4, 32, 62},
      // A 256-pixel side: no mask is read and none applies.
      {"256x256", {0, 0, 256, 512, 32}, 62, 0, 0, 0, 256, 62, 0, true},
      {"width byte 0", {0, 16, 256, 32, 4}, 126, 0, 0, 0, 16, 62, 0, true},
      {"height byte 0 halves the header height", {32, 0, 32, 64, 4}, 126, 0, 0, 4, 32, 62, 0, true},
      {"halving an odd height", {32, 0, 32, 65, 4}, 126, 0, 0, 4, 32, 62, 0, true},
      {"halving a negative height truncates toward zero", {32, 0, 32, -65, 4}, 126, 0, 0, 4, -32, 62, 0, true},
      {"width byte 0 with another header width", {0, 16, 48, 32, 4}, 126, 0, 0, 0, 16, 62, 0, true},
  };
  for (const LoadCase& c : cases) {
    const Bytes file = patternIcon(c.image);
    Proc proc;
    dibread::MemoryFile f(file);
    proc.p->dwHeaderPos = 6;
    proc.p->wImageCount = 1;
    std::memset(proc.p->section.abMask, kOldMask, sizeof proc.p->section.abMask);
    f.file()->Seek(f.file(), kSeekSet, 6);
    const dibfilter::InfoHeader header = dibfilter::LoadIconImage(*f.file(), *proc.p);

    const SectionData& s = proc.p->section;
    EXPECT_EQ(s.dwDataPos, c.wantDataPos) << c.name << ": dwDataPos " << s.dwDataPos << ", want " << c.wantDataPos;
    EXPECT_EQ(s.dwMaskLineBytes, c.wantMaskLineBytes)
        << c.name << ": dwMaskLineBytes " << s.dwMaskLineBytes << ", want " << c.wantMaskLineBytes;
    EXPECT_EQ(header.height, c.wantHeight) << c.name << ": height " << header.height << ", want " << c.wantHeight;
    EXPECT_EQ(header.width, c.image.width) << c.name;
    EXPECT_EQ(header.bitCount, c.image.bits) << c.name;
    EXPECT_EQ(f.pos(), c.wantPos) << c.name << ": file left at " << f.pos() << ", want " << c.wantPos;
    EXPECT_EQ(proc.failures.size(), c.wantFailures) << c.name;
    for (uint32_t code : proc.failures) EXPECT_EQ(code, 9u) << c.name;

    size_t wrong = 0;
    size_t firstWrong = 0;
    for (size_t i = 0; i < sizeof s.abMask; ++i) {
      uint8_t want = kOldMask;
      const size_t asked =
          std::min<size_t>(size_t{c.image.entryHeight} * c.wantMaskLineBytes, sizeof s.abMask);
      if (c.wantMaskCleared) want = 0;
      else if (i < c.wantMaskBytes) want = patternAt(c.wantMaskFrom + i);
      else if (i < asked) want = 0;
      if (s.abMask[i] != want && wrong++ == 0) firstWrong = i;
    }
    EXPECT_EQ(wrong, 0u) << c.name << ": " << wrong << " mask bytes differ, the first at " << firstWrong;
  }
}

// The entry read is the current image's, wImage entries on from where the
// file stands (dwHeaderPos).
TEST(LoadIconImage, ReadsTheCurrentEntry) {
  const Bytes first = iconBitmap(8, 8, 1, Bytes(32, 0x11), Bytes(32, 0x22));
  const Bytes second = iconBitmap(16, 4, 4, Bytes(32, 0x33), Bytes(16, 0x44));
  const Bytes file = Ico().entry({8, 8, first}).entry({0, 0, kPng}).entry({16, 4, second}).build();
  Proc proc;
  dibread::MemoryFile f(file);
  proc.p->dwHeaderPos = 6;
  proc.p->wImageCount = 3;
  proc.p->data.wImage = 2;
  f.file()->Seek(f.file(), kSeekSet, 6);
  const dibfilter::InfoHeader header = dibfilter::LoadIconImage(*f.file(), *proc.p);
  const uint32_t image = 6 + 3 * 16 + static_cast<uint32_t>(first.size() + kPng.size());
  EXPECT_EQ(header.width, 16);
  EXPECT_EQ(header.height, 4);
  EXPECT_EQ(proc.p->section.dwDataPos, image + 40 + 64);
  EXPECT_EQ(f.pos(), image + 40);
  EXPECT_EQ(proc.p->section.dwMaskLineBytes, 4u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(proc.p->section.abMask[i], 0x44) << i;
}

// ---------------------------------------------------------------------------
// Whole icon files, driven by the host
// ---------------------------------------------------------------------------

std::string traceOf(const Bytes& file, int16_t type, bool tellFails = false) {
  dibread::TraceOptions options;
  options.type = type;
  options.tellFails = tellFails;
  return dibread::traceBytes(file, options, &VwGetRtns);
}

// Two bitmap images with a PNG between them. Image A: 8x2, 4 bits, two
// palette entries in use; image B: 4x2, 8 bits. Each has a mask with a few
// transparent pixels, which take the highest palette index.
Bytes imageA() {
  return iconBitmap(8, 2, 4, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
                    {0x81, 0, 0, 0, 0x3C, 0, 0, 0}, {0x302010, 0x605040}, 2);
}
Bytes imageB() {
  return iconBitmap(4, 2, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {0x50, 0, 0, 0, 0xA0, 0, 0, 0}, {0x0A0B0C, 0x0D0E0F}, 2);
}

const char kSectionA[] =
    "OutSectionKind 4 0 0\n"
    "OutBitmapHeader 52 9 8 2 8 1 4 1 0 0 0 0 0\n"
    "OutPaletteBegin\n"
    "OutPaletteEntry 48 32 16\n"
    "OutPaletteEntry 96 80 64\n"
    "OutPaletteEnd\n"
    "< 0\n";
const char kSectionB[] =
    "OutSectionKind 4 0 0\n"
    "OutBitmapHeader 52 9 4 2 4 1 8 1 0 0 0 0 0\n"
    "OutPaletteBegin\n"
    "OutPaletteEntry 10 11 12\n"
    "OutPaletteEntry 13 14 15\n"
    "OutPaletteEnd\n"
    "< 0\n";

std::string opened(int16_t type, int status) {
  return "> VwStreamOpen " + std::to_string(type) + "\n< " + std::to_string(status) +
         " 4 0x00030100 \"" + (type == 1516 ? "Windows Cursor" : "Windows Icon") + "\"\n";
}

// The outer lines of the three size properties, tags t, t + 1, t + 2.
std::string sizeTags(uint32_t t, uint32_t width, uint32_t height, uint32_t bits) {
  std::string s;
  const uint32_t props[3][2] = {{235, width}, {236, height}, {237, bits}};
  for (uint32_t i = 0; i < 3; ++i)
    s += "OutTagBegin 0xa0010004 " + std::to_string(t + i) + " " + std::to_string(props[i][0]) + " " +
         std::to_string(props[i][1]) + "\n";
  return s;
}

const std::string kOption = "> VwStreamSection\nUTGetOption 338781 4\n";
const std::string kClose = "> VwStreamClose\n";

struct TraceCase {
  const char* name;
  Bytes file;
  int16_t type;
  std::string want;  // the trace, condensed
  bool tellFails = false;
};

// Whole files driven by the host, each image of a directory its own
// section; the mask folded into the lines.
TEST(IconTrace, Cases) {
  const TraceCase cases[] = {
      {"each image its own section, a PNG between them",
       Ico().entry({8, 2, imageA()}).entry({0, 0, kPng}).entry({4, 2, imageB()}).build(), 1515,
       opened(1515, 0) + kOption + "OutStreamInfo 32768\n" + sizeTags(0, 8, 2, 4) + kSectionA +
           "> VwStreamRead\n"
           "OutScanLine f123456f\n"
           "OutBreak 8 0 = 0\n"
           "OutScanLine 89ffffef\n"
           "OutBreak 3 0\n"
           "< 0\n"
           "> VwStreamSection\n"
           "OutStreamInfo 32768\n" +
           sizeTags(3, 4, 2, 8) + kSectionB +
           "> VwStreamRead\n"
           "OutScanLine 01ff03ff\n"
           "OutBreak 8 0 = 0\n"
           "OutScanLine ff06ff08\n"
           "OutBreak 2 0\n"
           "< 0\n" +
           kClose},
      // After the image only a PNG is left: the last image is told at once.
      {"only PNG left after the image",
       Ico(2).entry({0, 0, kPng}).entry({8, 2, imageA()}).entry({0, 0, kPng}).build(), 1516,
       opened(1516, 0) + kOption + "OutStreamInfo 32768\n" + sizeTags(0, 8, 2, 4) + kSectionA +
           "> VwStreamRead\n"
           "OutScanLine f123456f\n"
           "OutBreak 8 0 = 0\n"
           "OutScanLine 89ffffef\n"
           "OutBreak 3 0\n"
           "OutBreak 2 0\n"
           "< 0\n" +
           kClose},
      {"no usable image: only PNG entries", Ico().entry({0, 0, kPng}).entry({0, 0, kPng}).build(), 1515,
       opened(1515, 14) + kClose},
      {"no usable image: no entries", Ico().build(), 1516, opened(1516, 14) + kClose},
      // One image: no stream note; the mismatching width is reported and the
      // image is still delivered with the header's width. Its mask is looked
      // for where the entry's width puts it, past the end of this file: no
      // pixel is masked.
      {"single image with a mismatched width", Ico().entry({16, 2, imageA()}).build(), 1515,
       opened(1515, 0) + kOption + "OutFailure 9\n" + sizeTags(0, 8, 2, 4) + kSectionA +
           "> VwStreamRead\n"
           "OutScanLine 01234567\n"
           "OutBreak 8 0 = 0\n"
           "OutScanLine 89abcdef\n"
           "OutBreak 2 0\n"
           "< 0\n" +
           kClose},
      // The directory's position is not known: the section start cannot seek
      // back to the entry and takes the wrong bytes for one (their width is
      // not the header's); the section is refused and nothing is delivered.
      {"Tell failing", Ico().entry({8, 2, imageA()}).build(), 1515,
       opened(1515, 0) + kOption + "OutFailure 9\n< 14\n" + kClose, true},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(condensed(traceOf(c.file, c.type, c.tellFails)), c.want);
  }
}

// A saved position carries the current image and its mask: saved in image
// A, restored after image B has started, it delivers the rest of A with A's
// mask, and the directory walk goes on from A.
TEST(IconTrace, RestoredPositionCarriesImageAndMask) {
  const Bytes file = Ico().entry({8, 2, imageA()}).entry({0, 0, kPng}).entry({4, 2, imageB()}).build();
  dibread::MemoryFile f(file);
  std::ostringstream out;
  dibread::TraceSink sink(out, dibread::LinesFormat::Hex, 1, 1000000);
  dibread::Session s(&VwGetRtns, f, sink);
  ASSERT_EQ(s.error(), "");
  ASSERT_EQ(s.open(1515), 0);
  ASSERT_EQ(s.section(), 0);
  s.read();  // line 0 of A, then a stop
  const dibread::SavedPosition inA = s.save();
  s.read();  // line 1 of A, the end of A
  ASSERT_EQ(s.section(), 0);
  s.read();  // line 0 of B, then a stop
  out.str("");
  ASSERT_EQ(s.restore(inA), 0);
  s.read();
  EXPECT_EQ(out.str(), "> VwStreamRead\nOutScanLine 89ffffef\nOutBreak 3 0\n< 0\n");
  out.str("");
  ASSERT_EQ(s.section(), 0);
  s.read();
  s.read();
  const std::string rest = condensed(out.str());
  EXPECT_NE(rest.find("OutBitmapHeader 52 9 4 2 4 1 8 1 0 0 0 0 0\n"), std::string::npos) << rest;
  EXPECT_NE(rest.find("OutScanLine 01ff03ff\nOutBreak 8 0 = 1\n< 0\n> VwStreamRead\nOutScanLine ff06ff08\nOutBreak 2 0\n"),
            std::string::npos)
      << rest;
}

// ---------------------------------------------------------------------------
// Real icon and cursor files
// ---------------------------------------------------------------------------

std::filesystem::path fixturePath(const std::string& name) {
  return std::filesystem::path(DIB_SOURCE_DIR) / "tests" / "fixtures" / "icons" / name;
}

struct RealFile {
  const char* name;
  int16_t type;
  uint32_t sections;  // bitmap images, the PNG ones passed over
  uint64_t lines;
};

const RealFile kRealFiles[] = {
    // 256-pixel PNG, then 32x32 4-bit, 20x20 8-bit and 16x16 1-bit images.
    {"mixed-depths.ico", 1515, 3, 32 + 20 + 16},
    // 256-pixel PNG, then 32x32 and 16x16 32-bit images.
    {"alpha32.ico", 1515, 2, 32 + 16},
    // One 32x32 4-bit image with its hot spot at 16, 16.
    {"pointer.cur", 1516, 1, 32},
};

TEST(RealIcons, GoldenTraces) {
  for (const RealFile& r : kRealFiles) {
    SCOPED_TRACE(r.name);
    const Bytes file = readFile(fixturePath(r.name));
    ASSERT_FALSE(file.empty());
    const std::string trace = traceOf(file, r.type);
    EXPECT_EQ(countOf(trace, "> VwStreamSection\n"), r.sections);
    EXPECT_EQ(countOf(trace, "OutStreamInfo 32768\n"), r.sections > 1 ? r.sections : 0);
    EXPECT_EQ(countOf(trace, "OutBreak 3 0\n"), r.sections - 1);
    EXPECT_EQ(countOf(trace, "OutBreak 2 0\n"), 1u);
    EXPECT_EQ(countOf(trace, "OutScanLine "), r.lines);
    EXPECT_EQ(countOf(trace, "OutFailure"), 0u);
    expectGolden(trace, fixturePath(std::string(r.name) + ".trace"));
  }
}

TEST(RealIcons, ResumeAtEveryLine) {
  for (const RealFile& r : kRealFiles) {
    SCOPED_TRACE(r.name);
    dibread::MemoryFile f(readFile(fixturePath(r.name)));
    dibread::ResumeCheckOptions options;
    options.type = r.type;
    const dibread::ResumeCheckResult result = dibread::checkResume(f, options, &VwGetRtns);
    EXPECT_TRUE(result.ok()) << result.error << result.difference << " (section " << result.section << ", line "
                             << result.line << ")";
    EXPECT_EQ(result.sections, r.sections);
    EXPECT_EQ(result.lines, r.lines);
  }
}

TEST(BuiltIcons, ResumeAtEveryLine) {
  const Bytes files[] = {
      Ico().entry({8, 2, imageA()}).entry({0, 0, kPng}).entry({4, 2, imageB()}).build(),
      Ico(2).entry({0, 0, kPng}).entry({4, 2, imageB()}).entry({8, 2, imageA()}).entry({0, 0, kPng}).build(),
  };
  for (const Bytes& file : files) {
    dibread::MemoryFile f(file);
    dibread::ResumeCheckOptions options;
    options.type = 1515;
    const dibread::ResumeCheckResult result = dibread::checkResume(f, options, &VwGetRtns);
    EXPECT_TRUE(result.ok()) << result.error << result.difference;
    EXPECT_EQ(result.sections, 2u);
    EXPECT_EQ(result.lines, 4u);
  }
}

// With Tell failing the directory's position is 0xFFFFFFFF: the seek to the
// first entry is refused, the file stays there, and the search finds the
// image, leaving the file past its first 8 bytes. The section start's seek
// to the entry is refused too, so it reads on from there: the bytes it
// takes for the entry are not one, and the section is refused with nothing
// delivered and no buffer held (the whole trace is in IconTrace.Cases).
TEST(FindNextIconImage, TellFailing) {
  const Bytes image = imageA();
  sectiontest::Harness h(Ico().entry({8, 2, image}).build(), {.type = 1515, .tellFails = true});
  ASSERT_EQ(h.open(), 0);
  EXPECT_EQ(h.proc().dwHeaderPos, 0xFFFFFFFFu);
  EXPECT_EQ(h.proc().wImageCount, 1);
  EXPECT_EQ(h.proc().data.wImage, 0) << "have the search past the image, want it at the image";
  EXPECT_EQ(h.file().pos(), 6u + 16 + 8) << "the file past the image's first 8 bytes";
  EXPECT_EQ(h.section(), 14);
  EXPECT_EQ(h.proc().pLineBuf, nullptr);
  EXPECT_EQ(h.proc().pRawBuf, nullptr);
  EXPECT_EQ(countOf(h.text(), "OutBitmapHeader"), 0u) << h.text();
}

}  // namespace
