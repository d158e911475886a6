// The section start: golden traces of the reference host up to the answer of
// VwStreamSection for every way a bitmap is stored, and the record it leaves
// (line lengths, buffers, file position) for the cases a trace cannot show.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "tests/support/bytes.h"
#include "tests/support/fixtures_open.h"
#include "tests/support/section_harness.h"
#include "tests/support/trace_text.h"

namespace {

using dibtest::Bmp;
using dibtest::Bytes;
using fixtures::operator+;
using sectiontest::header;
using sectiontest::openLine;
using sectiontest::palette;
using sectiontest::rampPalette;
using sectiontest::tags;

// The option question comes first in the body of a section start, ahead of the header checks, so
// refused starts (status 9 or 14) expect this line too. It is absent where the host passes no
// values, and a later start on the same open file does not repeat it.
const std::string kOption = "UTGetOption 338781 4\n";
// This line follows the three tags and precedes the header record. Nothing of that kind is sent
// until the header is accepted and the buffers are held, so the allocation tests take its absence
// as proof that output had not begun.
const std::string kKind = "OutSectionKind 4 0 0\n";

// Wraps the expected host calls in the call line and its answer. Each line in body must bring its
// own newline. With status 0 the text ends in "< 0" and a newline, which is the ending
// GoldenCasesWithAllocationFailing looks for to pick the accepted rows.
std::string section(const std::string& body, int status = 0) {
  return "> VwStreamSection\n" + body + "< " + std::to_string(status) + "\n";
}

// Tags, section kind and header record of a first section start.
std::string image(uint32_t w, uint32_t h, uint32_t bits, uint32_t flags, uint32_t depth,
                  uint32_t dpi = 0) {
  // The tags take the full size and the header record its low 16 bits; accepted sizes reach 65,535
  // at most, so both show the same number. One dpi value serves both axes: 2835 pixels per metre
  // times 0.0254 gives 72. In the rows below, flags 9 and 33 belong to bottom-up images, 8 and 32
  // to the same kinds stored top-down, and 4 to the WinWord and CorelDRAW 2.x previews.
  return tags(0, w, h, bits) + kKind + header(flags, w & 0xFFFF, h & 0xFFFF, depth, dpi, dpi);
}

dibread::TraceOptions typed(int16_t type, uint32_t offset = 0) {
  dibread::TraceOptions o;
  o.type = type;
  o.offset = offset;
  return o;
}

// The option is the value the host answers with. With bit 0 set, as in 1, the start stops after
// the header record with OutBreak and no palette; 2 leaves bit 0 clear and the palette follows as
// usual.
dibread::TraceOptions withOption(int16_t type, uint32_t option) {
  dibread::TraceOptions o = typed(type);
  o.option = option;
  return o;
}

// Without host values there is nowhere to take an option from, so the expected body is image() and
// the palette without kOption in front.
dibread::TraceOptions noHostValues(int16_t type) {
  dibread::TraceOptions o = typed(type);
  o.noHostValues = true;
  return o;
}

// The complete 8-bit palette. It is also what remains of a header that declares 300 colours,
// because the count is capped at 256.
const std::vector<uint32_t> kRamp256 = rampPalette(256);
// Entries read as red, green, blue from the high byte down, while the file stores blue first: in
// the row with the cut palette, the bytes 11 22 at the end of the file come out as 0x002211.
const std::vector<uint32_t> kBlackWhite = {0x000000, 0xFFFFFF};

// Returns the builder rather than the bytes, so a row can still add a resolution, a colour count
// or noFileHeader() before build(). A negative height makes the image top-down.
Bmp bmp8(int32_t w, int32_t h) { return Bmp().size(w, h).bits(8).palette(kRamp256); }

// One complete run: the bytes of the file, how the host opens it, and the whole trace expected
// from the open to the answer of the section start.
struct GoldenCase {
  const char* name;
  Bytes bytes;
  dibread::TraceOptions options;
  // Holds the open line too, so a row also fixes which format name is announced for its type. The
  // last line decides whether the row is run again with failing allocations.
  std::string want;
};

// Both golden tests build this list, so a new row with status 0 must also hold when an allocation
// fails. The size limits come from 16-bit line lengths: 21,845 pixels of 3 bytes are 65,535,
// padded to 65,536 and refused, while 21,844 give 65,532 and pass. At 32 bits, 16,384 pixels need
// only 49,152 bytes once converted, but their raw line is 65,536. CorelDRAW 2.x previews come out
// one less each way than stored: 34 x 3 becomes 33 x 2.
std::vector<GoldenCase> goldenCases() {
  // Shared by the rows of type 1500; the other types spell out their own open line because both
  // the number and the name vary.
  const std::string winBmp = openLine(1500, 0, "Windows Bitmap");
  std::vector<GoldenCase> v = {
      {"8-bit 100 x 50 at 2835 pixels per metre",
       bmp8(100, 50).resolution(2835, 2835).pixels(Bytes(5000, 1)).build(), typed(1500),
       winBmp + section(kOption + image(100, 50, 8, 9, 8, 72) + palette(kRamp256))},
      {"embedded BMP handed over at 37",
       Bytes(37, 0xC3) + Bmp().size(2, 2).bits(1).palette(kBlackWhite).pixels(Bytes(8, 0x80)).build(),
       typed(1500, 37), winBmp + section(kOption + image(2, 2, 1, 9, 1) + palette(kBlackWhite))},
      {"OS/2 top-down 4-bit, 3 colours used",
       Bmp().size(3, -2).bits(4).colorsUsed(3).palette(rampPalette(3)).pixels(Bytes(8, 0)).build(),
       typed(1514),
       openLine(1514, 0, "OS/2 Bitmap") +
           section(kOption + image(3, 2, 4, 8, 4) + palette(rampPalette(3)))},
      {"OS/2 Warp: file header at 102",
       Bytes(102, 0xC3) + Bmp().size(2, 1).bits(1).palette(kBlackWhite).dataOffset(102 + 62)
                              .pixels(Bytes(4, 0)).build(),
       typed(1551), openLine(1551, 0, "OS/2 Bitmap") +
                        section(kOption + image(2, 1, 1, 9, 1) + palette(kBlackWhite))},
      {"info header at 34, 8 bits",
       Bytes(34, 0xC3) + bmp8(4, 2).noFileHeader().pixels(Bytes(8, 0)).build(), typed(1537),
       openLine(1537, 0, "Windows Bitmap") +
           section(kOption + image(4, 2, 8, 9, 8) + palette(kRamp256))},
      {"info header at 34, 24 bits",
       Bytes(34, 0xC3) + Bmp().size(4, 2).bits(24).noFileHeader().pixels(Bytes(24, 0)).build(),
       typed(1583), openLine(1583, 0, "Windows Bitmap") + section(kOption + image(4, 2, 24, 33, 24))},
      {"DIB at 0 with 2 colours used",
       Bmp().size(4, 2).bits(8).colorsUsed(2).palette(kBlackWhite).noFileHeader().pixels(Bytes(8, 0)).build(),
       typed(5009), openLine(5009, 0, "Windows Bitmap") +
                        section(kOption + image(4, 2, 8, 9, 8) + palette(kBlackWhite))},
      {"DIB at 0 with no colours used, 4 bits",
       Bmp().size(4, 2).bits(4).palette(rampPalette(16)).noFileHeader().pixels(Bytes(8, 0)).build(),
       typed(5009), openLine(5009, 0, "Windows Bitmap") +
                        section(kOption + image(4, 2, 4, 9, 4) + palette(rampPalette(16)))},
      {"headerless core bitmap, 1 bit", fixtures::coreDib(9, 2, 1, kBlackWhite, Bytes(8, 0)),
       typed(5012), openLine(5012, 0, "Windows Bitmap") +
                        section(kOption + image(9, 2, 1, 9, 1) + palette(kBlackWhite))},
      {"headerless core bitmap, 4 bits", fixtures::coreDib(3, 1, 4, rampPalette(16), Bytes(4, 0)),
       typed(5012), openLine(5012, 0, "Windows Bitmap") +
                        section(kOption + image(3, 1, 4, 9, 4) + palette(rampPalette(16)))},
      {"headerless core bitmap, 8 bits", fixtures::coreDib(3, 1, 8, kRamp256, Bytes(4, 0)),
       typed(5012),
       openLine(5012, 0, "Windows Bitmap") + section(kOption + image(3, 1, 8, 9, 8) + palette(kRamp256))},
      {"headerless core bitmap, 24 bits", fixtures::coreDib(3, 1, 24, {}, Bytes(12, 0)), typed(5012),
       openLine(5012, 0, "Windows Bitmap") + section(kOption + image(3, 1, 24, 33, 24))},
      {"headerless core bitmap, 16 bits", fixtures::coreDib(3, 1, 16, {}, Bytes(8, 0)), typed(5012),
       openLine(5012, 0, "Windows Bitmap") + section(kOption + image(3, 1, 16, 33, 24))},
      {"headerless core bitmap, 2 bits: no palette, depth 2", fixtures::coreDib(3, 1, 2, {}, Bytes(4, 0)),
       typed(5012), openLine(5012, 0, "Windows Bitmap") + section(kOption + image(3, 1, 2, 9, 2))},
      {"WinWord preview", fixtures::winWord(64, 10, 2, 2) + Bytes(64, 0), typed(5003),
       openLine(5003, 0, "WinWord Bitmap") + section(kOption + image(10, 2, 1, 4, 1))},
      {"CorelDRAW 2.x preview of width 34", fixtures::corel2(34, 3, 5, Bytes(12, 0)), typed(1520),
       openLine(1520, 0, "Corel Draw 2.x") + section(kOption + image(33, 2, 1, 4, 1))},
      {"core header behind a file header",
       Bmp().headerSize(12).size(2, 2).bits(1).palette(kBlackWhite).pixels(Bytes(8, 0)).build(),
       typed(1500), winBmp + section(kOption + image(2, 2, 1, 9, 1) + palette(kBlackWhite))},
      {"64-byte header",
       Bmp().headerSize(64).size(2, 1).bits(8).colorsUsed(2).palette(kBlackWhite).pixels(Bytes(4, 0)).build(),
       typed(1500), winBmp + section(kOption + image(2, 1, 8, 9, 8) + palette(kBlackWhite))},
      {"108-byte header",
       Bmp().headerSize(108).size(2, 1).bits(8).colorsUsed(2).palette(kBlackWhite).pixels(Bytes(4, 0)).build(),
       typed(1500), winBmp + section(kOption + image(2, 1, 8, 9, 8) + palette(kBlackWhite))},
      {"124-byte header, RLE8",
       Bmp().headerSize(124).size(2, 1).bits(8).compression(1).colorsUsed(2).palette(kBlackWhite)
           .pixels({0, 1}).build(),
       typed(1500), winBmp + section(kOption + image(2, 1, 8, 9, 8) + palette(kBlackWhite))},
      {"124-byte header, compression 3: refused",
       Bmp().headerSize(124).size(2, 1).bits(16).compression(3).masks(0xF800, 0x7E0, 0x1F).build(),
       typed(1500), winBmp + section(kOption, 14)},
      {"header size 56: not this type", Bmp().headerSize(56).size(2, 1).build(), typed(1500),
       winBmp + section(kOption, 9)},
      {"16-bit bit fields 5-6-5",
       Bmp().size(3, 1).bits(16).compression(3).masks(0xF800, 0x7E0, 0x1F).pixels(Bytes(8, 0)).build(),
       typed(1500), winBmp + section(kOption + image(3, 1, 16, 33, 24))},
      {"32 bits, width 5", Bmp().size(5, 1).bits(32).pixels(Bytes(20, 0)).build(), typed(1500),
       winBmp + section(kOption + image(5, 1, 32, 33, 24))},
      {"top-down 8 bits", bmp8(2, -3).pixels(Bytes(12, 0)).build(), typed(1500),
       winBmp + section(kOption + image(2, 3, 8, 8, 8) + palette(kRamp256))},
      {"2-bit plain bitmap delivered as 4 bits",
       Bmp().size(5, 1).bits(2).palette(rampPalette(4)).pixels(Bytes(4, 0)).build(), typed(1500),
       winBmp + section(kOption + image(5, 1, 2, 9, 4) + palette(rampPalette(4)))},
      {"8-bit header that declares 300 colours",
       bmp8(1, 1).colorsUsed(300).pixels(Bytes(4, 0)).build(), typed(1500),
       winBmp + section(kOption + image(1, 1, 8, 9, 8) + palette(kRamp256))},
      {"palette cut short by the end of the file reads zeros",
       // The second entry delivers blue and green only; the others nothing.
       Bmp().size(1, 1).bits(8).colorsUsed(4).palette({0x102030}).dataOffset(70).build() +
           Bytes{0x11, 0x22},
       typed(1500),
       winBmp + section(kOption + image(1, 1, 8, 9, 8) +
                        palette({0x102030, 0x002211, 0x000000, 0x000000}))},
      {"width 1,000,001: refused", Bmp().size(1000001, 1).build(), typed(1500),
       winBmp + section(kOption, 14)},
      {"height -1,000,001: refused", Bmp().size(1, -1000001).build(), typed(1500),
       winBmp + section(kOption, 14)},
      {"host option bit 0: header record only",
       Bmp().size(2, 2).bits(1).palette(kBlackWhite).pixels(Bytes(8, 0)).build(), withOption(1500, 1),
       winBmp + section(kOption + image(2, 2, 1, 9, 1) + "OutBreak 2 0\n")},
      {"host option without bit 0",
       Bmp().size(2, 2).bits(1).palette(kBlackWhite).pixels(Bytes(8, 0)).build(), withOption(1500, 2),
       winBmp + section(kOption + image(2, 2, 1, 9, 1) + palette(kBlackWhite))},
      {"no host values: no option asked",
       Bmp().size(2, 2).bits(1).palette(kBlackWhite).pixels(Bytes(8, 0)).build(), noHostValues(1500),
       winBmp + section(image(2, 2, 1, 9, 1) + palette(kBlackWhite))},
      {"bitmap in a metafile record",
       fixtures::metafile(Bmp().size(2, 1).bits(1).palette(kBlackWhite).noFileHeader().pixels(Bytes(4, 0)).build()),
       typed(5005), openLine(5005, 0, "Windows Bitmap") +
                        section(kOption + image(2, 1, 1, 9, 1) + palette(kBlackWhite))},
      {"CorelDRAW 9.0 without a display chunk: header at 34",
       Bytes(34, 0xC3) + Bmp().size(2, 1).bits(1).palette(kBlackWhite).noFileHeader().build(), typed(1598),
       openLine(1598, 0, "Windows Bitmap") + section(kOption + image(2, 1, 1, 9, 1) + palette(kBlackWhite))},
      {"CorelDRAW 9.0 display chunk",
       fixtures::riff("CDR9", fixtures::chunk("abcd", Bytes(6, 0xC3)) +
                                  fixtures::chunk("DISP", Bytes(4, 0xC3) + Bmp().size(2, 1).bits(1)
                                                      .palette(kBlackWhite).noFileHeader().build())),
       typed(1598), openLine(1598, 0, "Windows Bitmap") +
                        section(kOption + image(2, 1, 1, 9, 1) + palette(kBlackWhite))},
      {"CorelDRAW 3.0 page image",
       fixtures::riff("CDR3", fixtures::list("othr", Bytes(4, 0)) +
                                  fixtures::list("page", fixtures::chunk("imhd", Bmp().size(2, 1).bits(1)
                                                      .palette(kBlackWhite).pixels(Bytes(4, 0)).build()))),
       typed(1521), openLine(1521, 0, "Corel Draw 3.0") +
                        section(kOption + image(2, 1, 1, 9, 1) + palette(kBlackWhite))},
      {"icon directory of one image", fixtures::iconDirectory({false}), typed(1515),
       openLine(1515, 0, "Windows Icon") + section(kOption + image(2, 2, 1, 9, 1) + palette(kBlackWhite))},
      {"cursor directory of two images, the first PNG", fixtures::iconDirectory({true, false}, 2),
       typed(1516), openLine(1516, 0, "Windows Cursor") +
                        section(kOption + "OutStreamInfo 32768\n" + image(2, 2, 1, 9, 1) + palette(kBlackWhite))},
      // Headers the 16-bit fields cannot describe.
      {"bit count 0: failure, then refused", Bmp().size(2, 1).bits(0).build(), typed(1500),
       winBmp + section(kOption + "OutFailure 9\n", 14)},
      {"bit count 12: refused", Bmp().size(2, 1).bits(12).build(), typed(1500), winBmp + section(kOption, 14)},
      {"width 65,536: refused", Bmp().size(65536, 1).bits(1).build(), typed(1500),
       winBmp + section(kOption, 14)},
      {"8 bits, width 65,535: a line of 65,536 bytes, refused", Bmp().size(65535, 1).bits(8).build(),
       typed(1500), winBmp + section(kOption, 14)},
      {"24 bits, width 21,845: a line of 65,536 bytes, refused", Bmp().size(21845, 1).bits(24).build(),
       typed(1500), winBmp + section(kOption, 14)},
      {"24 bits, width 21,844: accepted", Bmp().size(21844, 1).bits(24).build(), typed(1500),
       winBmp + section(kOption + image(21844, 1, 24, 33, 24))},
      {"32 bits, width 16,384: a raw line of 65,536 bytes, refused", Bmp().size(16384, 1).bits(32).build(),
       typed(1500), winBmp + section(kOption, 14)},
      {"1 bit, width 65,535: accepted", Bmp().size(65535, 2).bits(1).palette(kBlackWhite).build(),
       typed(1500), winBmp + section(kOption + image(65535, 2, 1, 9, 1) + palette(kBlackWhite))},
      {"height 65,535: accepted", Bmp().size(1, 65535).bits(24).build(), typed(1500),
       winBmp + section(kOption + image(1, 65535, 24, 33, 24))},
      {"top-down height -65,535: accepted", Bmp().size(1, -65535).bits(24).build(), typed(1500),
       winBmp + section(kOption + image(1, 65535, 24, 32, 24))},
      {"height 65,536: refused", Bmp().size(1, 65536).bits(24).build(), typed(1500),
       winBmp + section(kOption, 14)},
      {"top-down height -65,536: refused", Bmp().size(1, -65536).bits(24).build(), typed(1500),
       winBmp + section(kOption, 14)},
      {"height 70,000: refused", Bmp().size(1, 70000).bits(24).build(), typed(1500),
       winBmp + section(kOption, 14)},
      {"headerless DIB of height 65,536: refused",
       Bmp().size(2, 65536).bits(8).colorsUsed(2).palette(kBlackWhite).noFileHeader().build(),
       typed(5009), openLine(5009, 0, "Windows Bitmap") + section(kOption, 14)},
      {"CorelDRAW 2.x width 0: refused", fixtures::corel2(0, 3, 2), typed(1520),
       openLine(1520, 0, "Corel Draw 2.x") + section(kOption, 14)},
      {"CorelDRAW 2.x height 0: refused", fixtures::corel2(3, 0, 2), typed(1520),
       openLine(1520, 0, "Corel Draw 2.x") + section(kOption, 14)},
  };
  return v;
}

// Compares the text as a whole, so a host call that is added, dropped, reordered or given another
// argument fails the row, even if the status is right.
TEST(SectionStart, GoldenTraces) {
  for (const GoldenCase& c : goldenCases()) {
    // All rows run inside one test, so the name has to be attached to the failure here. The
    // comparison below is an EXPECT, which lets the remaining rows run after a mismatch.
    SCOPED_TRACE(c.name);
    const std::string have = sectiontest::sectionTrace(c.bytes, c.options);
    EXPECT_EQ(have, c.want) << "have:\n" << have << "want:\n" << c.want;
  }
}

// Every accepted case again, with its first and then its second allocation
// failing: 13 with nothing sent and no block held, or (one buffer only) 0.
TEST(SectionStart, GoldenCasesWithAllocationFailing) {
  for (const GoldenCase& c : goldenCases()) {
    // Keeps only rows whose trace ends with status 0. The last four characters of a refusal are a
    // space, "14" and the newline, which do not match. The size test comes first because size() -
    // 4 would wrap round on a shorter text and make compare throw.
    if (c.want.size() < 4 || c.want.compare(c.want.size() - 4, 4, "< 0\n") != 0) continue;
    // The first allocation is the line buffer, the second the raw buffer that 16-bit and 32-bit
    // lines need. The other images have no second allocation to fail, so they must succeed on the
    // second pass.
    for (uint64_t failing : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << ", allocation " << failing << " failing");
      // A fresh harness for each pass, so that neither buffers nor the note that the option was
      // already read carry over from the pass before.
      sectiontest::Harness h(c.bytes, {.type = *c.options.type,
                                       .offset = c.options.offset.value_or(0),
                                       .option = c.options.option,
                                       .noHostValues = c.options.noHostValues});
      ASSERT_EQ(h.open(), 0);
      // Counted after the open, so blocks the open itself holds are part of the baseline and only
      // those of the section start make a difference.
      const int64_t before = DibPlatformLiveBlocks();
      // Set only now, after the open and the baseline: the number counts allocations from here,
      // and 1 has to mean the line buffer of the section start.
      DibPlatformFailAllocation(failing);
      const int16_t status = h.section();
      // Switched off before the checks and before the next harness is built. A one-buffer image
      // never gets to its second allocation, so the request must not be left standing for later
      // code.
      DibPlatformFailAllocation(0);
      // Read from the record after the start, also when that start failed, so the bit count has to
      // be stored before the buffers are allocated. It is the stored depth that counts: a 2-bit
      // image delivered as 4 bits is widened in its single buffer.
      const bool twoBuffers = h.proc().section.wBitCount == 16 || h.proc().section.wBitCount == 32;
      if (failing == 1 || twoBuffers) {
        EXPECT_EQ(status, 13);
        // With the second allocation failing, the line buffer was already held; an equal count
        // shows that it was given back, not merely that the pointer was cleared.
        EXPECT_EQ(DibPlatformLiveBlocks(), before);
        EXPECT_EQ(h.proc().pLineBuf, nullptr);
        EXPECT_EQ(h.text().find("OutSectionKind"), std::string::npos) << h.text();
      } else {
        EXPECT_EQ(status, 0);
        // Exactly one more block than before: the line buffer, with no raw buffer beside it.
        EXPECT_EQ(DibPlatformLiveBlocks(), before + 1);
      }
    }
  }
}

// The record after a successful section start: line layout, buffer sizes,
// where the file stands.
struct LayoutCase {
  const char* name;
  Bytes bytes;
  int16_t type;
  // Bytes of one line as the record keeps it, after any conversion to 24 bits. DIB lines are
  // padded to 4 bytes: 33 pixels of 1 bit take 5 bytes, stored as 8. For 5 pixels of 16 bits the
  // converted line is 15 bytes, padded to 16. CorelDRAW 2.x lines are padded to an even count, and
  // the WinWord row keeps the length its record gives.
  uint16_t lineBytes;
  // Equal to lineBytes except for plain 2-bit images, where 4 stored bytes become 8 of buffer so
  // the line can grow to 4 bits a pixel in place.
  uint32_t lineBufSize;
  // Length of the unconverted line, 0 where no raw buffer is wanted. Five pixels of 16 bits are 10
  // bytes, padded to 12; five of 32 bits are 20 and need no padding.
  uint16_t rawBytes;
  uint32_t lineMode;
  // Worked out from width and delivered depth, without padding: 5 pixels at 24 bits are 15 bytes,
  // and 5 pixels of 2 bits delivered as 4 are 20 bits, so 3 bytes. It can exceed lineBytes, as in
  // the WinWord row.
  uint32_t hostLine;  // bytes the host reads of every line
  // The start of the pixel data: 14 bytes of file header, 40 of info header and two 4-byte colours
  // give 62; three 4-byte masks instead of colours give 66; a headerless core bitmap without
  // palette gives 12.
  uint64_t pos;       // where the file stands
};

std::vector<LayoutCase> layoutCases() {
  return {
      {"1 bit, width 1", Bmp().size(1, 1).bits(1).palette(kBlackWhite).build(), 1500, 4, 4, 0, 0, 1, 62},
      {"1 bit, width 33", Bmp().size(33, 1).bits(1).palette(kBlackWhite).build(), 1500, 8, 8, 0, 0, 5, 62},
      {"4 bits, width 9", Bmp().size(9, 1).bits(4).colorsUsed(2).palette(kBlackWhite).build(), 1500, 8, 8, 0,
       0, 5, 62},
      {"3 bits, width 5", Bmp().size(5, 1).bits(3).colorsUsed(2).palette(kBlackWhite).build(), 1500, 4, 4, 0,
       0, 2, 62},
      {"16 bits, width 5", Bmp().size(5, 1).bits(16).build(), 1500, 16, 16, 12, 32, 15, 54},
      {"16 bits, width 4", Bmp().size(4, 1).bits(16).build(), 1500, 12, 12, 8, 32, 12, 54},
      {"16-bit bit fields", Bmp().size(4, 1).bits(16).compression(3).masks(0xF800, 0x7E0, 0x1F).build(), 1500,
       12, 12, 8, 32, 12, 66},
      {"32 bits, width 5", Bmp().size(5, 1).bits(32).build(), 1500, 16, 16, 20, 16, 15, 54},
      {"24 bits, width 5", Bmp().size(5, 1).bits(24).build(), 1500, 16, 16, 0, 0, 15, 54},
      {"24-bit bit fields keep line mode 3",
       Bmp().size(5, 1).bits(24).compression(3).masks(1, 2, 3).build(), 1500, 16, 16, 0, 3, 15, 66},
      // Plain 2-bit lines are widened in place: twice the stored line.
      {"2 bits, width 5, plain", Bmp().size(5, 1).bits(2).palette(rampPalette(4)).build(), 1500, 4, 8, 0, 0, 3,
       70},
      {"2 bits, width 5, RLE-coded: no widening room",
       Bmp().size(5, 1).bits(2).compression(1).palette(rampPalette(4)).build(), 1500, 4, 4, 0, 1, 3, 70},
      {"2 bits, width 5, headerless core", fixtures::coreDib(5, 1, 2, {}), 5012, 4, 4, 0, 0, 2, 12},
      {"CorelDRAW 2.x width 34: 5 bytes made 6", fixtures::corel2(34, 3, 5), 1520, 6, 6, 0, 0, 5, 48},
      {"CorelDRAW 2.x width 10: 2 bytes made 4", fixtures::corel2(10, 3, 5), 1520, 4, 4, 0, 0, 2, 48},
      // The record says 1 byte a line; the host reads 2 of every line.
      {"WinWord line shorter than its width", fixtures::winWord(40, 16, 2, 1) + Bytes(30, 0), 5003, 1, 1, 0, 0,
       2, 40},
  };
}

TEST(SectionStart, LineLayoutAndBuffers) {
  for (const LayoutCase& c : layoutCases()) {
    SCOPED_TRACE(c.name);
    sectiontest::Harness h(c.bytes, {.type = c.type});
    ASSERT_EQ(h.open(), 0);
    // Leftovers as from an earlier image. Both must be back at 0 after the start, otherwise the
    // first line would be decoded with the wrong number or inside a skip that is not there.
    h.proc().data.wLine = 5;
    h.proc().data.dwSkipPending = 7;
    ASSERT_EQ(h.section(), 0) << h.text();
    const FilterProc& p = h.proc();
    EXPECT_EQ(p.section.wLineBytes, c.lineBytes);
    EXPECT_EQ(p.dwLineBufSize, c.lineBufSize);
    EXPECT_EQ(p.wRawBytes, c.rawBytes);
    EXPECT_EQ(p.section.dwLineMode, c.lineMode);
    EXPECT_EQ(h.file().pos(), c.pos);
    EXPECT_EQ(p.data.wLine, 0);
    EXPECT_EQ(p.data.dwSkipPending, 0u);
    // An ASSERT, because the loops below read and write through this pointer.
    ASSERT_NE(p.pLineBuf, nullptr);
    // The buffer and its recorded length go together: a length without a buffer, or a buffer
    // without a length, fails here.
    EXPECT_EQ(p.pRawBuf != nullptr, c.rawBytes != 0);
    // The buffers are zero-filled and as long as both the decoders and the
    // host need (an overrun here shows under the address sanitizer).
    const uint32_t room = std::max(c.lineBufSize, c.hostLine);
    // The larger of the two sizes matters for the WinWord row: dwLineBufSize is 1, but the host
    // reads 2 bytes, so the second byte must exist and be 0 as well.
    for (uint32_t i = 0; i < room; ++i) ASSERT_EQ(p.pLineBuf[i], 0) << i;
    std::memset(p.pLineBuf, 0x5A, room);
    if (p.pRawBuf) {
      for (uint32_t i = 0; i < c.rawBytes; ++i) ASSERT_EQ(p.pRawBuf[i], 0) << i;
      std::memset(p.pRawBuf, 0x5A, c.rawBytes);
    }
  }
}

// Where the file is left when the host cannot seek to the pixel data.
TEST(SectionStart, PixelDataFallback) {
  struct Case {
    const char* name;
    Bytes bytes;
    int16_t type;
    // The expected position when the declared data offset lies beyond the end of the file. With an
    // image size the data is taken to be the tail of the file: 14 + 40 + 20 bytes make 74, less 8
    // gives 66. Without one, the position equals the header size counted from the start of the
    // file, so 40 and not 54. A BITMAP record falls back to 0.
    uint64_t pos;
  } cases[] = {
      {"image size 8: the last 8 bytes", Bmp().size(2, 2).bits(24).imageSize(8).dataOffset(5000).pixels(Bytes(20, 0)).build(),
       1500, 74 - 8},
      {"no image size, 40-byte header: offset 40",
       Bmp().size(2, 2).bits(24).dataOffset(5000).pixels(Bytes(20, 0)).build(), 1500, 40},
      {"no image size, 108-byte header: offset 108",
       Bmp().headerSize(108).size(2, 2).bits(24).dataOffset(5000).pixels(Bytes(20, 0)).build(), 1500, 108},
      {"no image size, core header: offset 12",
       Bmp().headerSize(12).size(2, 2).bits(24).dataOffset(5000).pixels(Bytes(20, 0)).build(), 1500, 12},
      {"BITMAP record: offset 0", fixtures::winWord(5000, 8, 1, 1) + Bytes(8, 0), 5003, 0},
      {"image size 4000 in a longer file",
       Bmp().size(2, 2).bits(24).imageSize(4000).dataOffset(9000).pixels(Bytes(5000, 0)).build(), 1500,
       54 + 5000 - 4000},
  };
  // The start still answers 0 in these cases; a bad data offset is not a reason to refuse the
  // image.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sectiontest::Harness h(c.bytes, {.type = c.type});
    ASSERT_EQ(h.open(), 0);
    ASSERT_EQ(h.section(), 0);
    EXPECT_EQ(h.file().pos(), c.pos);
  }
}

// A field of the record (or the file, or the trace) after a section start.
struct Field {
  const char* name;
  // A plain function pointer, so the lambdas below must not capture anything. The common 64-bit
  // result lets positions, 16-bit fields and yes-or-no answers share one comparison.
  uint64_t (*of)(sectiontest::Harness&);
};
const Field kDataPos{"dwDataPos", [](sectiontest::Harness& h) -> uint64_t { return h.proc().section.dwDataPos; }};
const Field kFilePos{"file position", [](sectiontest::Harness& h) -> uint64_t { return h.file().pos(); }};
const Field kPaletteCount{"wPaletteCount",
                          [](sectiontest::Harness& h) -> uint64_t { return h.proc().section.wPaletteCount; }};
// Set to 1 when bit 0 of the host option stops the start after the header record. The row using it
// also expects the line buffer to be held, so the buffers are allocated even when no image is to
// follow.
const Field kNoImage{"dwNoImage", [](sectiontest::Harness& h) -> uint64_t { return h.proc().dwNoImage; }};
const Field kLineBufferHeld{"line buffer held",
                            [](sectiontest::Harness& h) -> uint64_t { return h.proc().pLineBuf != nullptr; }};
// Marks the question as dealt with, not as answered: it becomes 1 even when the option handle is 0
// and the host was not asked.
const Field kOptionsRead{"dwOptionsRead",
                         [](sectiontest::Harness& h) -> uint64_t { return h.proc().data.dwOptionsRead; }};
// Counted in the trace rather than taken from the record, because dwOptionsRead alone cannot tell
// an asked option from one passed over.
const Field kOptionAsked{"UTGetOption calls",
                         [](sectiontest::Harness& h) -> uint64_t { return dibtest::countOf(h.text(), "UTGetOption"); }};
const Field kDpiX{"wDpiX", [](sectiontest::Harness& h) -> uint64_t { return h.proc().section.wDpiX; }};
const Field kDpiY{"wDpiY", [](sectiontest::Harness& h) -> uint64_t { return h.proc().section.wDpiY; }};

struct FieldWant {
  Field field;
  uint64_t want;
};

struct RecordCase {
  const char* name;
  Bytes bytes;
  // Left empty, these open the file as type 1500, the plain Windows bitmap.
  sectiontest::Options options;
  // Runs between the open and the section start, the one point where a row can alter what the open
  // left behind without the start's own work hiding it.
  void (*before)(FilterProc&);  // applied after the open; null: nothing
  // Only the listed fields are compared; a row says nothing about the rest of the record.
  std::vector<FieldWant> wants;
};

// What a successful section start leaves in the record for the cases a
// trace cannot show.
TEST(SectionStart, RecordAfterTheStart) {
  // Without a file header the info header comes first, and the metafile puts it at 54. After 40
  // bytes of header and 8 of palette the pixels begin at 102, counted from the start of the
  // metafile.
  const Bytes metafileDib =
      Bmp().size(2, 1).bits(1).palette(kBlackWhite).noFileHeader().pixels(Bytes(4, 0)).build();
  const RecordCase cases[] = {
      {"metafile: the pixel data follows the palette", fixtures::metafile(metafileDib), {.type = 5005}, nullptr,
       {{kDataPos, 54 + 40 + 8}, {kFilePos, 54 + 40 + 8}}},
      // Tell failed at the open too: the header's position is known, the
      // data's is not.
      {"metafile with Tell failing", fixtures::metafile(metafileDib), {.type = 5005, .tellFails = true},
       [](FilterProc& p) { p.dwHeaderPos = 54; },
       {{kDataPos, 0xFFFFFFFF}}},
      {"palette count capped at 256 and stored", bmp8(1, 1).colorsUsed(300).build(), {}, nullptr,
       {{kPaletteCount, 256}}},
      {"host option bit 0: no image, the file left at the palette",
       Bmp().size(2, 2).bits(1).palette(kBlackWhite).pixels(Bytes(8, 0)).build(), {.option = 1}, nullptr,
       {{kNoImage, 1}, {kFilePos, 54}, {kLineBufferHeld, 1}}},
      {"option handle 0: no option asked, still marked read", Bmp().size(1, 1).bits(24).build(), {},
       [](FilterProc& p) { p.HostValues[3] = 0; },
       {{kOptionAsked, 0}, {kOptionsRead, 1}}},
      {"dots per inch cleared at every start", Bmp().size(1, 1).bits(24).build(), {},
       [](FilterProc& p) {
         // The bitmap of this row sets no resolution, so values left from before would show up
         // unless the start clears them.
         p.section.wDpiX = 300;
         p.section.wDpiY = 300;
       },
       {{kDpiX, 0}, {kDpiY, 0}}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    sectiontest::Harness h(c.bytes, c.options);
    ASSERT_EQ(h.open(), 0);
    if (c.before) c.before(h.proc());
    // Must succeed in every row; the trace is printed on failure because the record alone does not
    // tell how far the start got.
    ASSERT_EQ(h.section(), 0) << h.text();
    for (const FieldWant& w : c.wants) {
      const uint64_t have = w.field.of(h);
      EXPECT_EQ(have, w.want) << w.field.name << ": have " << have << ", want " << w.want;
    }
  }
}

// Three starts on one open file, for images 0, 1 and 0 again. The option is asked for at the first
// and remembered, while the tag numbers keep counting across the starts.
TEST(SectionStart, OptionConsultedOncePerFile) {
  sectiontest::Harness h(fixtures::iconDirectory({false, false}), {.type = 1515});
  ASSERT_EQ(h.open(), 0);
  ASSERT_EQ(h.section(), 0);
  EXPECT_EQ(h.optionHandle(), 1u);
  EXPECT_EQ(h.proc().data.dwOptionsRead, 1u);
  // Chooses the image of the directory that the next start describes. Going back to 0 afterwards
  // shows that returning to an earlier image does not ask again either.
  h.proc().data.wImage = 1;
  ASSERT_EQ(h.section(), 0);
  h.proc().data.wImage = 0;
  ASSERT_EQ(h.section(), 0);
  const std::string t = h.text();
  size_t asked = 0;
  // The search resumes one character past each hit, otherwise it would find the same place for
  // ever.
  for (size_t at = t.find("UTGetOption"); at != std::string::npos; at = t.find("UTGetOption", at + 1)) ++asked;
  EXPECT_EQ(asked, 1u) << t;
  EXPECT_EQ(t.find("! option value"), std::string::npos) << t;
  // Every section start of a multi-image file notes it; tags go on from 3 and 6.
  size_t notes = 0;
  for (size_t at = t.find("OutStreamInfo 32768"); at != std::string::npos;
       at = t.find("OutStreamInfo 32768", at + 1))
    ++notes;
  // One note per start, not one per file, unlike the option.
  EXPECT_EQ(notes, 3u);
  EXPECT_NE(t.find("OutTagBegin 0xa0010004 3 235 2\n"), std::string::npos) << t;
  EXPECT_NE(t.find("OutTagBegin 0xa0010004 8 237 1\n"), std::string::npos) << t;
  // Each start uses three tag numbers, so the second begins with 3, the third ends with 8, and 9
  // is the next one free.
  EXPECT_EQ(h.proc().data.dwTagId, 9u);
}

// Counts the blocks the record holds from the platform's count of live blocks.
int64_t liveBlocks() { return DibPlatformLiveBlocks(); }

// A failing buffer allocation: status 13 with nothing sent, no buffer held
// and none counted, the line buffer released when the raw buffer fails (and
// then no raw bytes left in the record).
TEST(SectionStart, BufferAllocationFails) {
  const struct {
    const char* name;
    Bytes bytes;
    uint64_t failing;  // the allocation of the section start that fails
  } cases[] = {
      {"8 bits: the line buffer", Bmp().size(3, 1).bits(8).colorsUsed(2).palette(kBlackWhite).build(), 1},
      {"16 bits: the line buffer", Bmp().size(3, 1).bits(16).colorsUsed(2).palette(kBlackWhite).build(), 1},
      {"16 bits: the raw buffer", Bmp().size(3, 1).bits(16).build(), 2},
      {"32 bits: the raw buffer", Bmp().size(3, 1).bits(32).build(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sectiontest::Harness h(c.bytes, {});
    ASSERT_EQ(h.open(), 0);
    const int64_t before = liveBlocks();
    // Armed after the open, so the number in the row refers to allocations of the section start
    // alone.
    DibPlatformFailAllocation(c.failing);
    EXPECT_EQ(h.section(), 13);
    DibPlatformFailAllocation(0);
    EXPECT_EQ(h.proc().pLineBuf, nullptr);
    EXPECT_EQ(h.proc().pRawBuf, nullptr);
    EXPECT_EQ(h.proc().dwLineBufSize, 0u);
    // The raw length must be recorded only once its buffer exists, or be cleared again when the
    // allocation fails.
    EXPECT_EQ(h.proc().wRawBytes, 0) << "a raw buffer's size recorded without the buffer";
    EXPECT_EQ(liveBlocks(), before);
    // The whole text: the option was asked before the buffers were tried, and no tag, kind or
    // header went out before the failure.
    EXPECT_EQ(h.text(), openLine(1500, 0, "Windows Bitmap") + section(kOption, 13));
  }
}

TEST(SectionStart, EarlierBuffersReleasedAtEveryStart) {
  // A 16-bit image, chosen because it holds both a line buffer and a raw buffer, so the release of
  // each shows in the count.
  sectiontest::Harness h(Bmp().size(3, 2).bits(16).pixels(Bytes(16, 0)).build(), {});
  ASSERT_EQ(h.open(), 0);
  const int64_t before = liveBlocks();
  ASSERT_EQ(h.section(), 0);
  EXPECT_EQ(liveBlocks(), before + 2);
  ASSERT_EQ(h.section(), 0);
  // Still two blocks above the baseline, not four: the second start gave back the pair of the
  // first before or while taking its own.
  EXPECT_EQ(liveBlocks(), before + 2);

  // A start that fails holds no buffer: allocation failure...
  DibPlatformFailAllocation(1);
  // The failing line buffer is the new one; the pair of the previous start must be gone as well,
  // which brings the count back to the baseline.
  EXPECT_EQ(h.section(), 13);
  DibPlatformFailAllocation(0);
  EXPECT_EQ(liveBlocks(), before);
  // A failed start leaves the record usable: the next one succeeds and holds two buffers again.
  ASSERT_EQ(h.section(), 0);
  EXPECT_EQ(liveBlocks(), before + 2);

  // ... and a refused header.
  h.proc().dwHeaderPos = 3;
  // The header is now looked for at byte 3, in the middle of the file header, where no known
  // header size stands. The answer is 9, as for a header of 56 bytes, and the buffers of the start
  // before are released all the same.
  EXPECT_EQ(h.section(), 9);
  EXPECT_EQ(h.proc().pLineBuf, nullptr);
  EXPECT_EQ(h.proc().pRawBuf, nullptr);
  EXPECT_EQ(h.proc().wRawBytes, 0);
  EXPECT_EQ(liveBlocks(), before);
}

TEST(SectionStart, RefusedHeaderHoldsNoBufferAndKeepsLineFields) {
  // Each passes the header test but not the 16-bit fields.
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"width 65,536", Bmp().size(65536, 1).bits(8).build()},
      {"height 65,536", Bmp().size(1, 65536).bits(32).build()},
      {"top-down height -65,536", Bmp().size(1, -65536).bits(16).build()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sectiontest::Harness h(c.file, {});
    ASSERT_EQ(h.open(), 0);
    // A marker value. It has to survive the refusal, which shows that the size checks come before
    // the line layout is written into the record.
    h.proc().section.wLineBytes = 0x1234;
    const int64_t before = liveBlocks();
    EXPECT_EQ(h.section(), 14);
    EXPECT_EQ(liveBlocks(), before);
    EXPECT_EQ(h.proc().pLineBuf, nullptr);
    EXPECT_EQ(h.proc().pRawBuf, nullptr);
    EXPECT_EQ(h.proc().section.wLineBytes, 0x1234);
    // Two of the rows are 16-bit and 32-bit images, which would record a raw length if the layout
    // were worked out before the refusal.
    EXPECT_EQ(h.proc().wRawBytes, 0);
  }
}

}  // namespace
