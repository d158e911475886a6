/*
 * Computes a PNG row's size and tells which combinations of pixel format fields are accepted.
 */
#include "dibread/png_writer.h"

namespace dibread {

size_t pngRowBytes(const PngFormat& format) {
  if (!format.indexed) return size_t{format.alpha ? 4u : 3u} * format.width;
  // Rounds up to whole bytes: 10 pixels of 1 bit take 17 / 8 = 2.
  return static_cast<size_t>((uint64_t{format.width} * format.bitDepth + 7) / 8);
}

bool pngFormatWritable(const PngFormat& format) {
  if (format.width == 0 || format.height == 0) return false;
  if (!format.indexed) return format.bitDepth == 8 && format.transparency.empty();
  if (format.alpha || format.transparency.size() > format.palette.size()) return false;
  const uint8_t d = format.bitDepth;
  if (d != 1 && d != 2 && d != 4 && d != 8) return false;
  // At 2 bits, 1 to 4 colours pass.
  return !format.palette.empty() && format.palette.size() <= (size_t{1} << d);
}

}  // namespace dibread
