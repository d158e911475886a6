#include "section/header_stage.h"

#include "format/icon_directory.h"
#include "host/file_io.h"

namespace dibfilter {
namespace {

constexpr int32_t kMaxDimension = 1000000;
constexpr uint32_t kMaxCompression124 = 2;

// Bytes of a longer info header behind its first 40, skipped unread.
int32_t tailBytes(uint32_t headerSize) {
  switch (headerSize) {
    case 64: return 24;
    case 108: return 68;
    case 124: return 84;
    default: return 0;
  }
}

bool isInfoHeaderSize(uint32_t size) {
  return size == 40 || size == 64 || size == 108 || size == 124;
}

// Pixels per metre to dots per inch: resolution x 100 / 3937. The product
// wraps as a 32-bit multiply does; the quotient truncates toward zero and
// its low 16 bits are kept.
uint16_t dotsPerInch(int32_t pixelsPerMetre) {
  const auto product = static_cast<int32_t>(static_cast<uint32_t>(pixelsPerMetre) * 100u);
  return static_cast<uint16_t>(product / 3937);
}

// 12-byte core header, five reads; lines are always bottom to top.
void loadCoreHeader(HostFile& file, FilterProc& proc) {
  const CoreHeader h = readCoreHeader(file);
  SectionData& s = proc.section;
  s.dwWidth = h.width;
  s.dwHeight = h.height;
  s.dwLineMode = kLineRaw;
  s.wPaletteCount = 0;
  s.wBitCount = h.bitCount;
}

// The three bit-field masks behind the header, read in place: bytes a short
// read does not deliver keep the mask that was there.
void loadMasks(HostFile& file, FilterProc& proc) {
  FilterData& d = proc.data;
  readInPlace(file, d.dwRedMask);
  readInPlace(file, d.dwGreenMask);
  readInPlace(file, d.dwBlueMask);
  d.wRedShift = maskShift(d.dwRedMask);
  d.wGreenShift = maskShift(d.dwGreenMask);
}

// Headerless core bitmap: opening has described it; only the palette is placed.
void placeCorePalette(HostFile& file, FilterProc& proc, HeaderStage& stage) {
  uint16_t count = 0;
  switch (proc.section.wBitCount) {
    case 1: count = 2; break;
    case 4: count = 16; break;
    case 8: count = 256; break;
    default: return;  // no colour table to read
  }
  proc.section.wPaletteCount = count;
  stage.paletteEntrySize = 3;
  seekTo(file, 12);  // the colour table behind the 12-byte core header
}

}  // namespace

bool infoHeaderFits(const InfoHeader& header, uint32_t headerSize) {
  if (header.width < 0 || header.width > kMaxDimension) return false;
  if (header.height < -kMaxDimension || header.height > kMaxDimension) return false;
  // A 124-byte header admits raw, RLE8 and RLE4 only.
  return headerSize != 124 || header.compression <= kMaxCompression124;
}

HeaderStage LoadInfoHeader(HostFile& file, uint32_t headerSize, const InfoHeader& header,
                           FilterProc& proc) {
  if (!infoHeaderFits(header, headerSize)) return {kStatusRefused, 0, 0, headerSize};

  if (const int32_t tail = tailBytes(headerSize)) skip(file, tail);

  SectionData& s = proc.section;
  HeaderStage stage{kStatusOk, 4, 0, headerSize};
  s.dwWidth = static_cast<uint32_t>(header.width);
  if (header.height < 0) {
    s.dwHeight = static_cast<uint32_t>(-header.height);  // within range: no overflow
  } else {
    s.dwHeight = static_cast<uint32_t>(header.height);
    stage.imageFlags = kImageBottomUp;
  }
  s.wBitCount = header.bitCount;
  s.dwLineMode = header.compression & 0xFFFF;
  s.dwImageSize = header.imageSize;
  if (header.xPelsPerMeter > 0) s.wDpiX = dotsPerInch(header.xPelsPerMeter);
  if (header.yPelsPerMeter > 0) s.wDpiY = dotsPerInch(header.yPelsPerMeter);
  s.wPaletteCount = s.wBitCount >= 16 ? 0 : static_cast<uint16_t>(header.colorsUsed);
  return stage;
}

uint16_t LoadBitmapRecord(HostFile& file, FilterProc& proc) {
  const BitmapRecord r = readBitmapRecord(file);

  SectionData& s = proc.section;
  s.dwWidth = r.width;
  s.dwHeight = r.height;
  if (proc.wSourceKind == kSourceCorel2) {
    // A record of width or height 0 wraps to 0xFFFFFFFF here; the section
    // start refuses it.
    s.dwWidth -= 1;
    s.dwHeight -= 1;
  } else if (proc.wSourceKind == kSourceWinWord) {
    s.wLineBytes = r.bytesPerLine;
  }
  s.dwDataPos += r.bits;  // u32 positions wrap
  s.wBitCount = 1;        // the stored bits per pixel are not consulted
  s.dwLineMode = kLineRaw;
  s.wPaletteCount = 2;
  return kImageFromBitmapRecord;
}

HeaderStage readHeaderStage(HostFile& file, FilterProc& proc) {
  HeaderStage stage{kStatusOk, 0, 0, 0};
  InfoHeader header;

  switch (proc.wSourceKind) {
    case kSourceCorel2:
    case kSourceWinWord:
      stage.imageFlags = LoadBitmapRecord(file, proc);
      return stage;
    case kSourceCoreDib:
      stage.imageFlags = kImageBottomUp;
      placeCorePalette(file, proc, stage);
      return stage;
    case kSourceIconDirectory:
      header = LoadIconImage(file, proc);
      stage.headerSize = 40;  // whatever the image stores: nothing is skipped
      break;
    default: {
      const uint32_t size = readU32(file);
      skip(file, -4);  // the header is then read whole from its first byte
      stage.headerSize = size;
      if (size == 12) {
        loadCoreHeader(file, proc);
        stage.imageFlags = kImageBottomUp;
        stage.paletteEntrySize = 3;
        return stage;
      }
      if (!isInfoHeaderSize(size)) {
        stage.status = kStatusNotThisType;
        return stage;
      }
      header = ReadInfoHeader(file);
      break;
    }
  }

  stage = LoadInfoHeader(file, stage.headerSize, header, proc);
  if (stage.status == kStatusOk && proc.section.dwLineMode == kLineBitFields) loadMasks(file, proc);
  return stage;
}

}  // namespace dibfilter
