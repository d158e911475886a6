#include "format/icon_directory.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <type_traits>

#include "host/file_io.h"
#include "host/output.h"

namespace dibfilter {
namespace {

// Directory entry, 16 bytes, read field by field:
//   0 u8 width (0: 256)  1 u8 height (0: 256)  2 u8 colours  3 u8 reserved
//   4 u16 planes / hot-spot x  6 u16 bits / hot-spot y
//   8 u32 bytes of the image data  12 u32 file position of the image data
struct IconEntry {
  uint8_t width;
  uint8_t height;
  uint8_t colors;
  uint8_t reserved;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t bytesInImage;
  uint32_t imagePos;
};
static_assert(sizeof(IconEntry) == 16);
static_assert(offsetof(IconEntry, bytesInImage) == 8);
static_assert(offsetof(IconEntry, imagePos) == 12);
static_assert(std::is_standard_layout_v<IconEntry>);

constexpr uint32_t kEntryBytes = 16;
constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Reads the entry field by field, each field zeroed first: the bytes a short
// read does not deliver read as 0.
void readEntry(HostFile& file, IconEntry& e) {
  readZeroed(file, e.width);
  readZeroed(file, e.height);
  readZeroed(file, e.colors);
  readZeroed(file, e.reserved);
  readZeroed(file, e.planes);
  readZeroed(file, e.bitCount);
  readZeroed(file, e.bytesInImage);
  readZeroed(file, e.imagePos);
}

// Whether entry `index` holds an image that is not PNG: its first 8 bytes
// must all be read and differ from the PNG signature. The seeks are not
// examined; a refused one leaves the file where it stands.
bool entryUsable(HostFile& file, const FilterProc& proc, uint16_t index) {
  seekTo(file, proc.dwHeaderPos + kEntryBytes * index);  // u32 positions wrap
  IconEntry entry;
  readEntry(file, entry);
  seekTo(file, entry.imagePos);
  uint8_t signature[8] = {};
  const ReadResult r = readInto(file, signature);
  return static_cast<uint16_t>(r.got) == sizeof signature &&
         std::memcmp(signature, kPngSignature, sizeof signature) != 0;
}

// Bytes of one row of `bits`-per-pixel pixels, aligned to 4.
constexpr uint32_t rowBytes(uint32_t width, uint32_t bits) {
  return ((width * bits + 7) / 8 + 3) & ~3u;
}
static_assert(rowBytes(32, 4) == 16 && rowBytes(16, 1) == 4 && rowBytes(10, 24) == 32 &&
              rowBytes(128, 1) == 16 && rowBytes(0, 8) == 0);

}  // namespace

bool FindNextIconImage(FilterProc& proc, HostFile& file) {
  for (; proc.data.wImage < proc.wImageCount; ++proc.data.wImage) {
    if (entryUsable(file, proc, proc.data.wImage)) return true;
  }
  return false;
}

InfoHeader LoadIconImage(HostFile& file, FilterProc& proc) {
  SectionData& s = proc.section;
  skip(file, static_cast<int32_t>(kEntryBytes * proc.data.wImage));
  IconEntry entry;
  readEntry(file, entry);
  const uint32_t w = entry.width;
  const uint32_t h = entry.height;

  seekTo(file, entry.imagePos);
  InfoHeader header = ReadInfoHeader(file);
  // The stored height counts colour bitmap and mask together; the entry's is
  // the image's own, unless it is 0 (256).
  header.height = h != 0 ? static_cast<int32_t>(h) : header.height / 2;
  if (w != 0 && static_cast<int32_t>(w) != header.width) outFailure(proc, kFailureBadHeader);

  const uint32_t bits = header.bitCount;
  const uint32_t paletteBytes = bits < 16 ? 4u << bits : 0;
  // Positions are unsigned 32-bit and wrap.
  const uint32_t paletteStart = entry.imagePos + header.size;
  s.dwDataPos = paletteStart + paletteBytes;

  uint32_t colorBytes = entry.bytesInImage;
  switch (bits) {
    case 1: case 4: case 8: case 16: case 24: case 32:
      colorBytes = h * rowBytes(w, bits);
      break;
    default:
      break;
  }
  seekTo(file, s.dwDataPos + colorBytes);

  s.dwMaskLineBytes = rowBytes(w, 1);
  if (w == 0 || h == 0) {
    // A 256-pixel side: its mask cannot be held, so no pixel is transparent.
    std::memset(s.abMask, 0, sizeof s.abMask);
  } else {
    // At most what abMask holds; the rows past it are merged as clear. A mask
    // cut short by the end of the file is clear where no byte came, rather
    // than keeping the mask of the image before.
    const uint32_t maskBytes = std::min<uint32_t>(h * s.dwMaskLineBytes, sizeof s.abMask);
    readZeroPadded(file, std::span<uint8_t>(s.abMask, maskBytes));
  }

  seekTo(file, paletteStart);
  return header;
}

}  // namespace dibfilter
