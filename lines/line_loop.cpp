#include "lines/line_loop.h"

#include <algorithm>
#include <cstring>
#include <span>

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

void readStoredLine(HostFile& file, FilterProc& proc) {
  if (widensTwoBit(proc)) {
    readInto(file, {proc.pLine, twoBitLineBytes(proc)});
    ExpandTwoBitLine(proc);
    return;
  }
  readInto(file, {proc.pLine, std::min<uint32_t>(proc.section.wLineBytes, proc.dwLineBufSize)});
}

// Reads one raw line of a 16- or 32-bit image; the bytes now in the raw
// buffer (0 when there is none).
uint32_t readRawLine(HostFile& file, FilterProc& proc) {
  if (proc.pRawBuf == nullptr) return 0;
  readInto(file, {proc.pRaw, proc.wRawBytes});
  return proc.wRawBytes;
}

// Pixels a conversion may take: the width, as far as both buffers reach.
uint32_t convertiblePixels(const FilterProc& proc, uint32_t rawBytesPerPixel, uint32_t rawBytes) {
  return std::min({proc.section.dwWidth, rawBytes / rawBytesPerPixel, proc.dwLineBufSize / 3});
}

// B, G, R, X pixels to B, G, R; the line is then zero-padded up to wLineBytes.
void convert32BitLine(HostFile& file, FilterProc& proc) {
  const uint32_t rawBytes = readRawLine(file, proc);
  const uint32_t pixels = convertiblePixels(proc, 4, rawBytes);
  const uint8_t* raw = proc.pRaw;
  uint8_t* out = proc.pLine;
  for (uint32_t i = 0; i < pixels; ++i) {
    out[3 * i] = raw[4 * i];
    out[3 * i + 1] = raw[4 * i + 1];
    out[3 * i + 2] = raw[4 * i + 2];
  }
  const uint64_t padFrom = 3ull * proc.section.dwWidth;
  const uint64_t padTo = std::min<uint32_t>(proc.section.wLineBytes, proc.dwLineBufSize);
  if (padFrom < padTo) std::memset(out + padFrom, 0, padTo - padFrom);
}

// A right shift in 16 bits: 16 or more leaves nothing.
uint32_t shiftDown16(uint32_t v, uint16_t shift) { return shift >= 16 ? 0 : v >> shift; }

// A 5-bit (or 6-bit) field widened to 8 bits by repeating its top bits;
// fields of odd masks keep only the low 8 bits of the result.
uint8_t widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t widen6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// 16-bit pixels through the masks and shifts of FilterData to B, G, R. Blue
// always starts at bit 0; green has 6 bits exactly when red starts at bit 11.
void convert16BitLine(HostFile& file, FilterProc& proc) {
  const uint32_t rawBytes = readRawLine(file, proc);
  const uint32_t pixels = convertiblePixels(proc, 2, rawBytes);
  const FilterData& d = proc.data;
  const uint32_t red = d.dwRedMask & 0xFFFF, green = d.dwGreenMask & 0xFFFF,
                 blue = d.dwBlueMask & 0xFFFF;
  const bool sixBitGreen = d.wRedShift == 11;
  const uint8_t* raw = proc.pRaw;
  uint8_t* out = proc.pLine;
  for (uint32_t i = 0; i < pixels; ++i) {
    const uint32_t p = raw[2 * i] | (uint32_t(raw[2 * i + 1]) << 8);
    const uint32_t g = shiftDown16(p & green, d.wGreenShift);
    out[3 * i] = widen5(p & blue);
    out[3 * i + 1] = sixBitGreen ? widen6(g) : widen5(g);
    out[3 * i + 2] = widen5(shiftDown16(p & red, d.wRedShift));
  }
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

// Bit `bit` of the mask rows: set marks a transparent pixel. Bits beyond
// abMask count as clear.
bool maskBit(const FilterProc& proc, uint32_t row, uint32_t bit) {
  const uint32_t at = row + bit / 8;
  if (at >= kMaskBytes) return false;
  return (proc.section.abMask[at] & (0x80u >> (bit % 8))) != 0;
}

uint8_t maskByte(const FilterProc& proc, uint32_t at) {
  return at < kMaskBytes ? proc.section.abMask[at] : 0;  // beyond abMask: clear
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
  // From the last byte back, so that no source byte is overwritten before it is read.
  for (uint32_t i = twoBitLineBytes(proc); i-- > 0;) {
    const uint8_t s = line[i];
    line[2 * i + 1] = static_cast<uint8_t>(((s & 0x0C) << 2) | (s & 0x03));
    line[2 * i] = static_cast<uint8_t>(((s >> 2) & 0x30) | ((s >> 4) & 0x03));
  }
}

void MergeIconMask(FilterProc& proc) {
  const uint32_t bytes = std::min<uint32_t>(proc.section.wLineBytes, proc.dwLineBufSize);
  // Row m of the mask; the product wraps at 16 bits.
  const uint32_t row = static_cast<uint16_t>(proc.section.dwMaskLineBytes * proc.data.wLine);
  uint8_t* line = proc.pLine;
  switch (proc.section.wBitCount) {
    case 1:
      for (uint32_t i = 0; i < bytes; ++i) line[i] ^= maskByte(proc, row + i);
      break;
    case 4:
      for (uint32_t i = 0; i < bytes; ++i) {
        if (maskBit(proc, row, 2 * i)) line[i] |= 0xF0;
        if (maskBit(proc, row, 2 * i + 1)) line[i] |= 0x0F;
      }
      break;
    case 8:
      for (uint32_t i = 0; i < bytes; ++i)
        if (maskBit(proc, row, i)) line[i] = 0xFF;
      break;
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
