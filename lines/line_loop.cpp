#include "lines/line_loop.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/file_io.h"
#include "host/output.h"
#include "lines/rle.h"
#include "open/icon_directory.h"

namespace dib {
namespace {

// Every bound below comes from the buffers the record holds (dwLineBufSize,
// wRawBytes): SectionData may have been restored by the host with any
// content, so its widths and line lengths only ever narrow a bound.

// 2-bit plain bitmaps are delivered as 4 bits per pixel.
bool widensTwoBit(const FilterProc& proc) {
  return proc.section.wBitCount == 2 && proc.wSourceKind == kSourceDib;
}

// Bytes of the stored 2-bit line: the first half of the buffer holds it.
uint32_t twoBitLineBytes(const FilterProc& proc) {
  return std::min<uint32_t>(proc.section.wLineBytes, proc.dwLineBufSize / 2);
}

// Stored and raw lines are read zero-padded: a line cut short by the end of
// the file has 0 where no byte came, not what the previous line left in the
// buffer, so its pixels do not depend on what was decoded before it (and a
// restored position gives the same line as a straight run).
void readStoredLine(HostFile& file, FilterProc& proc) {
  if (widensTwoBit(proc)) {
    readZeroPadded(file, {proc.pLine, twoBitLineBytes(proc)});  // padded before it is widened
    ExpandTwoBitLine(proc);
    return;
  }
  readZeroPadded(file,
                 {proc.pLine, std::min<uint32_t>(proc.section.wLineBytes, proc.dwLineBufSize)});
}

// Reads one raw line of a 16- or 32-bit image, zero-padded before it is
// converted; the bytes now in the raw buffer (0 when there is none).
uint32_t readRawLine(HostFile& file, FilterProc& proc) {
  if (proc.pRawBuf == nullptr) return 0;
  readZeroPadded(file, {proc.pRaw, proc.wRawBytes});
  return proc.wRawBytes;
}

// Pixels a conversion may take: the width, as far as both buffers reach.
uint32_t convertiblePixels(const FilterProc& proc, uint32_t rawBytesPerPixel, uint32_t rawBytes) {
  return std::min({proc.section.dwWidth, rawBytes / rawBytesPerPixel, proc.dwLineBufSize / 3});
}

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes the pixel B, G, R in the low three bytes of `bgr` at out[3i]. Every
// pixel but the last is stored as four bytes, the fourth being overwritten
// by the next pixel; the last is stored as three, so nothing after it is
// touched.
void storePixels(uint8_t* out, uint32_t i, uint32_t pixels, uint32_t bgr) {
  if (i + 1 < pixels) {
    std::memcpy(out + 3 * i, &bgr, 4);
  } else {
    out[3 * i] = static_cast<uint8_t>(bgr);
    out[3 * i + 1] = static_cast<uint8_t>(bgr >> 8);
    out[3 * i + 2] = static_cast<uint8_t>(bgr >> 16);
  }
}

// Four pixels' B, G, R (each in the low three bytes of a value) as the 12
// bytes at out.
void storeFour(uint8_t* out, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
  const uint64_t first = p0 | (uint64_t{p1} << 24) | (uint64_t{p2} << 48);
  const uint32_t last = (p2 >> 16) | (p3 << 8);
  std::memcpy(out, &first, 8);
  std::memcpy(out + 8, &last, 4);
}

// The line of `pixels` pixels whose B, G, R `bgrOf`(i) gives, in the low
// three bytes; four pixels at a time as 12 bytes. Nothing after the last
// pixel is written.
template <typename BgrOf>
void storeLine(uint8_t* out, uint32_t pixels, BgrOf bgrOf) {
  uint32_t i = 0;
  for (; i + 4 <= pixels; i += 4)
    storeFour(out + 3 * i, bgrOf(i), bgrOf(i + 1), bgrOf(i + 2), bgrOf(i + 3));
  for (; i < pixels; ++i) storePixels(out, i, pixels, bgrOf(i));
}

#if defined(__SSE2__)
// Eight pixels at a time where every x86-64 processor has the instructions:
// two vectors of four pixels, each pixel a 32-bit lane B, G, R, X (X is
// dropped), stored as the 24 bytes at out.
inline void storeEight(uint8_t* out, __m128i first, __m128i second) {
  // Within each 64-bit half, the second pixel moved down over the first's X:
  // 6 bytes of B, G, R, B, G, R; then the upper half moved down over the
  // lower's 2 spare bytes: 12 bytes.
  const __m128i lowPixel = _mm_set1_epi64x(0xFFFFFF);
  const __m128i highPixel = _mm_set1_epi64x(0xFFFFFF000000);
  const __m128i lowHalf = _mm_set_epi64x(0, -1);
  auto twelve = [&](__m128i x) {
    const __m128i six = _mm_or_si128(_mm_and_si128(x, lowPixel),
                                     _mm_and_si128(_mm_srli_epi64(x, 8), highPixel));
    return _mm_or_si128(_mm_and_si128(six, lowHalf),
                        _mm_srli_si128(_mm_andnot_si128(lowHalf, six), 2));
  };
  const __m128i a = twelve(first), b = twelve(second);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(a, _mm_slli_si128(b, 12)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(b, 4));
}

__m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

// B, G, R, X pixels to B, G, R; the line is then zero-padded up to wLineBytes.
void convert32BitLine(HostFile& file, FilterProc& proc) {
  const uint32_t rawBytes = readRawLine(file, proc);
  const uint32_t pixels = convertiblePixels(proc, 4, rawBytes);
  const uint8_t* raw = proc.pRaw;
  uint8_t* out = proc.pLine;
  uint32_t done = 0;
#if defined(__SSE2__)
  for (; done + 8 <= pixels; done += 8)
    storeEight(out + 3 * done, load16(raw + 4 * done), load16(raw + 4 * done + 16));
#endif
  const uint8_t* rest = raw + 4 * done;
  storeLine(out + 3 * done, pixels - done,
            [rest](uint32_t i) { return load32(rest + 4 * i) & 0xFFFFFF; });
  const uint64_t padFrom = 3ull * proc.section.dwWidth;
  const uint64_t padTo = std::min<uint32_t>(proc.section.wLineBytes, proc.dwLineBufSize);
  if (padFrom < padTo) std::memset(out + padFrom, 0, padTo - padFrom);
}

// One 16-bit pixel through the masks and shifts of FilterData to B, G, R,
// in the low three bytes. Blue always starts at bit 0; green has 6 bits
// exactly when red starts at bit 11. A shift of 16 or more leaves nothing
// of its field: its mask is taken as 0 (and the shift as 0), so the
// conversion has no branch.
struct SixteenBitLayout {
  uint32_t red, green, blue;  // low 16 bits of the masks
  uint32_t redShift, greenShift;
  uint32_t greenUp, greenDown;  // the widening of green: 2 and 4 for 6 bits, else 3 and 2

  explicit SixteenBitLayout(const FilterData& d)
      : red(d.wRedShift >= 16 ? 0 : d.dwRedMask & 0xFFFF),
        green(d.wGreenShift >= 16 ? 0 : d.dwGreenMask & 0xFFFF),
        blue(d.dwBlueMask & 0xFFFF),
        redShift(d.wRedShift >= 16 ? 0 : d.wRedShift),
        greenShift(d.wGreenShift >= 16 ? 0 : d.wGreenShift),
        greenUp(d.wRedShift == 11 ? 2 : 3),
        greenDown(d.wRedShift == 11 ? 4 : 2) {}

  // A field widened to 8 bits by repeating its top bits; fields of odd
  // masks keep only the low 8 bits of the result.
  static uint32_t widen(uint32_t v, uint32_t up, uint32_t down) {
    return ((v << up) | (v >> down)) & 0xFF;
  }

  uint32_t bgr(uint32_t p) const {
    return widen(p & blue, 3, 2) | widen((p & green) >> greenShift, greenUp, greenDown) << 8 |
           widen((p & red) >> redShift, 3, 2) << 16;
  }
};

#if defined(__SSE2__)
// Eight 16-bit pixels through the layout, as bgr() does each of them: the
// fields in 16-bit lanes (the low 8 bits of a widened field are the same in
// 16 bits as in 32), then B, G, R, 0 in 32-bit lanes.
inline void convertEight(uint8_t* out, const uint8_t* raw, const SixteenBitLayout& l) {
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  auto widen = [&](__m128i v, __m128i up, __m128i down) {
    return _mm_and_si128(_mm_or_si128(_mm_sll_epi16(v, up), _mm_srl_epi16(v, down)), lowByte);
  };
  auto count = [](uint32_t n) { return _mm_cvtsi32_si128(static_cast<int>(n)); };
  auto mask = [](uint32_t m) {
    return _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(m)));
  };
  const __m128i p = load16(raw);
  const __m128i b = widen(_mm_and_si128(p, mask(l.blue)), count(3), count(2));
  const __m128i g = widen(_mm_srl_epi16(_mm_and_si128(p, mask(l.green)), count(l.greenShift)),
                          count(l.greenUp), count(l.greenDown));
  const __m128i r = widen(_mm_srl_epi16(_mm_and_si128(p, mask(l.red)), count(l.redShift)), count(3),
                          count(2));
  const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
  storeEight(out, _mm_unpacklo_epi16(bg, r), _mm_unpackhi_epi16(bg, r));
}
#endif

// 16-bit pixels to B, G, R; the bytes after the last pixel are not written.
void convert16BitLine(HostFile& file, FilterProc& proc) {
  const uint32_t rawBytes = readRawLine(file, proc);
  const uint32_t pixels = convertiblePixels(proc, 2, rawBytes);
  const uint8_t* raw = proc.pRaw;
  uint8_t* out = proc.pLine;
  const SixteenBitLayout layout(proc.data);
  uint32_t done = 0;
#if defined(__SSE2__)
  for (; done + 8 <= pixels; done += 8) convertEight(out + 3 * done, raw + 2 * done, layout);
#endif
  const uint8_t* rest = raw + 2 * done;
  storeLine(out + 3 * done, pixels - done,
            [&](uint32_t i) { return layout.bgr(rest[2 * i] | (uint32_t(rest[2 * i + 1]) << 8)); });
}

void decodeLine(HostFile& file, FilterProc& proc) {
  switch (proc.section.dwLineMode) {
    case kLineRaw: readStoredLine(file, proc); break;
    case kLineRle8: DecodeRle8Line(proc.pLine, proc.dwLineBufSize, proc, file); break;
    case kLineRle4: DecodeRle4Line(proc.pLine, proc.dwLineBufSize, proc, file); break;
    case kLine32Bit: convert32BitLine(file, proc); break;
    case kLine16Bit: convert16BitLine(file, proc); break;
    default: break;  // no decoder: the buffer is handed over as it stands
  }
}

// A byte of four 2-bit pixels (the first in the top bits) as two bytes of
// 4-bit pixels of the same values, the first byte lowest: byte 2i holds the
// first and second pixel, byte 2i+1 the third and fourth.
constexpr uint16_t widenTwoBit(uint16_t s) {
  return static_cast<uint16_t>(((s >> 2) & 0x0030) | ((s >> 4) & 0x0003) | ((s << 10) & 0x3000) |
                               ((s << 8) & 0x0300));
}
static_assert(widenTwoBit(0xE4) == 0x1032 && widenTwoBit(0x1B) == 0x2301);

// XORs the mask bytes from `row` on into a 1-bit line, a word at a time.
// Line bytes whose mask byte lies beyond abMask stay as they are.
void xorMaskInto(uint8_t* line, uint32_t bytes, const FilterProc& proc, uint32_t row) {
  if (row >= kMaskBytes) return;
  const uint32_t n = std::min<uint32_t>(bytes, kMaskBytes - row);
  const uint8_t* mask = proc.section.abMask + row;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t l, m;
    std::memcpy(&l, line + i, 8);
    std::memcpy(&m, mask + i, 8);
    l ^= m;
    std::memcpy(line + i, &l, 8);
  }
  for (; i < n; ++i) line[i] ^= mask[i];
}

// What one mask byte ORs into the line bytes it covers, the first in the
// lowest byte: 4 bytes of a 4-bit line (two bits each, 0xF0 and 0x0F) and 8
// bytes of an 8-bit line (one bit each, 0xFF).
constexpr std::array<uint32_t, 256> kNibbleMask = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t m = 0; m < 256; ++m)
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t high = (m & (0x80u >> (2 * k))) ? 0xF0 : 0;
      const uint32_t low = (m & (0x40u >> (2 * k))) ? 0x0F : 0;
      t[m] |= (high | low) << (8 * k);
    }
  return t;
}();
constexpr std::array<uint64_t, 256> kByteMask = [] {
  std::array<uint64_t, 256> t{};
  for (uint32_t m = 0; m < 256; ++m)
    for (uint32_t k = 0; k < 8; ++k)
      if (m & (0x80u >> k)) t[m] |= uint64_t{0xFF} << (8 * k);
  return t;
}();
static_assert(kNibbleMask[0x80] == 0xF0 && kNibbleMask[0x40] == 0x0F && kNibbleMask[0xC0] == 0xFF &&
              kNibbleMask[0x01] == 0x0F000000);
static_assert(kByteMask[0x80] == 0xFF && kByteMask[0x01] == 0xFF00000000000000);

// ORs the mask bytes from `row` on into the line, `span` line bytes to a
// mask byte, by `table`: whole spans a word at a time, a last partial span
// byte by byte. Mask bytes beyond abMask are clear and end the work.
template <typename Word, size_t N>
void orMaskInto(uint8_t* line, uint32_t bytes, const FilterProc& proc, uint32_t row,
                const std::array<Word, N>& table) {
  constexpr uint32_t span = sizeof(Word);
  for (uint32_t at = 0, m = row; at < bytes && m < kMaskBytes; at += span, ++m) {
    const uint8_t bits = proc.section.abMask[m];
    if (bits == 0) continue;
    const Word folded = table[bits];
    if (bytes - at >= span) {
      Word w;
      std::memcpy(&w, line + at, span);
      w |= folded;
      std::memcpy(line + at, &w, span);
    } else {
      for (uint32_t k = 0; at + k < bytes; ++k)
        line[at + k] |= static_cast<uint8_t>(folded >> (8 * k));
    }
  }
}

// After the last line: on to the next image of the file, or the end.
void endImage(HostFile& file, FilterProc& proc) {
  ++proc.data.wImage;  // 16 bits
  if (proc.data.wImage >= proc.wImageCount) {
    outBreak(proc, kBreakLastImageDone);
    return;
  }
  outBreak(proc, kBreakImageDone);
  if (proc.wSourceKind != kSourceIconDirectory) return;
  if (FindNextIconImage(proc, file) != kStatusOk) outBreak(proc, kBreakLastImageDone);
}

}  // namespace

void ExpandTwoBitLine(FilterProc& proc) {
  uint8_t* line = proc.pLine;
  // From the last byte back, so that no source byte is overwritten before it
  // is read: the bytes past a multiple of 16 one at a time, then blocks of
  // 16 (the 16 bytes at i widen into the 32 at 2i, which start at or after
  // i), each read whole before it is written.
  constexpr uint32_t kBlock = 16;
  uint32_t i = twoBitLineBytes(proc);
  for (; i % kBlock != 0; --i) {
    const uint16_t wide = widenTwoBit(line[i - 1]);
    std::memcpy(line + 2 * (i - 1), &wide, 2);
  }
  for (; i >= kBlock; i -= kBlock) {
    uint8_t narrow[kBlock];
    uint16_t wide[kBlock];
    std::memcpy(narrow, line + i - kBlock, kBlock);
    for (uint32_t k = 0; k < kBlock; ++k) wide[k] = widenTwoBit(narrow[k]);
    std::memcpy(line + 2 * (i - kBlock), wide, sizeof wide);
  }
}

void MergeIconMask(FilterProc& proc) {
  const uint32_t bytes = std::min<uint32_t>(proc.section.wLineBytes, proc.dwLineBufSize);
  // Row m of the mask; the product wraps at 16 bits.
  const uint32_t row = static_cast<uint16_t>(proc.section.dwMaskLineBytes * proc.data.wLine);
  uint8_t* line = proc.pLine;
  switch (proc.section.wBitCount) {
    case 1: xorMaskInto(line, bytes, proc, row); break;
    case 4: orMaskInto(line, bytes, proc, row, kNibbleMask); break;  // a transparent pixel is 0xF
    case 8: orMaskInto(line, bytes, proc, row, kByteMask); break;    // and 0xFF
    default: break;
  }
}

int16_t readLines(HostFile& file, FilterProc& proc) {
  if (proc.pLineBuf == nullptr) return kStatusOk;  // no section holds a buffer
  proc.pLine = proc.pLineBuf;
  if (proc.pRawBuf != nullptr) proc.pRaw = proc.pRawBuf;

  const uint16_t lastLine = static_cast<uint16_t>(proc.section.dwHeight);  // low 16 bits
  // Nothing left to decode: an empty image, or a call after the last line.
  if (proc.section.dwHeight == 0 || (lastLine != 0 && proc.data.wLine >= lastLine)) {
    endImage(file, proc);
    return kStatusOk;
  }
  for (;;) {
    decodeLine(file, proc);
    if (proc.wSourceKind == kSourceIconDirectory) MergeIconMask(proc);
    outScanLine(proc, proc.pLine);
    ++proc.data.wLine;  // 16 bits: 65,536 lines end when it wraps to 0
    if (proc.data.wLine == lastLine) {
      endImage(file, proc);
      return kStatusOk;
    }
    if (outBreak(proc, kBreakAfterLine) == 1) return kStatusOk;
  }
}

}  // namespace dib
