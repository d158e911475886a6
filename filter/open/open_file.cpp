#include "open/open_file.h"

#include <cstddef>
#include <cstring>
#include <optional>

#include "dibfilter/dibfilter.h"
#include "format/bitmap_headers.h"
#include "format/file_header.h"
#include "format/file_types.h"
#include "format/icon_directory.h"
#include "host/file_io.h"
#include "open/containers.h"

namespace dibfilter {
namespace {

// The host's FilterInfo record: what the filter writes and reads in it.
constexpr size_t kInfoKindOffset = 0;        // u32, written: 4
constexpr size_t kInfoFlagsOffset = 4;       // u32, written: 0x30100
constexpr size_t kInfoHostValuesOffset = 16; // pointer to four u64 host values, or null
constexpr size_t kInfoNameOffset = 24;       // the type's display name, NUL-terminated
constexpr uint32_t kInfoKind = 4;
constexpr uint32_t kInfoFlags = 0x30100;

constexpr uint32_t kWarpHeaderAt = 102;      // OS/2 Warp: file header at 102, offsets from 0
constexpr uint32_t kCorel2PointerAt = 28;    // CorelDRAW 2.x: u32 position of the record - 2
constexpr uint32_t kFixedInfoHeaderAt = 34;  // CorelDRAW 4.0 to 8.0 (and 9.0 without DISP)
constexpr uint32_t kWinWordPrefixBytes = 14;

// The palette a bare info header is taken to carry: full for fewer than 16 bits.
uint32_t fullPaletteBytes(uint16_t bitCount) {
  return bitCount < 16 ? 4u << bitCount : 0;
}

bool isEmpty(const InfoHeader& h) { return h.width == 0 || h.height == 0 || h.bitCount == 0; }

// The BMP file header at the current position: header behind it, pixel data
// at `origin` + its offset, where `origin` is where it starts less `bias`.
void openFileHeader(HostFile& file, FilterProc& proc, uint32_t bias) {
  const uint32_t start = tell(file);
  const FileHeader header = ReadFileHeader(file);
  proc.dwHeaderPos = tell(file);
  proc.section.dwDataPos = start + header.dataOffset - bias;  // u32 positions wrap
  proc.wSourceKind = kSourceDib;
}

// A bare 40-byte info header at dwHeaderPos, its full palette behind it.
int16_t openInfoHeader(HostFile& file, FilterProc& proc) {
  seekTo(file, proc.dwHeaderPos);
  const InfoHeader header = ReadInfoHeader(file);
  proc.section.dwDataPos = proc.dwHeaderPos + 40 + fullPaletteBytes(header.bitCount);
  proc.wSourceKind = kSourceDib;
  return isEmpty(header) ? kStatusNotThisType : kStatusOk;
}

int16_t openDirectory(HostFile& file, FilterProc& proc) {
  skip(file, 4);  // reserved word and type word
  readInPlace(file, proc.wImageCount);  // keeps 1 when nothing is delivered
  proc.dwHeaderPos = tell(file);
  proc.wSourceKind = kSourceIconDirectory;
  return FindNextIconImage(proc, file) ? kStatusOk : kStatusRefused;
}

int16_t openCorel2(HostFile& file, FilterProc& proc) {
  seekTo(file, kCorel2PointerAt);
  const uint32_t pointer = readU32(file);
  proc.dwHeaderPos = pointer + 2;  // u32 positions wrap
  proc.wSourceKind = kSourceCorel2;
  return kStatusOk;
}

int16_t openPageImage(HostFile& file, FilterProc& proc) {
  if (!FindPageImageChunk(file, proc)) return kStatusNotThisType;
  openFileHeader(file, proc, 0);  // the chunk's data is a complete BMP file
  return kStatusOk;
}

int16_t openDisplayChunk(HostFile& file, FilterProc& proc) {
  // A chunk at position 0 can only be a host's Tell misreporting: the fixed
  // place is taken then, as when there is none.
  const std::optional<uint32_t> at = FindDisplayChunk(file, proc);
  proc.dwHeaderPos = at && *at != 0 ? *at : kFixedInfoHeaderAt;
  return openInfoHeader(file, proc);
}

int16_t openWinWord(HostFile& file, FilterProc& proc) {
  const uint32_t start = tell(file);
  proc.dwHeaderPos = start + kWinWordPrefixBytes;
  skip(file, 4);
  const uint16_t distance = readU16(file);
  proc.section.dwDataPos = start + distance;
  proc.wSourceKind = kSourceWinWord;
  return kStatusOk;
}

int16_t openMetafile(HostFile& file, FilterProc& proc) {
  proc.wSourceKind = kSourceMetafile;
  const bool found = FindDibRecord(file, proc);
  proc.dwHeaderPos = tell(file);  // dwDataPos follows from the palette at section start
  return found ? kStatusOk : kStatusNotThisType;
}

// Bytes from the start of a headerless DIB to its colour table: the longer
// info headers as stored; a 40-byte header with bit fields is followed by its
// three 4-byte masks (which the header stage reads from there).
uint32_t bytesBeforePalette(const InfoHeader& header) {
  switch (header.size) {
    case 64: case 108: case 124: return header.size;
    case 40: return (header.compression & 0xFFFF) == kLineBitFields ? 40 + 3 * 4 : 40;
    default: return 40;
  }
}

int16_t openDibAtZero(HostFile& file, FilterProc& proc) {
  proc.dwHeaderPos = 0;
  seekTo(file, 0);
  const InfoHeader header = ReadInfoHeader(file);
  const uint32_t palette =
      header.colorsUsed != 0 ? 4 * header.colorsUsed : fullPaletteBytes(header.bitCount);
  // The pixels follow the header that is there: counting a fixed 40 would read
  // bit-field masks as the first pixels, or pixels from inside a longer header.
  proc.section.dwDataPos = bytesBeforePalette(header) + palette;  // u32 positions wrap
  proc.wSourceKind = kSourceDib;
  return isEmpty(header) ? kStatusNotThisType : kStatusOk;
}

int16_t openCoreDib(HostFile& file, FilterProc& proc) {
  proc.dwHeaderPos = 0;
  seekTo(file, 0);
  const CoreHeader h = readCoreHeader(file);
  SectionData& s = proc.section;
  proc.wSourceKind = kSourceCoreDib;
  s.wBitCount = h.bitCount;
  s.dwWidth = h.width;
  s.dwHeight = h.height;
  s.dwLineMode = kLineRaw;
  // Header, then a palette of three-byte entries for 1, 4 and 8 bits; any
  // other bit count has no palette and its pixels follow the header.
  switch (h.bitCount) {
    case 1: s.dwDataPos = 12 + 3 * 2; break;
    case 4: s.dwDataPos = 12 + 3 * 16; break;
    case 8: s.dwDataPos = 12 + 3 * 256; break;
    default: s.dwDataPos = 12; break;
  }
  return (h.width == 0 || h.height == 0 || h.bitCount == 0) ? kStatusNotThisType : kStatusOk;
}

// Places the bitmap for the type identifier; 9 for one the filter does not read.
int16_t openByType(HostFile& file, int16_t type, FilterProc& proc) {
  switch (type) {
    case DIBF_TYPE_BMP: case DIBF_TYPE_OS2_BMP: case DIBF_TYPE_BMP_PLUS: case DIBF_TYPE_OS2_BMP2:
      openFileHeader(file, proc, 0);
      return kStatusOk;
    case DIBF_TYPE_OS2_WARP_BMP:
      seekTo(file, kWarpHeaderAt);
      openFileHeader(file, proc, kWarpHeaderAt);
      return kStatusOk;
    case DIBF_TYPE_ICON: case DIBF_TYPE_CURSOR:
      return openDirectory(file, proc);
    case DIBF_TYPE_CDR2:
      return openCorel2(file, proc);
    case DIBF_TYPE_CDR3:
      return openPageImage(file, proc);
    case DIBF_TYPE_CDR4: case DIBF_TYPE_CDR5: case DIBF_TYPE_CDR6: case DIBF_TYPE_CDR7:
    case DIBF_TYPE_CDR8:
      proc.dwHeaderPos = kFixedInfoHeaderAt;
      return openInfoHeader(file, proc);
    case DIBF_TYPE_CDR9:
      return openDisplayChunk(file, proc);
    case DIBF_TYPE_WINWORD_BMP:
      return openWinWord(file, proc);
    case DIBF_TYPE_METAFILE:
      return openMetafile(file, proc);
    case DIBF_TYPE_DIB:
      return openDibAtZero(file, proc);
    case DIBF_TYPE_CORE_DIB:
      return openCoreDib(file, proc);
    default:
      return kStatusNotThisType;
  }
}

// The name reported for a type: that of the file-type table row of the
// family it belongs to.
const char* displayName(int16_t type) {
  int16_t row = DIBF_TYPE_BMP;
  switch (type) {
    case DIBF_TYPE_OS2_BMP: case DIBF_TYPE_OS2_WARP_BMP: row = DIBF_TYPE_OS2_BMP; break;
    case DIBF_TYPE_ICON: row = DIBF_TYPE_ICON; break;
    case DIBF_TYPE_CURSOR: row = DIBF_TYPE_CURSOR; break;
    case DIBF_TYPE_CDR2: row = DIBF_TYPE_CDR2; break;
    case DIBF_TYPE_CDR3: row = DIBF_TYPE_CDR3; break;
    case DIBF_TYPE_WINWORD_BMP: row = DIBF_TYPE_WINWORD_BMP; break;
    default: break;
  }
  return findFileType(row)->name;
}

void fillFilterInfo(uint8_t* info, int16_t type) {
  const char* name = displayName(type);
  std::memcpy(info + kInfoKindOffset, &kInfoKind, sizeof kInfoKind);
  std::memcpy(info + kInfoFlagsOffset, &kInfoFlags, sizeof kInfoFlags);
  std::memcpy(info + kInfoNameOffset, name, std::strlen(name) + 1);
}

}  // namespace

int16_t openFile(HostFile& file, int16_t type, void* filterInfo, FilterProc& proc) {
  // A fresh record: everything in front of the output routines. Buffers
  // still held are not released here (VwStreamClose does that).
  std::memset(&proc, 0, offsetof(FilterProc, SoRtns));

  auto* info = static_cast<uint8_t*>(filterInfo);
  if (info) {
    const void* hostValues = nullptr;
    std::memcpy(&hostValues, info + kInfoHostValuesOffset, sizeof hostValues);
    if (hostValues) std::memcpy(proc.HostValues, hostValues, sizeof proc.HostValues);
  }

  FilterData& d = proc.data;
  d.dwRedMask = kDefaultRedMask;
  d.dwGreenMask = kDefaultGreenMask;
  d.dwBlueMask = kDefaultBlueMask;
  d.wRedShift = kDefaultRedShift;
  d.wGreenShift = kDefaultGreenShift;
  d.wLine = 0;
  d.wImage = 0;
  d.dwOptionsRead = 0;
  proc.wImageCount = 1;

  const int16_t status = openByType(file, type, proc);
  if (info) fillFilterInfo(info, type);
  return status;
}

}  // namespace dibfilter
