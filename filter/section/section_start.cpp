#include "section/section_start.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "host/file_io.h"
#include "host/output.h"
#include "platform/heap.h"
#include "section/header_stage.h"

namespace dibfilter {
namespace {

constexpr uint32_t kMultiImageStream = 32768;  // OutStreamInfo: the file holds several images
constexpr uint32_t kSectionKindBitmap = 4;
constexpr uint32_t kOuterTagKind = 0xA0010004;
constexpr uint32_t kInnerTagKind = 0xA0100000;
constexpr uint16_t kTagFiller = 257;
constexpr int kTagFillerCount = 13;
constexpr uint32_t kPropertyWidth = 235;
constexpr uint32_t kPropertyHeight = 236;
constexpr uint32_t kPropertyBitCount = 237;
constexpr uint32_t kLargestLine = 65535;  // line lengths, widths and heights are 16-bit fields

// The record the outer tag of a property points to: the number at offset 0,
// the value at offset 8.
struct PropertyRecord {
  uint32_t property;
  uint32_t reserved1;
  uint32_t value;
  uint32_t reserved2;
};
static_assert(offsetof(PropertyRecord, value) == 8);

constexpr uint32_t roundUp4(uint32_t n) { return (n + 3) & ~3u; }

// Frees the buffers of an earlier section, so that a section start that
// fails holds none.
void releaseBuffers(FilterProc& proc) {
  heapFree(proc.pLineBuf);
  heapFree(proc.pRawBuf);
  proc.pLineBuf = nullptr;
  proc.pLine = nullptr;
  proc.dwLineBufSize = 0;
  proc.pRawBuf = nullptr;
  proc.pRaw = nullptr;
  proc.wRawBytes = 0;
}

// The host's option, once per file: bit 0 asks for no palette and no pixels.
void consultOption(FilterProc& proc) {
  if (proc.data.dwOptionsRead != 0) return;
  const uint64_t handle = proc.HostValues[3];
  if (handle != 0) {
    uint32_t value = 0;
    uint32_t size = sizeof value;
    UTGetOption(handle, kOptionNoImage, &value, &size);
    if (value & 1) proc.dwNoImage = 1;
  }
  proc.data.dwOptionsRead = 1;
}

// What the section start works out about the lines, in 32 bits so that a
// header too large for the 16-bit fields can be refused before anything is
// narrowed.
struct LineLayout {
  uint32_t lineBytes;      // stored line (or delivered 24-bit line)
  uint32_t rawBytes;       // raw line of a 16- or 32-bit image; 0 otherwise
  uint32_t lineMode;       // dwLineMode from here on
  uint16_t flags;          // image flags, the header stage's included
  uint16_t depth;          // bit depth of the delivered lines
  bool accepted;
};

LineLayout layLines(const FilterProc& proc, uint16_t flags) {
  const SectionData& s = proc.section;
  const uint16_t bits = s.wBitCount;
  const uint16_t kind = proc.wSourceKind;
  const uint32_t w = s.dwWidth;
  LineLayout l{0, 0, s.dwLineMode, flags, bits, false};

  if (bits == 0 || (bits > 8 && bits < 16)) return l;  // no pixels-per-byte value
  if (w > kLargestLine) return l;
  // The header record carries the low 16 bits of the height and the line
  // loop counts lines in 16 bits: a taller image would be announced as one
  // height and delivered as another (65,536 lines announced as 0).
  if (s.dwHeight > kLargestLine) return l;
  if (kind == kSourceCorel2 && (s.dwWidth == 0xFFFFFFFF || s.dwHeight == 0xFFFFFFFF))
    return l;  // a record width or height of 0, reduced by 1

  if (bits >= 16) {
    l.lineBytes = roundUp4(3 * w);
    if (bits == 32) {
      l.lineMode = kLine32Bit;
      l.rawBytes = 4 * w;
    } else if (bits == 16) {
      l.lineMode = kLine16Bit;
      l.rawBytes = 2 * w + (w & 1 ? 2 : 0);
    }
    l.flags |= kImageDelivered24;
    l.depth = 24;
  } else if (kind == kSourceWinWord) {
    l.lineBytes = s.wLineBytes;  // as the BITMAP record states it
  } else {
    const uint32_t perByte = 8u / bits;
    l.lineBytes = w / perByte + (w % perByte ? 1 : 0);
    if (kind == kSourceCorel2) {
      // An odd count is made even; an even one goes to a multiple of 4.
      l.lineBytes = (l.lineBytes & 1) ? l.lineBytes + 1 : roundUp4(l.lineBytes);
    } else {
      l.flags |= kImagePaletted;
      l.lineBytes = roundUp4(l.lineBytes);
    }
  }
  if (kind == kSourceDib && l.depth == 2) l.depth = 4;  // plain 2-bit lines are widened

  l.accepted = l.lineBytes <= kLargestLine && l.rawBytes <= kLargestLine;
  return l;
}

// Allocates the line buffer (and the raw buffer of 16- and 32-bit images).
// The line buffer is never shorter than the line the host reads from it.
bool allocateBuffers(FilterProc& proc, const LineLayout& l) {
  const SectionData& s = proc.section;
  // Plain 2-bit lines are read into the first half and widened in place.
  const bool widened = proc.wSourceKind == kSourceDib && s.wBitCount == 2 &&
                       s.dwLineMode == kLineRaw;
  const uint32_t bufSize = widened ? 2u * s.wLineBytes : s.wLineBytes;
  const uint32_t hostLine = ((s.dwWidth & 0xFFFF) * l.depth + 7) / 8;

  proc.pLineBuf = static_cast<uint8_t*>(heapAllocZeroed(std::max(bufSize, hostLine)));
  if (!proc.pLineBuf) {
    releaseBuffers(proc);  // no raw buffer either: wRawBytes back to 0
    return false;
  }
  proc.dwLineBufSize = bufSize;
  proc.pLine = proc.pLineBuf;
  if (proc.wRawBytes != 0) {
    proc.pRawBuf = static_cast<uint8_t*>(heapAllocZeroed(proc.wRawBytes));
    if (!proc.pRawBuf) {
      releaseBuffers(proc);
      return false;
    }
    proc.pRaw = proc.pRawBuf;
  }
  return true;
}

BitmapHeaderRecord headerRecord(const FilterProc& proc, const LineLayout& l) {
  const SectionData& s = proc.section;
  BitmapHeaderRecord r;
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  r.flags = l.flags;
  r.width = s.dwWidth & 0xFFFF;
  r.height = s.dwHeight & 0xFFFF;
  r.width2 = r.width;
  r.one1 = 1;
  r.bitsPerPixel = l.depth;
  r.one2 = 1;
  r.dpiX = s.wDpiX;
  r.dpiY = s.wDpiY;
  return r;
}

// Colour table entries hold blue, green, red and, in 4-byte entries, a
// fourth byte that is not passed on.
void sendPalette(HostFile& file, FilterProc& proc, uint16_t entrySize) {
  SectionData& s = proc.section;
  outPaletteBegin(proc);
  if (s.wBitCount < 16) s.wPaletteCount = std::min<uint32_t>(s.wPaletteCount, 1u << s.wBitCount);
  for (uint16_t i = 0; i < s.wPaletteCount; ++i) {
    uint8_t entry[4] = {0, 0, 0, 0};  // past the end of the file an entry reads (0, 0, 0)
    readInto(file, std::span<uint8_t>(entry, entrySize));
    outPaletteEntry(proc, entry[2], entry[1], entry[0]);
  }
  outPaletteEnd(proc);
}

// Leaves the file at the first pixel line. When dwDataPos cannot be
// reached, the pixels are taken from the end of the file (dwImageSize bytes)
// or, with no image size, from the offset equal to the header size.
void moveToPixels(HostFile& file, FilterProc& proc, uint32_t headerSize) {
  SectionData& s = proc.section;
  if (proc.wSourceKind == kSourceMetafile) {
    s.dwDataPos = tell(file);  // the packed bitmap's pixels follow its palette
    return;
  }
  if (seekTo(file, s.dwDataPos) == 0) return;
  if (s.dwImageSize == 0) {
    seekTo(file, headerSize);
    return;
  }
  seek(file, kSeekEnd, 0);
  seekTo(file, tell(file) - s.dwImageSize);  // u32 positions wrap
}

}  // namespace

void PutPropertyTag(uint32_t property, uint16_t count, const uint32_t* value, FilterProc& proc) {
  outTagBegin(proc, kInnerTagKind, property, nullptr);
  for (int i = 0; i < kTagFillerCount; ++i) outChar(proc, kTagFiller);
  outTagEnd(proc, kInnerTagKind, property);
  outTagAttribute(proc, 2, 0, property);
  outTagData(proc, count, 0, value);
}

void PutSizeTags(uint32_t* counter, uint32_t width, uint32_t height, uint32_t bitCount,
                 FilterProc& proc) {
  if (!counter) return;
  const uint32_t first = *counter;
  const uint32_t properties[3][2] = {
      {kPropertyWidth, width}, {kPropertyHeight, height}, {kPropertyBitCount, bitCount}};
  for (uint32_t i = 0; i < 3; ++i) {
    PropertyRecord record{};
    record.property = properties[i][0];
    record.value = properties[i][1];
    outTagBegin(proc, kOuterTagKind, first + i, &record);
    PutPropertyTag(record.property, 1, &record.value, proc);
    outTagEnd(proc, kOuterTagKind, first + i);
  }
  *counter = first + 3;
}

int16_t startSection(HostFile& file, FilterProc& proc) {
  releaseBuffers(proc);
  SectionData& s = proc.section;

  seekTo(file, proc.dwHeaderPos);
  s.wDpiX = 0;
  s.wDpiY = 0;
  proc.wRawBytes = 0;

  consultOption(proc);

  const HeaderStage stage = readHeaderStage(file, proc);
  if (stage.status != kStatusOk) return stage.status;

  if (s.wBitCount == 0) outFailure(proc, kFailureBadHeader);

  if (s.wPaletteCount == 0 &&
      (s.wBitCount == 1 || s.wBitCount == 2 || s.wBitCount == 4 || s.wBitCount == 8))
    s.wPaletteCount = static_cast<uint16_t>(1u << s.wBitCount);

  const LineLayout lines = layLines(proc, stage.imageFlags);
  if (!lines.accepted) return kStatusRefused;
  s.wLineBytes = static_cast<uint16_t>(lines.lineBytes);
  s.dwLineMode = lines.lineMode;
  proc.wRawBytes = static_cast<uint16_t>(lines.rawBytes);

  if (!allocateBuffers(proc, lines)) return kStatusNoMemory;

  proc.data.dwSkipPending = 0;
  proc.data.wLine = 0;

  if (proc.wImageCount > 1) outStreamInfo(proc, kMultiImageStream);
  PutSizeTags(&proc.data.dwTagId, s.dwWidth, s.dwHeight, s.wBitCount, proc);
  outSectionKind(proc, kSectionKindBitmap, 0, 0);
  const BitmapHeaderRecord record = headerRecord(proc, lines);
  outBitmapHeader(proc, record);

  if (proc.dwNoImage) {
    outBreak(proc, kBreakLastImageDone);
    return kStatusOk;
  }

  if (s.wPaletteCount != 0 && stage.paletteEntrySize != 0)
    sendPalette(file, proc, stage.paletteEntrySize);

  moveToPixels(file, proc, stage.headerSize);
  return kStatusOk;
}

}  // namespace dibfilter
