/*
 * Fills the three bitmap header structs straight from the file, with no seeking, so the order of
 * the reads alone decides which bytes land in which field.
 */
#include "format/bitmap_headers.h"

#include <cstring>

#include "host/file_io.h"

namespace dibfilter {

InfoHeader ReadInfoHeader(HostFile& file) {
  InfoHeader header;
  // Clearing first is what makes a field cut off by the end of the file come out as 0 instead of
  // indeterminate.
  std::memset(&header, 0, sizeof header);
  readInPlace(file, header.size);
  readInPlace(file, header.width);
  readInPlace(file, header.height);
  readInPlace(file, header.planes);
  readInPlace(file, header.bitCount);
  readInPlace(file, header.compression);
  readInPlace(file, header.imageSize);
  readInPlace(file, header.xPelsPerMeter);
  readInPlace(file, header.yPelsPerMeter);
  readInPlace(file, header.colorsUsed);
  readInPlace(file, header.colorsImportant);
  return header;
}

CoreHeader readCoreHeader(HostFile& file) {
  CoreHeader header;
  std::memset(&header, 0, sizeof header);
  readInPlace(file, header.size);
  readInPlace(file, header.width);
  readInPlace(file, header.height);
  readInPlace(file, header.planes);
  readInPlace(file, header.bitCount);
  return header;
}

BitmapRecord readBitmapRecord(HostFile& file) {
  BitmapRecord r;
  std::memset(&r, 0, sizeof r);
  readInPlace(file, r.type);
  readInPlace(file, r.width);
  readInPlace(file, r.height);
  readInPlace(file, r.bytesPerLine);
  readInPlace(file, r.planes);
  readInPlace(file, r.bitsPerPixel);
  readInPlace(file, r.bits);
  // The position must be taken after all seven fields are read: a record starting at offset 100
  // then yields 114.
  if (r.bits == kBitsFollowRecord) r.bits = tell(file);
  return r;
}

}  // namespace dibfilter
