#include "dibread/png_entry.h"

#include <algorithm>
#include <cstring>

namespace dibread {

namespace {

uint32_t u32be(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The bytes of the entry that the file holds.
uint64_t heldBytes(FileObject& file, const IconEntry& entry) {
  if (entry.pos >= file.size()) return 0;
  return std::min<uint64_t>(entry.bytes, file.size() - entry.pos);
}

}  // namespace

PngEntry readPngEntry(FileObject& file, const IconEntry& entry) {
  PngEntry png;
  // The signature, then IHDR: length, type, width, height, depth, colour type.
  uint8_t head[8 + 8 + 13] = {};
  if (file.peek(entry.pos, head, sizeof head) != sizeof head ||
      std::memcmp(head + 12, "IHDR", 4) != 0 || u32be(head + 8) != 13) {
    png.error = "its PNG data has no header";
    return png;
  }
  png.width = u32be(head + 16);
  png.height = u32be(head + 20);
  const uint8_t colourType = head[25];
  png.alpha = colourType == 4 || colourType == 6;
  // A transparency chunk before the image data, for the other colour types.
  uint64_t at = entry.pos + 8 + 8 + 13 + 4;
  const uint64_t end = entry.pos + heldBytes(file, entry);
  for (int chunks = 0; !png.alpha && chunks < 64 && at + 8 <= end; ++chunks) {
    uint8_t chunk[8] = {};
    if (file.peek(at, chunk, sizeof chunk) != sizeof chunk) break;
    if (std::memcmp(chunk + 4, "IDAT", 4) == 0) break;
    if (std::memcmp(chunk + 4, "tRNS", 4) == 0) png.alpha = true;
    at += 8 + uint64_t{u32be(chunk)} + 4;
  }
  if (png.width == 0 || png.height == 0) png.error = "its PNG data has no pixels";
  return png;
}

}  // namespace dibread
