#include "lines/line_loop.h"

#include <algorithm>
#include <cstring>

#include "format/icon_directory.h"
#include "host/file_io.h"
#include "host/output.h"
#include "lines/convert16.h"
#include "lines/convert32.h"
#include "lines/icon_mask.h"
#include "lines/rle.h"
#include "lines/two_bit.h"

namespace dibfilter {
namespace {

// Every bound below comes from the buffers the record holds (dwLineBufSize,
// wRawBytes): SectionData may have been restored by the host with any
// content, so its widths and line lengths only ever narrow a bound.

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

// B, G, R, X pixels to B, G, R; the line is then zero-padded up to wLineBytes.
void convert32BitLine(HostFile& file, FilterProc& proc) {
  const uint32_t rawBytes = readRawLine(file, proc);
  convert32BitPixels(proc.pLine, proc.pRaw, convertiblePixels(proc, 4, rawBytes));
  const uint64_t padFrom = 3ull * proc.section.dwWidth;
  const uint64_t padTo = std::min<uint32_t>(proc.section.wLineBytes, proc.dwLineBufSize);
  if (padFrom < padTo) std::memset(proc.pLine + padFrom, 0, padTo - padFrom);
}

// 16-bit pixels to B, G, R; the bytes after the last pixel are not written.
void convert16BitLine(HostFile& file, FilterProc& proc) {
  const uint32_t rawBytes = readRawLine(file, proc);
  convert16BitPixels(proc.pLine, proc.pRaw, convertiblePixels(proc, 2, rawBytes),
                     SixteenBitLayout(proc.data));
}

// Whether decoding a line in the current mode writes every byte of it the
// host reads: a stored line read whole (zero-padded when short), RLE8 on 8
// bits and RLE4 on 4 bits (every path of those decoders writes each pixel of
// the width), and a 16- or 32-bit conversion with a raw line to convert.
// Run-length data on a header of another bit count writes only part of the
// bytes the host reads; a mode without a decoder, or a conversion without a
// raw buffer, writes none.
bool decodingWritesTheLine(const FilterProc& proc) {
  const SectionData& s = proc.section;
  switch (s.dwLineMode) {
    case kLineRaw: return true;
    case kLineRle8: return s.wBitCount == 8;
    case kLineRle4: return s.wBitCount == 4;
    case kLine32Bit:
    case kLine16Bit: return proc.pRawBuf != nullptr;
    default: return false;
  }
}

void decodeLine(HostFile& file, FilterProc& proc) {
  // Every line starts from zeros unless its decoding writes the whole line:
  // what an earlier line (or the icon mask folded into it) left in the buffer
  // would make this line depend on the path taken to reach it, and a
  // restored position would give other bytes than a straight run.
  if (!decodingWritesTheLine(proc)) std::memset(proc.pLine, 0, proc.dwLineBufSize);
  switch (proc.section.dwLineMode) {
    case kLineRaw: readStoredLine(file, proc); break;
    case kLineRle8: DecodeRle8Line(proc.pLine, proc.dwLineBufSize, proc, file); break;
    case kLineRle4: DecodeRle4Line(proc.pLine, proc.dwLineBufSize, proc, file); break;
    case kLine32Bit: convert32BitLine(file, proc); break;
    case kLine16Bit: convert16BitLine(file, proc); break;
    default: break;  // no decoder: the line stays zeros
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
  if (!FindNextIconImage(proc, file)) outBreak(proc, kBreakLastImageDone);
}

}  // namespace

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

}  // namespace dibfilter
