// VwStreamOpen: where each file type's header and pixel data are placed, the
// refusals, the reset of the record, the host values and the FilterInfo.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "tests/support/bytes.h"
#include "tests/support/fixtures_open.h"
#include "tests/support/section_harness.h"
#include "dibread/resume_check.h"

namespace {

using dibtest::Bmp;
using dibtest::Bytes;
using dibtest::ByteWriter;
using fixtures::operator+;

// The marker must differ from every real expectation. Neither 0 nor 0xFFFFFFFF would do, because
// both are positions that some case expects.
constexpr uint32_t kAny = 0xDEADBEEF;  // a field the case does not look at

// One call of VwStreamOpen and what it must leave behind. The bytes are the whole file, and offset
// is where the file stands when it is handed over.
struct OpenCase {
  const char* name;
  Bytes bytes;
  int16_t type;
  uint32_t offset;
  // 0 when the file is accepted, 9 when it is refused, and 14 when an icon directory holds no
  // image that can be used.
  int16_t status;
  const char* displayName;
  uint16_t sourceKind;
  // Expected dwHeaderPos, counted from the start of the file and not from the hand-over position.
  // The BMP handed over at 100 gives 100 + 14 = 114, and the Warp file header at 102 gives 116.
  uint32_t headerPos;
  // Expected section.dwDataPos. A BMP's stored offset is counted from where the bitmap starts, so
  // 62 becomes 162 for the one handed over at 100. The Warp case takes its stored 1078 as it
  // stands, although its file header lies at 102.
  uint32_t dataPos;
  // Makes the host's Tell fail. The position then counts as 0xFFFFFFFF, which is also the expected
  // header position, and adding the stored offset 62 wraps round in 32 bits to 61.
  bool tellFails = false;
};

// A bitmap that starts directly with its 40-byte info header. Cases that need it at a fixed place
// put 34 filler bytes of 0xC3 in front, so a header read from the wrong position yields filler and
// not plausible zeros.
Bytes infoHeader(int32_t w, int32_t h, uint16_t bits, uint32_t colorsUsed = 0) {
  return Bmp().size(w, h).bits(bits).colorsUsed(colorsUsed).noFileHeader().build();
}

// A headerless DIB of 2 x 2 pixels, to be given its header size, depth and
// compression.
Bmp dib() { return Bmp().size(2, 2).noFileHeader(); }

// Each expected pixel position is a sum that can be redone by hand. A chunked file adds its
// nesting first: the CorelDRAW 3.0 page image lies behind 12 bytes of RIFF header, 12 of LIST
// header and 8 of chunk header, so its info header is at 32 + 14 and its pixels are at 32 + 62.
std::vector<OpenCase> openCases() {
  // Shared by the BMP rows. With one bit per pixel it has two palette entries of 4 bytes, so its
  // pixels start at 14 + 40 + 8 = 62.
  const Bytes bmp = Bmp().size(2, 1).bits(1).palette({0, 0xFFFFFF}).pixels(Bytes(4, 0)).build();
  // Info headers take 4 bytes per palette entry: 8 bits at position 34 give 34 + 40 + 1024 = 1098,
  // and 4 bits at 0 give 40 + 64 = 104. Bit fields behind a 40-byte header add three masks of 4
  // bytes, giving 52, or 60 with two colours used. Core headers are 12 bytes with 3 per entry: 1
  // bit gives 12 + 6 = 18, and 8 bits give 12 + 768 = 780.
  return {
      {"BMP at 0", bmp, 1500, 0, 0, "Windows Bitmap", 0, 14, 62},
      {"embedded BMP handed over at 100", Bytes(100, 0xC3) + bmp, 1500, 100, 0, "Windows Bitmap", 0, 114, 162},
      {"98/2000 bitmap", bmp, 1602, 0, 0, "Windows Bitmap", 0, 14, 62},
      {"OS/2 bitmap", bmp, 1514, 0, 0, "OS/2 Bitmap", 0, 14, 62},
      {"OS/2 bitmap v.2", bmp, 1639, 0, 0, "Windows Bitmap", 0, 14, 62},
      {"BMP whose header is cut short: offset reads 0", Bytes{'B', 'M', 1, 0, 0, 0, 0, 0, 0, 0, 0x40}, 1500, 0,
       0, "Windows Bitmap", 0, 11, 0x40},
      {"BMP with Tell failing", bmp, 1500, 0, 0, "Windows Bitmap", 0, 0xFFFFFFFF, 61, true},
      {"Warp: offset 1078 in the file header at 102",
       Bytes(102, 0xC3) + ByteWriter().text("BM").u32(0).u32(0).u32(1078).take(), 1551, 0, 0, "OS/2 Bitmap",
       0, 116, 1078},
      {"fixed info header, 8 bits", Bytes(34, 0xC3) + infoHeader(2, 2, 8), 1537, 0, 0, "Windows Bitmap", 0,
       34, 1098},
      {"fixed info header, 24 bits", Bytes(34, 0xC3) + infoHeader(2, 2, 24), 1541, 0, 0, "Windows Bitmap", 0,
       34, 74},
      {"fixed info header, 32 bits", Bytes(34, 0xC3) + infoHeader(2, 2, 32), 1582, 0, 0, "Windows Bitmap", 0,
       34, 74},
      {"fixed info header, 1 bit, colours used not consulted", Bytes(34, 0xC3) + infoHeader(2, 2, 1, 1), 1596,
       0, 0, "Windows Bitmap", 0, 34, 82},
      {"fixed info header, width 0", Bytes(34, 0xC3) + infoHeader(0, 2, 8), 1583, 0, 9, "Windows Bitmap", 0,
       34, kAny},
      {"fixed info header, height 0", Bytes(34, 0xC3) + infoHeader(2, 0, 8), 1583, 0, 9, "Windows Bitmap", 0,
       34, kAny},
      {"fixed info header, bit count 0", Bytes(34, 0xC3) + infoHeader(2, 2, 0), 1583, 0, 9, "Windows Bitmap",
       0, 34, kAny},
      {"fixed info header past the end of the file", Bytes(30, 0), 1537, 0, 9, "Windows Bitmap", 0, 34,
       kAny},
      {"CorelDRAW 9.0 without a display chunk", Bytes(34, 0xC3) + infoHeader(2, 2, 4), 1598, 0, 0,
       "Windows Bitmap", 0, 34, 34 + 40 + 64},
      {"CorelDRAW 9.0 display chunk",
       fixtures::riff("CDR9", fixtures::chunk("abcd", Bytes(6, 0)) +
                                  fixtures::chunk("DISP", Bytes(4, 0) + infoHeader(2, 2, 24))),
       1598, 0, 0, "Windows Bitmap", 0, 38, 78},
      {"CorelDRAW 3.0 page image",
       fixtures::riff("CDR3", fixtures::list("page", fixtures::chunk("imhd", bmp))), 1521, 0, 0,
       "Corel Draw 3.0", 0, 32 + 14, 32 + 62},
      {"CorelDRAW 3.0 without a page image", fixtures::riff("CDR3", fixtures::chunk("abcd", Bytes(4, 0))), 1521,
       0, 9, "Corel Draw 3.0", 0, kAny, kAny},
      {"CorelDRAW 2.x pointer", fixtures::corel2(4, 4, 2), 1520, 0, 0, "Corel Draw 2.x", 2, 34, 0},
      {"CorelDRAW 2.x pointer cut short: read as 0x0010",
       ByteWriter().fill(28, 0xC3).u8(0x10).take(), 1520, 0, 0, "Corel Draw 2.x", 2, 0x12, 0},
      {"WinWord with the distance 64, handed over at 0", fixtures::winWord(64, 8, 8, 4), 5003, 0, 0,
       "WinWord Bitmap", 4, 14, 64},
      {"WinWord handed over at 10", Bytes(10, 0xC3) + fixtures::winWord(64, 8, 8, 4), 5003, 10, 0,
       "WinWord Bitmap", 4, 24, 74},
      {"WinWord distance cut short: low byte only", ByteWriter().u32(0).u8(0x21).take(), 5003, 0, 0,
       "WinWord Bitmap", 4, 14, 0x21},
      {"metafile bitmap record", fixtures::metafile(infoHeader(2, 2, 1)), 5005, 0, 0, "Windows Bitmap", 5, 54,
       0},
      {"metafile without a bitmap record", ByteWriter().u16(1).u16(9).fill(14, 0).u32(3).u16(0).take(), 5005,
       0, 9, "Windows Bitmap", 5, kAny, 0},
      {"DIB, 24 bits, 256 colours used", infoHeader(2, 2, 24, 256), 5009, 0, 0, "Windows Bitmap", 0, 0, 1064},
      {"DIB, 4 bits, no colours used", infoHeader(2, 2, 4), 5009, 0, 0, "Windows Bitmap", 0, 0, 104},
      {"DIB, 16 bits, no colours used", infoHeader(2, 2, 16), 5009, 0, 0, "Windows Bitmap", 0, 0, 40},
      {"DIB read from 0 although handed over at 7", infoHeader(2, 2, 4) + Bytes(7, 0), 5009, 7, 0,
       "Windows Bitmap", 0, 0, 104},
      {"DIB, height 0", infoHeader(2, 0, 4), 5009, 0, 9, "Windows Bitmap", 0, 0, kAny},
      // The pixels follow the header that is there, and a 40-byte header's
      // bit-field masks.
      {"DIB, 16-bit bit fields: masks behind the header", dib().bits(16).compression(3).build(), 5009, 0,
       0, "Windows Bitmap", 0, 0, 52},
      {"DIB, 32-bit bit fields", dib().bits(32).compression(3).build(), 5009, 0, 0, "Windows Bitmap", 0, 0,
       52},
      {"DIB, compression 0x10003: its low 16 bits are bit fields", dib().bits(16).compression(0x10003).build(),
       5009, 0, 0, "Windows Bitmap", 0, 0, 52},
      {"DIB, bit fields with 2 colours used", dib().bits(16).compression(3).colorsUsed(2).build(), 5009, 0, 0,
       "Windows Bitmap", 0, 0, 60},
      {"DIB, RLE8: no masks", dib().bits(8).compression(1).build(), 5009, 0, 0, "Windows Bitmap", 0, 0, 1064},
      {"DIB, 64-byte header, 8 bits", dib().headerSize(64).bits(8).build(), 5009, 0, 0, "Windows Bitmap", 0, 0,
       64 + 1024},
      {"DIB, 108-byte header, 24 bits", dib().headerSize(108).bits(24).build(), 5009, 0, 0, "Windows Bitmap",
       0, 0, 108},
      {"DIB, 124-byte header, 24 bits", dib().headerSize(124).bits(24).build(), 5009, 0, 0, "Windows Bitmap",
       0, 0, 124},
      {"DIB, 108-byte header with bit fields: no masks counted behind it",
       dib().headerSize(108).bits(16).compression(3).build(), 5009, 0, 0, "Windows Bitmap", 0, 0, 108},
      {"DIB, header size 56: counted as 40", dib().headerSize(56).bits(24).build(), 5009, 0, 0,
       "Windows Bitmap", 0, 0, 40},
      {"core bitmap, 1 bit", fixtures::coreDib(2, 2, 1, {}), 5012, 0, 0, "Windows Bitmap", 6, 0, 18},
      {"core bitmap, 4 bits", fixtures::coreDib(2, 2, 4, {}), 5012, 0, 0, "Windows Bitmap", 6, 0, 60},
      {"core bitmap, 8 bits", fixtures::coreDib(2, 2, 8, {}), 5012, 0, 0, "Windows Bitmap", 6, 0, 780},
      {"core bitmap, 24 bits", fixtures::coreDib(2, 2, 24, {}), 5012, 0, 0, "Windows Bitmap", 6, 0, 12},
      {"core bitmap, 16 bits: pixels behind the header", fixtures::coreDib(2, 2, 16, {}), 5012, 0, 0,
       "Windows Bitmap", 6, 0, 12},
      {"core bitmap, 2 bits: pixels behind the header", fixtures::coreDib(2, 2, 2, {}), 5012, 0, 0,
       "Windows Bitmap", 6, 0, 12},
      {"core bitmap, width 0", fixtures::coreDib(0, 2, 8, {}), 5012, 0, 9, "Windows Bitmap", 6, 0, kAny},
      {"core bitmap, height 0", fixtures::coreDib(2, 0, 8, {}), 5012, 0, 9, "Windows Bitmap", 6, 0, kAny},
      {"core bitmap, bit count 0", fixtures::coreDib(2, 2, 0, {}), 5012, 0, 9, "Windows Bitmap", 6, 0, kAny},
      {"empty core bitmap", {}, 5012, 0, 9, "Windows Bitmap", 6, 0, kAny},
      {"icon", fixtures::iconDirectory({false}), 1515, 0, 0, "Windows Icon", 1, 6, kAny},
      {"cursor", fixtures::iconDirectory({false}, 2), 1516, 0, 0, "Windows Cursor", 1, 6, kAny},
      {"icon whose images are all PNG", fixtures::iconDirectory({true, true}), 1515, 0, 14, "Windows Icon", 1,
       6, kAny},
      {"icon of no images", fixtures::iconDirectory({}), 1515, 0, 14, "Windows Icon", 1, 6, kAny},
  };
}

// Only the open runs here, without a section start, so the positions compared are the ones
// VwStreamOpen itself left in the record.
TEST(OpenFile, PlacesHeaderAndPixels) {
  for (const OpenCase& c : openCases()) {
    SCOPED_TRACE(c.name);
    sectiontest::Harness h(c.bytes, {.type = c.type, .offset = c.offset, .tellFails = c.tellFails});
    EXPECT_EQ(h.open(), c.status);
    // The display name starts at byte 24 of the FilterInfo. It is checked for refused files too,
    // since the name is filled in whatever the status.
    EXPECT_STREQ(reinterpret_cast<const char*>(h.info() + 24), c.displayName);
    const FilterProc& p = h.proc();
    // A refused file is checked only when its case names a kind other than 0. The icon of no
    // images must still leave kind 1, for example, while a refused CorelDRAW 3.0 file leaves the
    // kind unchecked.
    if (c.status == 0 || c.sourceKind != 0) {
      EXPECT_EQ(p.wSourceKind, c.sourceKind);
    }
    if (c.headerPos != kAny) {
      EXPECT_EQ(p.dwHeaderPos, c.headerPos);
    }
    if (c.dataPos != kAny) {
      EXPECT_EQ(p.section.dwDataPos, c.dataPos);
    }
  }
}

// Headerless DIBs driven whole: the lines are the pixels behind the header
// and the masks, and resume exactly.
TEST(OpenFile, HeaderlessDibLinesFollowTheirHeader) {
  const struct {
    const char* name;
    Bytes file;
    const char* line;  // the one line, in hex
  } cases[] = {
      {"16-bit bit fields 5-6-5 in a 40-byte header",
       dib().size(2, 1).bits(16).compression(3).masks(0xF800, 0x07E0, 0x001F)
           .pixels({0xE0, 0x07, 0x1F, 0x00}).build(),
       "00ff00ff0000"},
      {"32-bit bit fields in a 40-byte header",
       dib().size(2, 1).bits(32).compression(3).masks(0xFF0000, 0xFF00, 0xFF)
           .pixels({1, 2, 3, 4, 5, 6, 7, 8}).build(),
       "010203050607"},
      {"24 bits, 108-byte header", dib().size(2, 1).headerSize(108).bits(24).pixels({1, 2, 3, 4, 5, 6, 0, 0}).build(),
       "010203040506"},
      {"24 bits, 124-byte header", dib().size(2, 1).headerSize(124).bits(24).pixels({1, 2, 3, 4, 5, 6, 0, 0}).build(),
       "010203040506"},
      {"8 bits, 40-byte header, 2 colours used",
       dib().size(4, 1).bits(8).colorsUsed(2).palette({0x000000, 0xFFFFFF}).pixels({0, 1, 1, 0}).build(),
       "00010100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dibread::TraceOptions options;
    options.type = 5009;
    const std::string trace = dibread::traceBytes(c.file, options, &VwGetRtns);
    EXPECT_NE(trace.find(std::string("> VwStreamRead\nOutScanLine ") + c.line + "\nOutBreak 2 0\n"),
              std::string::npos)
        << "want the one line " << c.line << ", have the trace\n" << trace;
    dibread::MemoryFile f(c.file);
    dibread::ResumeCheckOptions resume;
    resume.type = 5009;
    const dibread::ResumeCheckResult r = dibread::checkResume(f, resume, &VwGetRtns);
    EXPECT_TRUE(r.ok()) << r.error << r.difference;
  }
}

// The open alone already describes a core bitmap in the section data, with no section start
// needed. The height 0xFEDC has its top bit set, so a signed 16-bit read would widen it to a huge
// value instead of 65,244.
TEST(OpenFile, HeaderlessCoreBitmapDescribed) {
  sectiontest::Harness h(fixtures::coreDib(0x1234, 0xFEDC, 8, {}), {.type = 5012});
  ASSERT_EQ(h.open(), 0);
  const SectionData& s = h.proc().section;
  EXPECT_EQ(s.dwWidth, 0x1234u);
  EXPECT_EQ(s.dwHeight, 0xFEDCu);
  EXPECT_EQ(s.wBitCount, 8);
  EXPECT_EQ(s.dwLineMode, 0u);
  // Pins the number of host reads for the header. Reading it in other portions changes this count
  // even when all the fields above stay right.
  EXPECT_EQ(h.file().readCalls(), 5u);
}

// The image number counts from 0, so with the first of three entries a PNG the image is 1. When no
// entry can be used, the image ends up equal to the count. The header position is where reading
// the directory header stopped: 6 for a whole one, 5 or 4 when the file ends inside or before the
// count.
TEST(OpenFile, DirectoryImageCount) {
  struct Case {
    const char* name;
    Bytes bytes;
    int16_t status;
    uint16_t count, image;
    // The count starts as 1 and is read over in place. A single byte 2 replaces only the low half,
    // which gives 2, and no byte at all leaves the 1.
    uint32_t headerPos;
  } cases[] = {
      {"three entries, the first PNG", fixtures::iconDirectory({true, false, false}), 0, 3, 1, 6},
      {"count cut short: one byte read in place", ByteWriter().u16(0).u16(1).u8(2).take(), 14, 2, 2, 5},
      {"no count at all: keeps 1", ByteWriter().u16(0).u16(1).take(), 14, 1, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sectiontest::Harness h(c.bytes, {.type = 1515});
    EXPECT_EQ(h.open(), c.status);
    EXPECT_EQ(h.proc().wImageCount, c.count);
    EXPECT_EQ(h.proc().data.wImage, c.image);
    EXPECT_EQ(h.proc().dwHeaderPos, c.headerPos);
  }
}

// An unknown identifier is turned down before the file is touched, so neither the read count nor
// the position may move. The name is still filled in, with the general one.
TEST(OpenFile, RefusedIdentifiersReadNothing) {
  // Direct neighbours of accepted identifiers (1499, 1501, 1640, 5004), a value far from them
  // (2515), zero, and negative and extreme values of the signed 16-bit type.
  for (int16_t type : {1501, 1640, 5004, -1, 0, 1499, 1515 + 1000, 32767, -32768}) {
    SCOPED_TRACE(type);
    sectiontest::Harness h(Bmp().build(), {.type = type});
    EXPECT_EQ(h.open(), 9);
    EXPECT_EQ(h.file().readCalls(), 0u);
    EXPECT_EQ(h.file().pos(), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(h.info() + 24), "Windows Bitmap");
  }
}

// Checks which bytes of the FilterInfo the open writes and which it leaves to the host.
TEST(OpenFile, FilterInfoFilledForEveryIdentifier) {
  const std::pair<int16_t, const char*> names[] = {
      {1500, "Windows Bitmap"}, {1602, "Windows Bitmap"}, {1514, "OS/2 Bitmap"},
      {1516, "Windows Cursor"}, {1515, "Windows Icon"},   {1520, "Corel Draw 2.x"},
      {1521, "Corel Draw 3.0"}, {1537, "Windows Bitmap"}, {1541, "Windows Bitmap"},
      {1582, "Windows Bitmap"}, {1583, "Windows Bitmap"}, {1596, "Windows Bitmap"},
      {1598, "Windows Bitmap"}, {5003, "WinWord Bitmap"}, {5005, "Windows Bitmap"},
      {1551, "OS/2 Bitmap"},    {1639, "Windows Bitmap"}, {5009, "Windows Bitmap"},
      {5012, "Windows Bitmap"}, {1501, "Windows Bitmap"},
  };
  for (auto [type, name] : names) {
    SCOPED_TRACE(type);
    sectiontest::Harness h({}, {.type = type});  // an empty file: most are refused
    // Both fills leave out bytes 16 to 23. The pointer to the host values lies there and the open
    // follows it, so a pattern in its place would send it to a wild address.
    std::memset(h.info(), 0xCC, 16);
    std::memset(h.info() + 24, 0xCC, 40);
    // The status is not looked at, because the FilterInfo has to be complete even when the open
    // fails.
    h.open();
    uint32_t kind, flags;
    std::memcpy(&kind, h.info(), 4);
    std::memcpy(&flags, h.info() + 4, 4);
    EXPECT_EQ(kind, 4u);
    EXPECT_EQ(flags, 0x30100u);
    // These eight bytes lie between the two written numbers and the host values pointer, and must
    // keep the fill.
    for (int i = 8; i < 16; ++i) EXPECT_EQ(h.info()[i], 0xCC) << "byte " << i << " written";
    EXPECT_STREQ(reinterpret_cast<const char*>(h.info() + 24), name);
    // The byte behind the terminator has to keep the fill, so the name may not be copied as a
    // padded field. For the 14 letters of Windows Bitmap the terminator is byte 38 and byte 39 is
    // the one checked.
    EXPECT_EQ(h.info()[24 + std::strlen(name) + 1], 0xCC) << "written past the name";
  }
}

// A refused identifier is used on purpose: the open resets the record and then stops, so nothing
// from a file header mixes with the defaults.
TEST(OpenFile, ResetsEverythingBeforeTheOutputRoutines) {
  sectiontest::Harness h(Bmp().build(), {.type = 1501});
  FilterProc& p = h.proc();
  OutRoutine routines[kRoutineSlots];
  // What the host connected to the record is noted before the fill, to show afterwards that the
  // reset stopped short of it.
  std::memcpy(routines, p.SoRtns, sizeof routines);
  const HostUser u1 = p.pUser1, u2 = p.pUser2;
  void* const self = p.pSelf;
  // A record left by an earlier file (buffer pointers that are not owned here).
  std::memset(&p, 0xA5, offsetof(FilterProc, SoRtns));

  EXPECT_EQ(h.open(), 9);

  FilterProc want;
  // Clears the padding between the fields as well. The comparison below goes byte by byte, so
  // stray padding in the expected record would count as a difference.
  std::memset(&want, 0, sizeof want);
  want.data.dwRedMask = 0x7C00;
  want.data.dwGreenMask = 0x3E0;
  want.data.dwBlueMask = 0x1F;
  want.data.wRedShift = 10;
  want.data.wGreenShift = 5;
  want.wImageCount = 1;
  // The one part of the reset state that comes from the host. The open copies the four values even
  // for an identifier it refuses.
  std::memcpy(want.HostValues, h.hostValues(), sizeof want.HostValues);
  const auto* have = reinterpret_cast<const uint8_t*>(&p);
  const auto* wanted = reinterpret_cast<const uint8_t*>(&want);
  // A field the reset forgets still holds 0xA5, and the index in the message leads to it. The loop
  // stops at the first difference.
  for (size_t i = 0; i < offsetof(FilterProc, SoRtns); ++i)
    ASSERT_EQ(have[i], wanted[i]) << "byte " << i << " of the record";
  EXPECT_EQ(std::memcmp(routines, p.SoRtns, sizeof routines), 0);
  EXPECT_EQ(p.pUser1, u1);
  EXPECT_EQ(p.pUser2, u2);
  EXPECT_EQ(p.pSelf, self);
}

TEST(OpenFile, DefaultsAfterEveryOpen) {
  // The first file sets masks, shifts, tags, image and option state; the
  // second open starts afresh.
  sectiontest::Harness h(Bmp().size(2, 1).bits(16).compression(3).masks(0xF800, 0x7E0, 0x1F).build(), {});
  ASSERT_EQ(h.open(), 0);
  ASSERT_EQ(h.section(), 0);
  FilterProc& p = h.proc();
  // Makes sure the file really replaced the default masks; otherwise finding 0x7C00 after the
  // second open would prove nothing.
  ASSERT_EQ(p.data.dwRedMask, 0xF800u);
  p.data.wLine = 3;
  p.data.wImage = 2;
  p.wImageCount = 7;
  // Has to come before the second open. The reset overwrites the buffer pointers without freeing
  // them, so buffers from the section start would be lost.
  VwStreamClose(h.file().file(), &p);
  // The open reads a BMP from where the file stands, and the first open and section start moved
  // it. Without going back to 0 the second open would look for its file header in the middle of
  // the bitmap.
  h.file().file()->Seek(h.file().file(), kSeekSet, 0);
  ASSERT_EQ(h.open(), 0);
  EXPECT_EQ(p.data.wLine, 0);
  EXPECT_EQ(p.data.wImage, 0);
  EXPECT_EQ(p.data.dwTagId, 0u);
  EXPECT_EQ(p.data.dwOptionsRead, 0u);
  EXPECT_EQ(p.data.dwRedMask, 0x7C00u);
  EXPECT_EQ(p.data.dwGreenMask, 0x3E0u);
  EXPECT_EQ(p.data.dwBlueMask, 0x1Fu);
  EXPECT_EQ(p.data.wRedShift, 10);
  EXPECT_EQ(p.data.wGreenShift, 5);
  EXPECT_EQ(p.wImageCount, 1);
  EXPECT_EQ(p.dwNoImage, 0u);
}

// The values are copied into the record by the open. Without a source for them, whether the
// pointer or the whole FilterInfo is missing, the record gets zeros and the open still succeeds.
TEST(OpenFile, HostValues) {
  {
    sectiontest::Harness h(Bmp().build(), {});
    const uint64_t values[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    // Set before the open, since that is when they are copied.
    std::memcpy(h.hostValues(), values, sizeof values);
    ASSERT_EQ(h.open(), 0);
    EXPECT_EQ(std::memcmp(h.proc().HostValues, values, sizeof values), 0);
  }
  {
    SCOPED_TRACE("null pointer at offset 16");
    sectiontest::Harness h(Bmp().build(), {.noHostValues = true});
    // Filled with a pattern first, so that zeros afterwards show the open cleared the values and
    // did not just leave them alone.
    std::memset(h.proc().HostValues, 0x77, sizeof h.proc().HostValues);
    ASSERT_EQ(h.open(), 0);
    for (uint64_t v : h.proc().HostValues) EXPECT_EQ(v, 0u);
  }
  {
    SCOPED_TRACE("no FilterInfo");
    sectiontest::Harness h(Bmp().build(), {.noFilterInfo = true});
    std::memset(h.proc().HostValues, 0x77, sizeof h.proc().HostValues);
    ASSERT_EQ(h.open(), 0);
    for (uint64_t v : h.proc().HostValues) EXPECT_EQ(v, 0u);
    // Leaving out the FilterInfo has no effect on placing the header: 14 is the usual position
    // behind a BMP's file header.
    EXPECT_EQ(h.proc().dwHeaderPos, 14u);
    EXPECT_EQ(h.info()[0], 0);  // the harness's own record is untouched
  }
}

}  // namespace
