// format/: the 14-byte BMP file header that precedes a bitmap stored as a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/host_api.h"

namespace dibfilter {

// BITMAPFILEHEADER, 14 bytes in the file:
//   0 u16 type ("BM", not tested)   2 u32 file size   6 u16 reserved
//   8 u16 reserved                 10 u32 offset of the pixel data from this header's first byte
struct FileHeader {
  uint16_t type;
  uint32_t fileSize;
  uint16_t reserved1;
  uint16_t reserved2;
  uint32_t dataOffset;
};
static_assert(sizeof(FileHeader) == 16);  // 14 in the file; padded in memory
static_assert(offsetof(FileHeader, dataOffset) == 12);
static_assert(std::is_standard_layout_v<FileHeader>);

// Reads the file header from the current position, one Read per field, and
// returns it. The results of the reads are not examined; the bytes a short
// read does not deliver read as 0.
FileHeader ReadFileHeader(HostFile& file);

}  // namespace dibfilter
