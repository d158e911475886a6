// The scan-line loop over a record set up as a section start leaves it: what
// each VwStreamRead hands the host, in which order, and where it leaves the
// file; the conversions, the 2-bit widening and the icon mask; stops and
// resumes; and records whose SectionData was restored with lies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "record/filter_proc.h"
#include "host/file_io.h"
#include "lines/icon_mask.h"
#include "lines/line_loop.h"
#include "lines/two_bit.h"
#include "platform/heap.h"
#include "tests/support/bound_record.h"
#include "tests/support/bytes.h"
#include "tests/support/trace_text.h"
#include "dibread/session.h"
#include "dibread/file_object.h"

namespace {

using dibtest::Bytes;
using dibtest::ByteWriter;

std::string hexOf(const uint8_t* p, size_t n) {
  std::string s;
  char part[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(part, sizeof part, "%02x", p[i]);
    s += part;
  }
  return s;
}

// What the host saw, one line per call, and how it answers OutBreak(8, 0).
class Host final : public dibread::Sink {
 public:
  std::vector<std::string> calls;
  size_t shown = 0;        // bytes of each scan line to record
  uint32_t stopEvery = 0;  // answer 1 to every K-th OutBreak(8, 0)

  uint16_t answerLineBreak(uint32_t) override {
    ++breaks_;
    return stopEvery != 0 && breaks_ % stopEvery == 0 ? 1 : 0;
  }
  void onBreak(uint16_t kind, uint32_t arg, uint16_t answer) override {
    calls.push_back("break " + std::to_string(kind) + " " + std::to_string(arg) +
                    (kind == kBreakAfterLine ? " = " + std::to_string(answer) : ""));
  }
  void onScanLine(const uint8_t* line, uint64_t) override { calls.push_back("line " + hexOf(line, shown)); }
  void onFailure(uint32_t code) override { calls.push_back("failure " + std::to_string(code)); }

 private:
  uint32_t breaks_ = 0;
};

// The parts of a section start the loop relies on.
struct Section {
  uint32_t width = 1, height = 1;
  uint16_t bits = 8;
  uint32_t mode = kLineRaw;
  uint16_t lineBytes = 4;
  uint32_t bufSize = 0;  // bytes of the line buffer; 0: lineBytes
  uint16_t rawBytes = 0;  // bytes of the raw buffer; 0: none
  uint16_t kind = kSourceDib;
  uint16_t images = 1;
};

class Rig {
 public:
  Rig(Bytes file, const Section& s, uint32_t dataPos = 0) : file_(std::move(file)) {
    FilterProc& p = record_.proc();
    p.data.dwRedMask = kDefaultRedMask;
    p.data.dwGreenMask = kDefaultGreenMask;
    p.data.dwBlueMask = kDefaultBlueMask;
    p.data.wRedShift = kDefaultRedShift;
    p.data.wGreenShift = kDefaultGreenShift;
    p.wSourceKind = s.kind;
    p.wImageCount = s.images;
    p.section.dwWidth = s.width;
    p.section.dwHeight = s.height;
    p.section.wBitCount = s.bits;
    p.section.dwLineMode = s.mode;
    p.section.wLineBytes = s.lineBytes;
    p.dwLineBufSize = s.bufSize ? s.bufSize : s.lineBytes;
    p.pLineBuf = static_cast<uint8_t*>(dibfilter::heapAllocZeroed(p.dwLineBufSize));
    p.pLine = p.pLineBuf;
    p.wRawBytes = s.rawBytes;
    if (s.rawBytes) p.pRawBuf = static_cast<uint8_t*>(dibfilter::heapAllocZeroed(s.rawBytes));
    p.pRaw = p.pRawBuf;
    host_.shown = p.dwLineBufSize;
    dibfilter::seekTo(*file_.file(), dataPos);
  }
  ~Rig() { VwStreamClose(file_.file(), &proc()); }

  // One VwStreamRead: the calls it made, one per line of text.
  std::string read() {
    host_.calls.clear();
    EXPECT_EQ(VwStreamRead(file_.file(), &proc()), 0);
    std::string out;
    for (const std::string& c : host_.calls) out += c + "\n";
    return out;
  }
  // VwStreamRead until an image ends (or `limit` calls).
  std::string readAll(int limit = 1000) {
    std::string out;
    for (int i = 0; i < limit; ++i) {
      out += read();
      if (out.find("break 2") != std::string::npos || out.find("break 3") != std::string::npos) break;
    }
    return out;
  }

  FilterProc& proc() { return record_.proc(); }
  Host& host() { return host_; }
  dibread::MemoryFile& file() { return file_; }

 private:
  Host host_;
  dibtest::BoundRecord record_{host_};
  dibread::MemoryFile file_;
};

// ---------------------------------------------------------------------------
// Delivery and the end of an image

// One VwStreamRead of a loop case: the calls it makes, and what the record
// and the file hold after it (where given).
struct LoopRead {
  std::string calls;
  std::optional<uint16_t> line = std::nullopt;   // wLine
  std::optional<uint16_t> image = std::nullopt;  // wImage
  std::optional<uint64_t> pos = std::nullopt;    // where the file stands
  std::optional<uint64_t> readCalls = std::nullopt;  // Read calls so far
};

struct LoopCase {
  const char* name;
  Bytes file;
  Section section;
  std::vector<LoopRead> reads;
  uint32_t stopEvery = 0;
  bool closedFirst = false;  // VwStreamClose before the first read
  std::optional<size_t> shown = std::nullopt;  // bytes of each line recorded; the whole buffer
};

// 65,536 empty lines with a break between them, the last ending the image.
std::string wrappedLines() {
  std::string s;
  for (uint32_t i = 0; i < 65535; ++i) s += "line \nbreak 8 0 = 0\n";
  return s + "line \nbreak 2 0\n";
}

TEST(LineLoop, Cases) {
  const LoopCase cases[] = {
      {"one-line image ends at once", {1, 2, 3, 4}, {.height = 1},
       {{.calls = "line 01020304\nbreak 2 0\n", .line = 1, .image = 1, .pos = 4}}},
      {"lines in file order with a break between", {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {.height = 3},
       {{.calls = "line 01010101\nbreak 8 0 = 0\nline 02020202\nbreak 8 0 = 0\nline 03030303\n"
                  "break 2 0\n"}}},
      // Stopped, the file stands at the first byte of the next line.
      {"stop after a line and resume", {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {.height = 3},
       {{.calls = "line 01010101\nbreak 8 0 = 0\nline 02020202\nbreak 8 0 = 1\n", .line = 2, .pos = 8},
        {.calls = "line 03030303\nbreak 2 0\n"}},
       2},
      {"another image follows", {7, 7, 7, 7}, {.height = 1, .images = 3},
       {{.calls = "line 07070707\nbreak 3 0\n", .image = 1}}},
      {"nothing held, nothing sent", {1, 2, 3, 4}, {.height = 2},
       {{.calls = "", .image = 0, .readCalls = 0}}, 0, true},
      {"empty image ends at once", {1, 2, 3, 4}, {.height = 0},
       {{.calls = "break 2 0\n", .readCalls = 0}}},
      // No section start in between: each call after the image ends at once.
      {"calls after the last line end at once", {1, 2, 3, 4, 5, 6, 7, 8}, {.height = 1, .images = 3},
       {{.calls = "line 01020304\nbreak 3 0\n"}, {.calls = "break 3 0\n"},
        {.calls = "break 2 0\n", .pos = 4}}},
      // The low 16 bits of the height are 0, and the image ends when the line
      // counter wraps. (The section start refuses such a height; a
      // SectionData the host restores may still hold one.)
      {"height of exactly 65,536 lines", Bytes(65536 * 4, 9), {.height = 65536},
       {{.calls = wrappedLines(), .line = 0, .pos = 65536 * 4}}, 0, false, 0},
      // A compression code without a decoder: nothing is read, every line is
      // zeros.
      {"mode without a decoder gives zeros", {1, 2, 3, 4}, {.height = 2, .mode = kLineBitFields},
       {{.calls = "line 00000000\nbreak 8 0 = 0\nline 00000000\nbreak 2 0\n", .pos = 0, .readCalls = 0}}},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.file, c.section);
    rig.host().stopEvery = c.stopEvery;
    if (c.shown) rig.host().shown = *c.shown;
    if (c.closedFirst) VwStreamClose(rig.file().file(), &rig.proc());
    for (size_t i = 0; i < c.reads.size(); ++i) {
      SCOPED_TRACE("VwStreamRead " + std::to_string(i + 1));
      const LoopRead& r = c.reads[i];
      EXPECT_EQ(dibtest::firstDifference(rig.read(), r.calls), "");
      const FilterData& d = rig.proc().data;
      if (r.line) {
        EXPECT_EQ(d.wLine, *r.line) << "wLine";
      }
      if (r.image) {
        EXPECT_EQ(d.wImage, *r.image) << "wImage";
      }
      if (r.pos) {
        EXPECT_EQ(rig.file().pos(), *r.pos) << "file position";
      }
      if (r.readCalls) {
        EXPECT_EQ(rig.file().readCalls(), *r.readCalls) << "Read calls";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// What a line starts from: zeros, unless its decoding writes the whole line.
// The buffer is filled with ee before the read, as an earlier line might
// have left it.

struct StartCase {
  const char* name;
  Bytes file;
  Section section;
  const char* lines;  // the calls of one VwStreamRead, every buffer byte shown
};

const StartCase kStarts[] = {
    // Modes that write the line themselves: the bytes they do not write (past
    // the width, past the last pixel) are left alone.
    {"stored line", {1, 2, 3, 4}, {.width = 4}, "line 01020304\nbreak 2 0\n"},
    {"RLE8 on 8 bits", {0x02, 0x05, 0x00, 0x01}, {.width = 2, .mode = kLineRle8},
     "line 0505eeee\nbreak 2 0\n"},
    {"RLE4 on 4 bits", {0x03, 0x12, 0x00, 0x01}, {.width = 3, .bits = 4, .mode = kLineRle4},
     "line 121eeeee\nbreak 2 0\n"},
    {"16-bit conversion with its raw buffer", {0xFF, 0x7F, 0, 0},
     {.width = 1, .bits = 16, .mode = kLine16Bit, .rawBytes = 4}, "line ffffffee\nbreak 2 0\n"},
    // Modes that write part of the line, or none of it: the rest is 0.
    {"RLE8 on 24 bits", {0x01, 0x05, 0x00, 0x01}, {.width = 2, .bits = 24, .mode = kLineRle8, .lineBytes = 8},
     "line 0500000000000000\nbreak 2 0\n"},
    {"RLE4 on 8 bits", {0x02, 0x12, 0x00, 0x01}, {.width = 4, .mode = kLineRle4},
     "line 12000000\nbreak 2 0\n"},
    {"RLE8 on 4 bits", {0x02, 0x05, 0x00, 0x01}, {.width = 3, .bits = 4, .mode = kLineRle8},
     "line 05050000\nbreak 2 0\n"},
    {"mode without a decoder", {1, 2, 3, 4}, {.width = 4, .mode = kLineBitFields},
     "line 00000000\nbreak 2 0\n"},
    {"unknown mode", {1, 2, 3, 4}, {.width = 4, .mode = 0x1234}, "line 00000000\nbreak 2 0\n"},
    {"32-bit conversion without a raw buffer", {1, 2, 3, 4}, {.width = 1, .mode = kLine32Bit},
     "line 00000000\nbreak 2 0\n"},
    {"16-bit conversion without a raw buffer", {1, 2, 3, 4}, {.width = 1, .mode = kLine16Bit},
     "line 00000000\nbreak 2 0\n"},
};

TEST(LineStart, ZerosUnlessTheDecodingWritesTheLine) {
  for (const StartCase& c : kStarts) {
    SCOPED_TRACE(c.name);
    Rig rig(c.file, c.section);
    std::memset(rig.proc().pLineBuf, 0xEE, rig.proc().dwLineBufSize);
    EXPECT_EQ(rig.read(), c.lines);
  }
}

// An icon whose mode has no decoder: each line is its own mask row folded
// into zeros, not into the rows folded into the lines before it.
TEST(LineStart, IconMaskWithoutADecoderFoldsIntoZeros) {
  Rig rig({}, {.width = 2, .height = 3, .mode = kLineBitFields, .kind = kSourceIconDirectory});
  rig.proc().section.dwMaskLineBytes = 4;
  rig.proc().section.abMask[0] = 0x80;
  rig.proc().section.abMask[4] = 0x40;
  rig.proc().section.abMask[8] = 0xC0;
  EXPECT_EQ(rig.read(), "line ff000000\nbreak 8 0 = 0\nline 00ff0000\nbreak 8 0 = 0\nline ffff0000\n"
                        "break 2 0\n");
  EXPECT_EQ(rig.file().readCalls(), 0u);
}

// ---------------------------------------------------------------------------
// Conversions

struct PixelCase {
  const char* name;
  uint16_t pixel;
  const char* bgr;
  bool fiveSixFive = false;
};

const PixelCase kSixteenBit[] = {
    {"White555", 0x7FFF, "ffffff"},
    {"Blue555", 0x001F, "ff0000"},
    {"Red555", 0x7C00, "0000ff"},
    {"Grey555", 0x0421, "080808"},
    {"TopBitIgnored555", 0x8000, "000000"},
    {"Green565", 0x07E0, "00ff00", true},
    {"LowGreen565", 0x0020, "000400", true},
    {"Mixed565", 0x8410, "848284", true},
};

TEST(SixteenBit, Pixels) {
  for (const PixelCase& c : kSixteenBit) {
    SCOPED_TRACE(c.name);
    // Width 1: a raw line of 2 bytes plus 2 of padding, a 24-bit line of 4.
    Rig rig(ByteWriter().u16(c.pixel).u16(0xFFFF).take(),
            {.width = 1, .bits = 16, .mode = kLine16Bit, .lineBytes = 4, .rawBytes = 4});
    rig.host().shown = 3;
    if (c.fiveSixFive) {
      FilterData& d = rig.proc().data;
      d.dwRedMask = 0xF800;
      d.dwGreenMask = 0x07E0;
      d.dwBlueMask = 0x001F;
      d.wRedShift = 11;
      d.wGreenShift = 5;
    }
    EXPECT_EQ(rig.read(), std::string("line ") + c.bgr + "\nbreak 2 0\n");
    EXPECT_EQ(rig.file().pos(), 4u);
  }
}

// Only the low 16 bits of the masks take part, and a shift of 16 or more
// leaves nothing of a field.
TEST(SixteenBit, WideMasksAndShifts) {
  Rig rig(ByteWriter().u16(0xFFFF).u16(0).take(),
          {.width = 1, .bits = 16, .mode = kLine16Bit, .lineBytes = 4, .rawBytes = 4});
  rig.host().shown = 3;
  FilterData& d = rig.proc().data;
  d.dwRedMask = 0xFFFF0000;  // nothing in the low 16 bits
  d.dwGreenMask = 0x000103E0;
  d.wGreenShift = 40;
  d.dwBlueMask = 0x1001F;
  EXPECT_EQ(rig.read(), "line ff0000\nbreak 2 0\n");
}

TEST(SixteenBit, OddWidthReadsWholeStoredLines) {
  // Width 3: 6 pixel bytes and 2 of padding per stored line; the bytes after
  // the last pixel of the 24-bit line are not written.
  Rig rig(ByteWriter().u16(0x7FFF).u16(0x001F).u16(0x7C00).u16(0xAAAA)
              .u16(0x0421).u16(0).u16(0).u16(0xAAAA).take(),
          {.width = 3, .height = 2, .bits = 16, .mode = kLine16Bit, .lineBytes = 12, .rawBytes = 8});
  EXPECT_EQ(rig.read(),
            "line ffffffff00000000ff000000\nbreak 8 0 = 0\n"
            "line 080808000000000000000000\nbreak 2 0\n");
  EXPECT_EQ(rig.file().pos(), 16u);
}

TEST(ThirtyTwoBit, DropsTheFourthByteAndPadsWithZeros) {
  Rig rig(ByteWriter().bytes({10, 20, 30, 40, 1, 2, 3, 4, 5, 6, 7, 8}).take(),
          {.width = 3, .bits = 32, .mode = kLine32Bit, .lineBytes = 12, .rawBytes = 12});
  std::memset(rig.proc().pLineBuf, 0xEE, 12);
  EXPECT_EQ(rig.read(), "line 0a141e010203050607000000\nbreak 2 0\n");
  EXPECT_EQ(rig.file().pos(), 12u);
}

TEST(TwoBit, WidenedInPlace) {
  // Width 16: 4 stored bytes, widened to 8.
  Rig rig({0xE4, 0x1B, 0xFF, 0x00, 0x1B, 0xE4, 0x55, 0xAA},
          {.width = 16, .height = 2, .bits = 2, .lineBytes = 4, .bufSize = 8});
  EXPECT_EQ(rig.read(),
            "line 3210012333330000\nbreak 8 0 = 0\nline 0123321011112222\nbreak 2 0\n");
  EXPECT_EQ(rig.file().pos(), 8u);
}

TEST(TwoBit, NotWidenedOutsidePlainBitmaps) {
  Rig rig({0xE4, 0, 0, 0}, {.width = 4, .bits = 2, .lineBytes = 4, .kind = kSourceCoreDib});
  EXPECT_EQ(rig.read(), "line e4000000\nbreak 2 0\n");
}

// ---------------------------------------------------------------------------
// The icon mask

struct MaskCase {
  const char* name;
  uint16_t bits;
  uint8_t lineByte;
  uint8_t maskByte;
  const char* want;  // the first two line bytes
};

const MaskCase kMasks[] = {
    {"FourBitFirstPixel", 4, 0x12, 0x80, "f212"},
    {"FourBitSecondPixel", 4, 0x12, 0x40, "1f12"},
    {"FourBitBothPixels", 4, 0x12, 0xC0, "ff12"},
    {"FourBitSecondByte", 4, 0x12, 0x20, "12f2"},
    {"OneBitXor", 1, 0xF0, 0xFF, "0fe2"},
    {"EightBit", 8, 0x12, 0xA0, "ff12"},
    {"EightBitClear", 8, 0x12, 0x00, "1212"},
};

TEST(IconMask, FoldedIntoTheLine) {
  for (const MaskCase& c : kMasks) {
    SCOPED_TRACE(c.name);
    Rig rig({c.lineByte, c.lineByte, c.lineByte, c.lineByte},
            {.width = 2, .bits = c.bits, .kind = kSourceIconDirectory});
    rig.host().shown = 2;
    rig.proc().section.dwMaskLineBytes = 4;
    rig.proc().section.abMask[0] = c.maskByte;
    rig.proc().section.abMask[1] = 0x12;  // 1-bit lines take it whole
    EXPECT_EQ(rig.read(), std::string("line ") + c.want + "\nbreak 2 0\n");
  }
}

// Line k takes mask row k; the whole stored line, padding included, is covered.
TEST(IconMask, RowPerLineAndPaddingCovered) {
  Rig rig(Bytes(8, 0x11), {.width = 2, .height = 2, .bits = 8, .kind = kSourceIconDirectory});
  rig.proc().section.dwMaskLineBytes = 4;
  rig.proc().section.abMask[0] = 0x10;  // row 0: the padding byte 3
  rig.proc().section.abMask[4] = 0x80;  // row 1: pixel 0
  EXPECT_EQ(rig.read(), "line 111111ff\nbreak 8 0 = 0\nline ff111111\nbreak 2 0\n");
}

// Mask bits whose byte lies beyond the 2048 bytes of abMask count as clear.
TEST(IconMask, BitsBeyondTheMaskAreClear) {
  Rig rig(Bytes(32 * 3, 0x11),
          {.width = 32, .height = 3, .bits = 8, .lineBytes = 32, .kind = kSourceIconDirectory});
  rig.host().shown = 32;
  FilterProc& p = rig.proc();
  p.section.dwMaskLineBytes = 1023;  // rows at 0, 1023 and 2046
  std::memset(p.section.abMask, 0xFF, kMaskBytes);
  const std::string all(64, 'f'), mixed = std::string(32, 'f') + std::string(32, '1');
  EXPECT_EQ(rig.read(), "line " + all + "\nbreak 8 0 = 0\nline " + all + "\nbreak 8 0 = 0\nline " +
                            mixed + "\nbreak 2 0\n");
}

// The next usable image of a directory is looked for after OutBreak(3, 0);
// with none left the host is told at once.
TEST(IconDirectory, NoUsableImageLeft) {
  ByteWriter w;
  w.u16(0).u16(1).u16(2);                                  // directory of two entries
  w.u8(1).u8(1).u8(0).u8(0).u16(1).u16(8).u32(44).u32(38);  // entry 0: a bitmap at 38
  w.u8(1).u8(1).u8(0).u8(0).u16(1).u16(8).u32(8).u32(82);   // entry 1: PNG at 82
  w.fill(44, 0x22);                                        // entry 0's image (lines at 78)
  w.bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
  Rig rig(w.take(), {.width = 1, .bits = 8, .kind = kSourceIconDirectory, .images = 2}, 78);
  rig.proc().dwHeaderPos = 6;
  EXPECT_EQ(rig.read(), "line 22222222\nbreak 3 0\nbreak 2 0\n");
  EXPECT_EQ(rig.proc().data.wImage, 2);
}

// ---------------------------------------------------------------------------
// Run-length lines through the loop, stopped, saved and restored

Bytes rle8Fixture() {
  // 8 x 4: line 0 runs and a delta to line 2, column 5; line 3 ends the bitmap.
  return ByteWriter()
      .bytes({0x02, 0x05, 0x00, 0x02, 0x03, 0x02})
      .bytes({0x03, 0x09, 0x00, 0x00})
      .bytes({0x04, 0x01, 0x00, 0x01})
      .take();
}

const char* const kRle8Lines =
    "line 0505000000000000\nbreak 8 0 = 0\n"
    "line 0000000000000000\nbreak 8 0 = 0\n"
    "line 0000000000090909\nbreak 8 0 = 0\n"
    "line 0101010100000000\nbreak 2 0\n";

TEST(RunLength, Rle8ThroughTheLoop) {
  Rig rig(rle8Fixture(), {.width = 8, .height = 4, .mode = kLineRle8, .lineBytes = 8});
  EXPECT_EQ(rig.read(), kRle8Lines);
  EXPECT_EQ(rig.file().pos(), 14u);
}

TEST(RunLength, Rle4ThroughTheLoop) {
  Rig rig(ByteWriter().bytes({0x03, 0x12, 0x00, 0x02, 0x01, 0x01, 0x02, 0x34, 0x00, 0x01}).take(),
          {.width = 6, .height = 3, .bits = 4, .mode = kLineRle4, .lineBytes = 4});
  EXPECT_EQ(rig.read(),
            "line 12100000\nbreak 8 0 = 0\nline 00003400\nbreak 8 0 = 0\nline 00000000\n"
            "break 2 0\n");
}

// Stopped after every line, a position saved at each stop and restored later
// gives the same remaining lines: the skip state travels in FilterData.
TEST(RunLength, SaveAndRestoreAtEveryLine) {
  const Section s{.width = 8, .height = 4, .mode = kLineRle8, .lineBytes = 8};
  Rig straight(rle8Fixture(), s);
  straight.host().stopEvery = 1;
  std::vector<std::string> lines;
  struct Saved {
    uint8_t data[sizeof(FilterData)];
    uint8_t section[sizeof(SectionData)];
  };
  std::vector<Saved> saved;
  for (int i = 0; i < 4; ++i) {
    Saved at;
    VwStreamTell(straight.file().file(), &straight.proc());
    VwGetData(at.data, &straight.proc());
    VwGetSectionData(at.section, &straight.proc());
    saved.push_back(at);
    lines.push_back(straight.read());
  }
  std::string all;
  for (const std::string& l : lines) all += l;
  std::string want = kRle8Lines;
  for (size_t at = 0; (at = want.find("= 0", at)) != std::string::npos;) want.replace(at, 3, "= 1");
  EXPECT_EQ(all, want);

  for (int k = 3; k >= 0; --k) {
    SCOPED_TRACE("restored at line " + std::to_string(k));
    // A fresh record in the same section, moved elsewhere first.
    Rig resumed(rle8Fixture(), s);
    resumed.host().stopEvery = 1;
    resumed.readAll();
    VwSetData(saved[k].data, &resumed.proc());
    VwSetSectionData(saved[k].section, &resumed.proc());
    EXPECT_EQ(VwStreamSeek(resumed.file().file(), &resumed.proc()), 0);
    std::string rest, wantRest;
    for (int i = k; i < 4; ++i) {
      rest += resumed.read();
      wantRest += lines[i];
    }
    EXPECT_EQ(rest, wantRest);
  }
}

// ---------------------------------------------------------------------------
// A SectionData restored with lies: every read, conversion and fill stays
// inside the buffers the record holds (the address sanitizer checks the
// rest); the lines are then what the buffers allow.

struct LieCase {
  const char* name;
  Section held;      // what the section start allocated
  uint32_t width;    // what the restored SectionData claims
  uint16_t lineBytes;
  uint16_t bits;
  uint32_t mode;
  uint16_t kind;
};

const LieCase kLies[] = {
    {"Raw", {.width = 4, .height = 3, .lineBytes = 4}, 5000, 60000, 8, kLineRaw, kSourceDib},
    {"TwoBit", {.width = 4, .height = 3, .bits = 2, .lineBytes = 4, .bufSize = 8}, 5000, 60000, 2,
     kLineRaw, kSourceDib},
    {"TwoBitOnAnUnwidenedBuffer", {.width = 4, .height = 3, .lineBytes = 4}, 5000, 60000, 2,
     kLineRaw, kSourceDib},
    {"ThirtyTwoBit", {.width = 1, .height = 3, .bits = 32, .mode = kLine32Bit, .lineBytes = 4, .rawBytes = 4},
     5000, 60000, 32, kLine32Bit, kSourceDib},
    {"SixteenBit", {.width = 1, .height = 3, .bits = 16, .mode = kLine16Bit, .lineBytes = 4, .rawBytes = 4},
     5000, 60000, 16, kLine16Bit, kSourceDib},
    {"ConversionWithoutRawBuffer", {.width = 4, .height = 3, .lineBytes = 4}, 5000, 60000, 32, kLine32Bit,
     kSourceDib},
    {"Rle8", {.width = 4, .height = 3, .mode = kLineRle8, .lineBytes = 4}, 5000, 60000, 8, kLineRle8,
     kSourceDib},
    {"Rle4", {.width = 8, .height = 3, .bits = 4, .mode = kLineRle4, .lineBytes = 4}, 5000, 60000, 4,
     kLineRle4, kSourceDib},
    {"IconMask", {.width = 4, .height = 3, .lineBytes = 4, .kind = kSourceIconDirectory}, 5000, 60000, 8,
     kLineRaw, kSourceIconDirectory},
};

TEST(RestoredSection, NeverLeavesTheBuffers) {
  for (const LieCase& c : kLies) {
    SCOPED_TRACE(c.name);
    Bytes stream(4096);
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i % 7 == 0 ? 0xFF : i);
    Rig rig(stream, c.held);
    SectionData lie = rig.proc().section;
    lie.dwWidth = c.width;
    lie.wLineBytes = c.lineBytes;
    lie.wBitCount = c.bits;
    lie.dwLineMode = c.mode;
    lie.dwMaskLineBytes = 0xFFFF;
    std::memset(lie.abMask, 0xA5, kMaskBytes);
    VwSetSectionData(&lie, &rig.proc());
    const std::string out = rig.read();
    EXPECT_NE(out.find("break 2 0"), std::string::npos) << out;
  }
}

TEST(RestoredSection, RawLineReadsOnlyWhatTheBufferHolds) {
  Rig rig({1, 2, 3, 4, 5, 6, 7, 8}, {.width = 4, .height = 2, .lineBytes = 4});
  rig.proc().section.wLineBytes = 6;
  EXPECT_EQ(rig.read(), "line 01020304\nbreak 8 0 = 0\nline 05060708\nbreak 2 0\n");
}

TEST(RestoredSection, ConversionStopsAtTheRawBuffer) {
  // The raw buffer holds one pixel; the record claims three.
  Rig rig(ByteWriter().bytes({1, 2, 3, 4, 9, 9, 9, 9}).take(),
          {.width = 1, .bits = 32, .mode = kLine32Bit, .lineBytes = 12, .rawBytes = 4});
  rig.proc().section.dwWidth = 3;
  rig.host().shown = 12;
  EXPECT_EQ(rig.read(), "line 010203000000000000000000\nbreak 2 0\n");
  EXPECT_EQ(rig.file().pos(), 4u);
}

}  // namespace
