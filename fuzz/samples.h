// fuzz/: small made-up files of the types and line modes that no sample file
// covers (CorelDRAW previews, WinWord, metafiles, the OS/2 Warp header,
// headerless headers, 2-bit, bit-field and run-length bitmaps, run-length
// data on headers of other bit counts, an icon and a cursor, icons whose
// lines no decoder writes, files cut short inside their pixels, a height the
// header record cannot carry). The seed corpus and the hardening tests share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace dibfuzz {

using dibtest::Bytes;

namespace made {

using dibtest::Bmp;
using dibtest::ByteWriter;

inline Bytes bmp8() {
  return Bmp().size(3, 2).bits(8).palette({0x000000, 0xFFFFFF, 0x808080})
      .pixels({0, 1, 2, 0, 2, 1, 0, 0}).noFileHeader().build();
}

inline Bytes fourBitInfoHeaderAndPixels() {
  ByteWriter w;
  w.u32(40).i32(4).i32(2).u16(1).u16(4).u32(0).u32(0).i32(2835).i32(2835).u32(0).u32(0);
  for (int i = 0; i < 16; ++i) w.u8(i * 16).u8(i * 8).u8(255 - i * 16).u8(0);
  w.bytes({0x01, 0x23, 0, 0, 0x45, 0x67, 0, 0});
  return w.take();
}

inline Bytes bitmapRecord(uint16_t width, uint16_t height, uint16_t lineBytes, uint32_t bits) {
  return ByteWriter().u16(0).u16(width).u16(height).u16(lineBytes).u8(1).u8(1).u32(bits).take();
}

inline Bytes corel2() {
  ByteWriter w;
  w.text("WL").fill(26).u32(30);  // the record at 30 + 2
  w.bytes(bitmapRecord(17, 9, 2, 46));     // 16 x 8 once reduced by 1; pixels at 46
  for (int i = 0; i < 8; ++i) w.u32(0x00FF55AAu ^ i);
  return w.take();
}

inline Bytes winWord() {
  ByteWriter w;
  w.u16(0).u16(0).u16(28).fill(8);  // pixels 28 bytes from the start
  w.bytes(bitmapRecord(16, 4, 2, 0));
  w.bytes({0xF0, 0x0F, 0xAA, 0x55, 0xFF, 0x00, 0x81, 0x18});
  return w.take();
}

inline Bytes riffFixed(char version) {
  ByteWriter w;
  w.text("RIFF").u32(0).text(std::string("CDR") + version).fill(34 - 12);
  w.bytes(fourBitInfoHeaderAndPixels());
  return w.take();
}

inline Bytes riffDisplay() {
  const Bytes dib = fourBitInfoHeaderAndPixels();
  ByteWriter w;
  w.text("RIFF").u32(0).text("CDR9").text("vrsn").u32(2).u16(900);
  w.text("DISP").u32(static_cast<uint32_t>(dib.size() + 4)).u32(0).bytes(dib);
  return w.take();
}

inline Bytes riffPage() {
  const Bytes bmp = Bmp().size(2, 2).bits(1).palette({0, 0xFFFFFF})
                        .pixels({0x80, 0, 0, 0, 0x40, 0, 0, 0}).build();
  ByteWriter w;
  w.text("RIFF").u32(0).text("CDR3");
  w.text("LIST").u32(8).text("doc ").u32(0);
  w.text("LIST").u32(static_cast<uint32_t>(bmp.size() + 12)).text("page");
  w.text("imhd").u32(static_cast<uint32_t>(bmp.size())).bytes(bmp);
  return w.take();
}

inline Bytes metafile(bool placeable) {
  ByteWriter w;
  if (placeable) w.u32(0x9AC6CDD7).fill(18);
  w.u16(1).u16(9).fill(14);                    // header of 9 words
  w.u32(5).u16(0x0103).u32(0);                 // a record of another function
  w.u32(0).u16(0x0F43).fill(22);               // stretch DIB: 22 parameter bytes
  w.bytes(bmp8());
  return w.take();
}

inline Bytes warp() {
  const uint32_t dataAt = 102 + 14 + 40 + 8;
  ByteWriter w;
  w.fill(102, 0xEE);
  w.bytes(Bmp().size(8, 2).bits(1).palette({0x00FF00, 0x0000FF}).dataOffset(dataAt)
              .pixels({0xA5, 0, 0, 0, 0x5A, 0, 0, 0}).build());
  return w.take();
}

inline Bytes coreHeaderless() {
  return Bmp().headerSize(12).size(4, 2).bits(4).palette(std::vector<uint32_t>(16, 0x123456))
      .pixels({0x12, 0x34, 0, 0, 0x56, 0x78, 0, 0}).noFileHeader().build();
}

inline Bytes twoBit() {
  return Bmp().size(5, 2).bits(2).palette({0, 0x555555, 0xAAAAAA, 0xFFFFFF})
      .pixels({0xE4, 0x1B, 0, 0, 0x1B, 0xE4, 0, 0}).build();
}

inline Bytes bitFields16() {
  return Bmp().size(3, 2).bits(16).compression(3).masks(0xF800, 0x07E0, 0x001F)
      .pixels({0xE0, 0x07, 0x1F, 0x00, 0x00, 0xF8, 0, 0, 0x10, 0x84, 0x20, 0, 0, 0, 0, 0})
      .build();
}

inline Bytes rle4() {
  return Bmp().size(6, 3).bits(4).compression(2).palette(std::vector<uint32_t>(16, 0x102030))
      .pixels({0x03, 0x12, 0x00, 0x03, 0x45, 0x60, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01,
               0x04, 0x77, 0x00, 0x01})
      .build();
}

inline Bytes rle8() {
  return Bmp().size(5, 3).bits(8).compression(1).palette({0, 0xFFFFFF, 0xFF0000})
      .pixels({0x02, 0x01, 0x00, 0x03, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x02,
               0x00, 0x05, 0x01, 0x02, 0x00, 0x01})
      .build();
}

inline Bytes icon() {
  const Bytes image = [] {
    ByteWriter w;
    w.u32(40).i32(8).i32(16).u16(1).u16(4).u32(0).u32(0).i32(0).i32(0).u32(0).u32(0);
    for (int i = 0; i < 16; ++i) w.u32(0x00010101u * (i * 16));
    for (int y = 0; y < 8; ++y) w.u32(0x01234567u + y);  // 8 rows of 8 4-bit pixels
    for (int y = 0; y < 8; ++y) w.u32(y % 2 ? 0x000000F0u : 0x0000000Fu);  // mask rows
    return w.take();
  }();
  const uint32_t at = 6 + 2 * 16;
  ByteWriter w;
  w.u16(0).u16(1).u16(2);
  w.u8(8).u8(8).u8(16).u8(0).u16(1).u16(4).u32(static_cast<uint32_t>(image.size())).u32(at);
  w.u8(8).u8(8).u8(16).u8(0).u16(1).u16(4).u32(static_cast<uint32_t>(image.size())).u32(at);
  w.bytes(image);
  return w.take();
}

// Run-length data whose decoder writes part of each line only: RLE8 on 24
// bits, RLE4 on 8 bits. Lines 1 and 3 are short; each line starts from zeros,
// so they do not show the long runs of lines 0 and 2.
inline Bytes rle8On24Bits() {
  return Bmp().size(4, 4).bits(24).compression(1)
      .pixels({0x0A, 0x07, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00,
               0x0A, 0x09, 0x00, 0x00, 0x02, 0x06, 0x00, 0x01})
      .build();
}

inline Bytes rle4On8Bits() {
  return Bmp().size(8, 4).bits(8).compression(2).palette({0, 0x404040, 0x808080, 0xFFFFFF})
      .pixels({0x10, 0x12, 0x00, 0x00, 0x02, 0x34, 0x00, 0x00,
               0x10, 0x56, 0x00, 0x00, 0x02, 0x78, 0x00, 0x01})
      .build();
}

// RLE4 on 4 bits, 5 pixels wide: the runs of lines 0 and 2 go on past the
// width into the nibble after the last pixel, those of lines 1 and 3 stop at
// it, so that nibble is what the line decoded before left there.
inline Bytes rle4PastTheWidth() {
  return Bmp().size(5, 4).bits(4).compression(2).palette(std::vector<uint32_t>(16, 0x204060))
      .pixels({0x06, 0x12, 0x00, 0x00, 0x05, 0x34, 0x00, 0x00,
               0x06, 0x78, 0x00, 0x00, 0x05, 0x9A, 0x00, 0x01})
      .build();
}

// An icon of one 8 x 4 image of `bits` bits whose compression no decoder
// reads (3 on 4 bits, or a conversion's 16 or 32 on a header without a raw
// line): its lines are the mask rows alone.
inline Bytes undecodedIcon(uint16_t bits, uint32_t compression) {
  const uint32_t row = ((8u * bits + 7) / 8 + 3) & ~3u;
  const Bytes image = [&] {
    ByteWriter w;
    w.u32(40).i32(8).i32(8).u16(1).u16(bits).u32(compression).u32(0).i32(0).i32(0).u32(0).u32(0);
    for (uint32_t i = 0; i < (1u << bits); ++i) w.u32(0x00010101u * (i * 255 / ((1u << bits) - 1)));
    w.fill(4 * row, 0x5A);                          // colour rows: nothing is read of them
    for (uint32_t m : {0x80u, 0x01u, 0x18u, 0xC3u}) w.u32(m);  // mask rows
    return w.take();
  }();
  ByteWriter w;
  w.u16(0).u16(1).u16(1);
  w.u8(8).u8(4).u8(0).u8(0).u16(1).u16(bits).u32(static_cast<uint32_t>(image.size())).u32(22);
  w.bytes(image);
  return w.take();
}

// The first `n` bytes of `b`.
inline Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Six 2-bit lines of 16 pixels, the file ending 1 byte into the second: the
// lines after it get nothing, and each is widened from what was read.
inline Bytes twoBitCutShort() {
  Bytes pixels;
  for (int i = 0; i < 24; ++i) pixels.push_back(static_cast<uint8_t>(0x1B * i + 0xE4));
  return cut(Bmp().size(16, 6).bits(2).palette({0, 0x555555, 0xAAAAAA, 0xFFFFFF}).pixels(pixels)
                 .build(),
             70 + 4 + 1);
}

// The icon, ending 1 byte into the second row of its first image's pixels
// (at 38 + 104): its mask lies past the end.
inline Bytes iconCutShort() { return cut(icon(), 142 + 4 + 1); }

// 65,536 lines: more than the header record can announce.
inline Bytes tooTall() { return Bmp().size(1, 65536).bits(1).palette({0, 0xFFFFFF}).build(); }

// A headerless DIB with bit fields: the masks between header and pixels.
inline Bytes dibBitFields16() {
  return Bmp().size(3, 2).bits(16).compression(3).masks(0xF800, 0x07E0, 0x001F)
      .pixels({0xE0, 0x07, 0x1F, 0x00, 0x00, 0xF8, 0, 0, 0x10, 0x84, 0x20, 0, 0, 0, 0, 0})
      .noFileHeader().build();
}

}  // namespace made

// A made-up file with the type and offset a host would hand it over with.
struct Sample {
  std::string name;
  int16_t type;
  uint8_t offset;
  Bytes bytes;
};

// One small file of each type and of the line modes no sample file has.
inline std::vector<Sample> madeUpSamples() {
  using namespace made;
  std::vector<Sample> m = {
      {"corel2", 1520, 0, corel2()},
      {"winword", 5003, 0, winWord()},
      {"corel3-page", 1521, 0, riffPage()},
      {"corel9-disp", 1598, 0, riffDisplay()},
      {"metafile", 5005, 0, metafile(false)},
      {"metafile-placeable", 5005, 22, metafile(true)},
      {"warp", 1551, 0, warp()},
      {"dib-at-0", 5009, 0, bmp8()},
      {"core-headerless", 5012, 0, coreHeaderless()},
      {"two-bit", 1500, 0, twoBit()},
      {"bitfields565", 1602, 0, bitFields16()},
      {"rle4", 1639, 0, rle4()},
      {"rle8", 1514, 0, rle8()},
      {"icon", 1515, 0, icon()},
      {"cursor", 1516, 0, icon()},
      {"two-bit-cut-short", 1500, 0, twoBitCutShort()},
      {"icon-cut-short", 1515, 0, iconCutShort()},
      {"too-tall", 1500, 0, tooTall()},
      {"dib-at-0-bitfields", 5009, 0, dibBitFields16()},
      {"unknown-type", 1501, 0, twoBit()},
      {"rle8-on-24-bits", 1500, 0, rle8On24Bits()},
      {"rle4-on-8-bits", 1500, 0, rle4On8Bits()},
      {"rle4-past-the-width", 1500, 0, rle4PastTheWidth()},
      {"icon-compression-3", 1515, 0, undecodedIcon(4, 3)},
      {"icon-8-bits-compression-3", 1515, 0, undecodedIcon(8, 3)},
      {"icon-compression-32", 1515, 0, undecodedIcon(4, 32)},
  };
  const char versions[] = {'4', '5', '6', '7', '8'};
  const int16_t types[] = {1537, 1541, 1582, 1583, 1596};
  for (int i = 0; i < 5; ++i)
    m.push_back({std::string("corel") + versions[i], types[i], 0, riffFixed(versions[i])});
  return m;
}

}  // namespace dibfuzz
