// The bitmap header readers: the info header and its validation, the core
// header, the 16-bit BITMAP record, bit-field masks and the header stage.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/exports.h"
#include "record/filter_proc.h"
#include "format/bitmap_headers.h"
#include "section/header_stage.h"
#include "tests/support/bytes.h"
#include "dibread/file_object.h"

namespace {

using dibfilter::InfoHeader;
using dibtest::Bytes;
using dibtest::ByteWriter;

// A record as a fresh open leaves it, for the given source kind.
struct Record {
  // The default masks and shifts go in before any stage runs, because the mask tests depend on
  // them: a short read keeps the bytes it doesn't reach, and a header without bit fields leaves
  // the red mask as set here.
  explicit Record(uint16_t kind) {
    proc = VwAllocProc();
    proc->wSourceKind = kind;
    proc->data.dwRedMask = kDefaultRedMask;
    proc->data.dwGreenMask = kDefaultGreenMask;
    proc->data.dwBlueMask = kDefaultBlueMask;
    proc->data.wRedShift = kDefaultRedShift;
    proc->data.wGreenShift = kDefaultGreenShift;
    proc->wImageCount = 1;
  }
  // The record owns its proc, so a reference taken from `proc->section` is good only while the
  // Record is in scope.
  ~Record() { VwFreeProc(proc); }
  FilterProc* proc;
};

// A 40-byte info header followed by `extra`.
Bytes infoHeader(int32_t w, int32_t h, uint16_t bits, uint32_t compression = 0,
                 uint32_t size = 40, int32_t xppm = 0, int32_t yppm = 0, uint32_t colors = 0) {
  // The fields add up to 40 bytes whatever `size` claims, so a case with a larger size has to
  // append the tail itself, such as 24 bytes for a size of 64. The image size of 1234 is what the
  // compression test looks for in dwImageSize.
  return ByteWriter().u32(size).i32(w).i32(h).u16(1).u16(bits).u32(compression).u32(1234)
      .i32(xppm).i32(yppm).u32(colors).u32(0).take();
}

// `a` is taken by value and grown in place, so calls can be nested to join three parts.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The info header at the file's position, read and loaded as the header
// stage does for a plain bitmap.
dibfilter::HeaderStage readAndLoad(HostFile& file, uint32_t headerSize, FilterProc& proc) {
  // The argument is evaluated first, so the 40 bytes are already consumed when LoadInfoHeader
  // starts, and any tail skip counts from there. `headerSize` is passed separately from the size
  // field inside the header.
  return dibfilter::LoadInfoHeader(file, headerSize, dibfilter::ReadInfoHeader(file), proc);
}

// Nearly every field has its own value, so two fields read in the wrong order show up, and the
// negative ones show that sign is kept. One read of 40 bytes would give the same values but fail
// the count of 11.
TEST(ReadInfoHeader, OneReadPerFieldInOrder) {
  dibread::MemoryFile f(ByteWriter().u32(40).i32(-7).i32(9).u16(1).u16(24).u32(3).u32(100)
                            .i32(2835).i32(-1).u32(5).u32(6).take());
  const InfoHeader h = dibfilter::ReadInfoHeader(*f.file());
  EXPECT_EQ(f.readCalls(), 11u);
  EXPECT_EQ(f.pos(), 40u);
  EXPECT_EQ(h.size, 40u);
  EXPECT_EQ(h.width, -7);
  EXPECT_EQ(h.height, 9);
  EXPECT_EQ(h.planes, 1);
  EXPECT_EQ(h.bitCount, 24);
  EXPECT_EQ(h.compression, 3u);
  EXPECT_EQ(h.imageSize, 100u);
  EXPECT_EQ(h.xPelsPerMeter, 2835);
  EXPECT_EQ(h.yPelsPerMeter, -1);
  EXPECT_EQ(h.colorsUsed, 5u);
  EXPECT_EQ(h.colorsImportant, 6u);
}

TEST(ReadInfoHeader, ShortFileReadsZeros) {
  // 6 bytes: the size and half of the width.
  dibread::MemoryFile f(ByteWriter().u32(40).u16(0x1234).take());
  // The two bytes of width that exist are 34 12, which land in the low half and give 0x1234. The
  // upper half and all later fields must be zero, so a short read can't leave stray values behind.
  const InfoHeader h = dibfilter::ReadInfoHeader(*f.file());
  EXPECT_EQ(h.size, 40u);
  EXPECT_EQ(h.width, 0x1234);
  EXPECT_EQ(h.height, 0);
  EXPECT_EQ(h.bitCount, 0);
  EXPECT_EQ(h.colorsImportant, 0u);
}

// Both limits are inclusive: width runs from 0 to 1,000,000 and height from -1,000,000 to
// 1,000,000, and 14 is the refusal status. INT32_MIN has a row of its own because its magnitude
// doesn't fit in 32 signed bits, so negating it before the range test would go wrong.
TEST(LoadInfoHeader, RangeTests) {
  struct Case {
    const char* name;
    int32_t w, h;
    uint16_t want;
    uint32_t height;
    uint16_t bottomUp;
  } cases[] = {
      {"width 1,000,000", 1000000, 1, 0, 1, 1},
      {"width 1,000,001", 1000001, 1, 14, 0, 0},
      {"width -1", -1, 1, 14, 0, 0},
      {"width 0", 0, 1, 0, 1, 1},
      {"height -1,000,000", 1, -1000000, 0, 1000000, 0},
      {"height -1,000,001", 1, -1000001, 14, 0, 0},
      {"height 1,000,001", 1, 1000001, 14, 0, 0},
      {"height 0", 1, 0, 0, 0, 1},
      {"height INT32_MIN", 1, INT32_MIN, 14, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r(kSourceDib);
    SectionData& s = r.proc->section;
    // No accepted case produces these values, so finding them afterwards proves that a refusal
    // came before the first store.
    s.dwWidth = s.dwHeight = 0xCAFE;
    s.wBitCount = 77;
    // The 64 extra bytes give a loader that reads too far something to consume, which the position
    // check below would then show.
    dibread::MemoryFile f(concat(infoHeader(c.w, c.h, 8), Bytes(64, 0xEE)));
    const dibfilter::HeaderStage st = readAndLoad(*f.file(), 40, *r.proc);
    EXPECT_EQ(st.status, c.want);
    EXPECT_EQ(f.pos(), 40u);
    if (c.want == 0) {
      EXPECT_EQ(s.dwWidth, static_cast<uint32_t>(c.w));
      // Height is stored as a magnitude and its sign moves into imageFlags: -1,000,000 becomes
      // 1,000,000 with flag 0, for top-down. A height of 0 counts as bottom-up, flag 1.
      EXPECT_EQ(s.dwHeight, c.height);
      EXPECT_EQ(st.imageFlags, c.bottomUp);
      EXPECT_EQ(st.paletteEntrySize, 4);
      EXPECT_EQ(s.wBitCount, 8);
    } else {
      // A refused header writes nothing.
      EXPECT_EQ(s.dwWidth, 0xCAFEu);
      EXPECT_EQ(s.dwHeight, 0xCAFEu);
      EXPECT_EQ(s.wBitCount, 77);
    }
  }
}

// With a 124-byte header compression 3 is refused and 2 accepted, while 108 bytes accepts 3. The
// test sees all 32 bits: cut to 16, 0x10001 would be 1 and pass. The line mode does keep just the
// low 16 bits, hence 1 for the 40-byte row.
TEST(LoadInfoHeader, CompressionTestAndTailSkips) {
  struct Case {
    const char* name;
    uint32_t size, compression;
    uint16_t want;
    uint64_t pos;  // where the file is left
    uint32_t lineMode;
  } cases[] = {
      {"124, compression 3", 124, 3, 14, 40, 0},
      {"124, compression 2", 124, 2, 0, 124, 2},
      {"124, compression 0x10001 (unsigned compare)", 124, 0x10001, 14, 40, 0},
      {"108, compression 3", 108, 3, 0, 108, 3},
      {"64, compression 4", 64, 4, 0, 64, 4},
      {"40, compression 0x10001", 40, 0x10001, 0, 40, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r(kSourceDib);
    dibread::MemoryFile f(concat(infoHeader(4, 4, 8, c.compression, c.size), Bytes(200, 0)));
    EXPECT_EQ(readAndLoad(*f.file(), c.size, *r.proc).status, c.want);
    // An accepted header leaves the file after its tail, for instance 40 + 84 = 124. A refused one
    // stays at 40, which shows that the compression test comes before the skip.
    EXPECT_EQ(f.pos(), c.pos);
    if (c.want == 0) {
      EXPECT_EQ(r.proc->section.dwLineMode, c.lineMode);
      EXPECT_EQ(r.proc->section.dwImageSize, 1234u);
    }
  }
}

// The result is ppm * 100 / 3937, cut off and not rounded: 3779 gives 377900 / 3937 = 95.98,
// stored as 95. A positive 39 gives 0 and that 0 is written, whereas zero or negative input leaves
// the field alone.
TEST(LoadInfoHeader, DotsPerInch) {
  struct Case {
    int32_t ppm;
    uint16_t dpi;  // 0xBEEF: left unwritten
  } cases[] = {
      {2835, 72}, {3779, 95}, {3780, 96}, {11811, 300}, {39, 0}, {0, 0xBEEF}, {-2835, 0xBEEF},
      // The product wraps as a 32-bit multiply does: 2147483700 is -2147483596,
      // / 3937 = -545461, whose low 16 bits are 44363.
      {21474837, 44363},
      {INT32_MAX, 0},  // -100 / 3937
      {42949673, 0},   // wraps to 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ppm);
    Record r(kSourceDib);
    r.proc->section.wDpiX = r.proc->section.wDpiY = 0xBEEF;
    dibread::MemoryFile f(infoHeader(1, 1, 8, 0, 40, c.ppm, c.ppm));
    ASSERT_EQ(readAndLoad(*f.file(), 40, *r.proc).status, 0);
    EXPECT_EQ(r.proc->section.wDpiX, c.dpi);
    EXPECT_EQ(r.proc->section.wDpiY, c.dpi);
  }
}

// Above 8 bits the colour count is ignored. Otherwise its low 16 bits are kept as they are:
// 0x10005 becomes 5, 300 isn't cut to 256, and 0 at 4 bits stays 0 instead of turning into 16.
TEST(LoadInfoHeader, PaletteCount) {
  struct Case {
    uint16_t bits;
    uint32_t colors;
    uint16_t want;
  } cases[] = {{24, 256, 0}, {16, 3, 0}, {8, 300, 300}, {8, 0x10005, 5}, {4, 0, 0}, {1, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.colors << " colours");
    Record r(kSourceDib);
    dibread::MemoryFile f(infoHeader(1, 1, c.bits, 0, 40, 0, 0, c.colors));
    ASSERT_EQ(readAndLoad(*f.file(), 40, *r.proc).status, 0);
    EXPECT_EQ(r.proc->section.wPaletteCount, c.want);
  }
}

// The header it is given is not read again (an icon's comes from LoadIconImage).
TEST(LoadInfoHeader, IconRecordIsNotReadAgain) {
  Record r(kSourceIconDirectory);
  // Had the loader read from this file, its fields would be all ones, and the call count and
  // position would have moved. With a header size of 40 there is no tail to skip either.
  dibread::MemoryFile f(Bytes(100, 0xFF));
  InfoHeader h{};
  h.size = 40;
  h.width = 16;
  h.height = 16;
  h.bitCount = 4;
  const dibfilter::HeaderStage st = dibfilter::LoadInfoHeader(*f.file(), 40, h, *r.proc);
  ASSERT_EQ(st.status, 0);
  EXPECT_EQ(f.readCalls(), 0u);
  EXPECT_EQ(f.pos(), 0u);
  EXPECT_EQ(r.proc->section.dwWidth, 16u);
  EXPECT_EQ(r.proc->section.wBitCount, 4);
  EXPECT_EQ(st.imageFlags, 1);
}

// The 16-bit BITMAP record: type, width, height, bytes per line, planes, bits per pixel, bits.
Bytes bitmapRecord(uint16_t w, uint16_t h, uint16_t bytesPerLine, uint32_t bits) {
  // The record takes 14 bytes: four 16-bit words, two single bytes and a 32-bit value.
  return ByteWriter().u16(0).u16(w).u16(h).u16(bytesPerLine).u8(1).u8(8).u32(bits).take();
}

// For kSourceCorel2 width and height come out one smaller, 100 x 50 as 99 x 49, and wLineBytes
// isn't touched. For kSourceWinWord they are kept, and wLineBytes becomes 13. The data position is
// normally the old one plus `bits`, 20 + 64 = 84, and wraps at 32 bits: 0x20 + 0xFFFFFFF0 = 0x10.
TEST(LoadBitmapRecord, Fields) {
  struct Case {
    const char* name;
    uint16_t kind;
    uint32_t bits, dataPosBefore;
    bool tellFails;
    uint32_t width, height, lineBytes, dataPos;
  } cases[] = {
      {"CorelDRAW 2.x 100 x 50", kSourceCorel2, 64, 0, false, 99, 49, 0xAAAA, 64},
      {"WinWord 100 x 50", kSourceWinWord, 64, 20, false, 100, 50, 13, 84},
      {"marker: the position after the record", kSourceWinWord, 0xFFFF0000, 20, false, 100, 50, 13,
       20 + 14},
      {"marker with Tell failing", kSourceCorel2, 0xFFFF0000, 1, true, 99, 49, 0xAAAA, 0},
      {"bits added in 32 bits", kSourceCorel2, 0xFFFFFFF0, 0x20, false, 99, 49, 0xAAAA, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r(c.kind);
    SectionData& s = r.proc->section;
    s.wLineBytes = 0xAAAA;
    s.dwDataPos = c.dataPosBefore;
    dibread::MemoryFile f(concat(bitmapRecord(100, 50, 13, c.bits), Bytes(8, 0)));
    f.setTellFails(c.tellFails);
    // The return value of 4 is the same number that HeaderStage.ByKindAndSize expects in
    // imageFlags for this kind of record.
    EXPECT_EQ(dibfilter::LoadBitmapRecord(*f.file(), *r.proc), 4);
    EXPECT_EQ(f.readCalls(), 7u);
    EXPECT_EQ(f.pos(), 14u);
    EXPECT_EQ(s.dwWidth, c.width);
    EXPECT_EQ(s.dwHeight, c.height);
    EXPECT_EQ(s.wLineBytes, c.lineBytes);
    EXPECT_EQ(s.dwDataPos, c.dataPos);
    // The record says 8 bits per pixel, yet 1 is expected with a palette of 2, so the depth isn't
    // taken from that field.
    EXPECT_EQ(s.wBitCount, 1);
    EXPECT_EQ(s.dwLineMode, 0u);
    EXPECT_EQ(s.wPaletteCount, 2);
  }
}

// Status 9 means a header size that isn't handled, and the file is then back at 0 as if the size
// had never been probed. Status 14 comes later, from LoadInfoHeader, so the file has moved on to
// 40. A BITMAP record has no size field, so its headerSize is 0.
TEST(HeaderStage, ByKindAndSize) {
  struct Case {
    const char* name;
    uint16_t kind;
    Bytes bytes;
    int16_t status;
    uint16_t paletteEntrySize, flags;
    uint32_t headerSize;
    uint64_t pos;  // where the file is left
  } cases[] = {
      {"header size 56", kSourceDib, infoHeader(1, 1, 8, 0, 56), 9, 0, 0, 56, 0},
      {"header size 0 (empty file)", kSourceDib, {}, 9, 0, 0, 0, 0},
      {"core header", kSourceDib, ByteWriter().u32(12).u16(3).u16(2).u16(1).u16(4).fill(48).take(), 0,
       3, 1, 12, 12},
      {"40 bottom-up", kSourceDib, infoHeader(2, 2, 8), 0, 4, 1, 40, 40},
      {"40 top-down", kSourceDib, infoHeader(2, -2, 8), 0, 4, 0, 40, 40},
      {"64", kSourceMetafile, concat(infoHeader(2, 2, 8, 0, 64), Bytes(24, 0)), 0, 4, 1, 64, 64},
      {"40 refused", kSourceDib, infoHeader(-2, 2, 8), 14, 0, 0, 40, 40},
      {"BITMAP record", kSourceWinWord, bitmapRecord(8, 8, 2, 0), 0, 0, 4, 0, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r(c.kind);
    dibread::MemoryFile f(c.bytes);
    const dibfilter::HeaderStage st = dibfilter::readHeaderStage(*f.file(), *r.proc);
    EXPECT_EQ(st.status, c.status);
    // For refused rows just the status and the position are compared; their other columns are
    // placeholders.
    if (c.status == 0) {
      EXPECT_EQ(st.paletteEntrySize, c.paletteEntrySize);
      EXPECT_EQ(st.imageFlags, c.flags);
      EXPECT_EQ(st.headerSize, c.headerSize);
    }
    EXPECT_EQ(f.pos(), c.pos);
  }
}

TEST(HeaderStage, CoreHeaderIsUnsignedAndNeverRefused) {
  Record r(kSourceDib);
  // Leftovers from earlier use: a core header has neither a colour count nor a compression field,
  // so the stage must set both to 0 itself.
  r.proc->section.wPaletteCount = 7;
  r.proc->section.dwLineMode = 5;
  dibread::MemoryFile f(ByteWriter().u32(12).u16(0xFFFF).u16(0xFFFE).u16(1).u16(24).take());
  const dibfilter::HeaderStage st = dibfilter::readHeaderStage(*f.file(), *r.proc);
  ASSERT_EQ(st.status, 0);
  EXPECT_EQ(f.readCalls(), 6u);  // the size probe, then five fields
  EXPECT_EQ(r.proc->section.dwWidth, 0xFFFFu);
  EXPECT_EQ(r.proc->section.dwHeight, 0xFFFEu);
  EXPECT_EQ(r.proc->section.wBitCount, 24);
  EXPECT_EQ(r.proc->section.wPaletteCount, 0);
  EXPECT_EQ(r.proc->section.dwLineMode, 0u);
}

// The depth comes from the record, not the file. Depths 1, 4 and 8 get 1 << bits palette entries
// of 3 bytes, so 4 gives 16. Other depths leave the count at 0xAB and the file where it was.
TEST(HeaderStage, HeaderlessCoreBitmap) {
  struct Case {
    uint16_t bits, count, paletteEntrySize;
    uint64_t pos;
  } cases[] = {{1, 2, 3, 12}, {4, 16, 3, 12}, {8, 256, 3, 12}, {24, 0xAB, 0, 5}, {2, 0xAB, 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Record r(kSourceCoreDib);
    r.proc->section.wBitCount = c.bits;
    r.proc->section.wPaletteCount = 0xAB;
    dibread::MemoryFile f(Bytes(40, 0));
    // Starting at 5 tells an absolute seek from a relative one: the palette cases must end at 12,
    // not at 5 + 12 = 17.
    f.file()->Seek(f.file(), kSeekSet, 5);
    const dibfilter::HeaderStage st = dibfilter::readHeaderStage(*f.file(), *r.proc);
    EXPECT_EQ(st.status, 0);
    EXPECT_EQ(st.imageFlags, 1);
    EXPECT_EQ(st.headerSize, 0u);
    EXPECT_EQ(st.paletteEntrySize, c.paletteEntrySize);
    EXPECT_EQ(r.proc->section.wPaletteCount, c.count);
    EXPECT_EQ(f.pos(), c.pos);
    EXPECT_EQ(f.readCalls(), 0u);
  }
}

// A shift is the number of zero bits below the mask's lowest set bit, looked for in the low 16
// bits only: 0x07E0 gives 5, while 0 and 0xFF0000 both give 16. The three masks are read from
// wherever the header, tail included, ends; the 0xFF tail of the 108-byte case would show in the
// masks if they were read too early.
TEST(HeaderStage, BitFieldMasks) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t red, green, blue;
    uint16_t redShift, greenShift;
  } cases[] = {
      {"5-6-5 behind a 40-byte header",
       concat(infoHeader(2, 2, 16, 3), ByteWriter().u32(0xF800).u32(0x07E0).u32(0x1F).take()), 0xF800,
       0x07E0, 0x1F, 11, 5},
      {"108-byte header: masks after the skipped tail",
       concat(concat(infoHeader(2, 2, 16, 3, 108), Bytes(68, 0xFF)),
              ByteWriter().u32(0x7C00).u32(0x03E0).u32(0x1F).take()),
       0x7C00, 0x03E0, 0x1F, 10, 5},
      {"zero masks: shift 16", concat(infoHeader(2, 2, 16, 3), Bytes(12, 0)), 0, 0, 0, 16, 16},
      {"mask above the low 16 bits", concat(infoHeader(2, 2, 32, 3), ByteWriter().u32(0xFF0000).u32(0xFF00).u32(0xFF).take()),
       0xFF0000, 0xFF00, 0xFF, 16, 8},
      // The file ends after two bytes of the red mask: the rest keep the defaults.
      {"short read keeps what was there", concat(infoHeader(2, 2, 16, 3), ByteWriter().u16(0xF800).take()),
       0x0000F800, 0x3E0, 0x1F, 11, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r(kSourceDib);
    dibread::MemoryFile f(c.bytes);
    ASSERT_EQ(dibfilter::readHeaderStage(*f.file(), *r.proc).status, 0);
    EXPECT_EQ(r.proc->data.dwRedMask, c.red);
    EXPECT_EQ(r.proc->data.dwGreenMask, c.green);
    EXPECT_EQ(r.proc->data.dwBlueMask, c.blue);
    EXPECT_EQ(r.proc->data.wRedShift, c.redShift);
    EXPECT_EQ(r.proc->data.wGreenShift, c.greenShift);
  }
}

TEST(HeaderStage, NoMasksWithoutBitFields) {
  Record r(kSourceDib);
  // The twelve 0xFF bytes sit where masks would be. With compression 0 they must stay unread, so
  // the position remains 40.
  dibread::MemoryFile f(concat(infoHeader(2, 2, 16, 0), Bytes(12, 0xFF)));
  ASSERT_EQ(dibfilter::readHeaderStage(*f.file(), *r.proc).status, 0);
  EXPECT_EQ(r.proc->data.dwRedMask, kDefaultRedMask);
  EXPECT_EQ(f.pos(), 40u);
}

}  // namespace
