// hostkit: writing a PNG file row by row, top row first. Two encoders stand
// behind this interface, picked by the build: libpng (png_writer.cpp), and
// for builds without it one of our own on zlib (png_writer_zlib.cpp). Both
// write the chunks IHDR, PLTE (indexed), pHYs (with a pixel size), IDAT and
// IEND, and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hostkit {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct PngFormat {
  uint32_t width = 0;   // 1 or more
  uint32_t height = 0;  // 1 or more
  // Indexed (palette) at 1, 2, 4 or 8 bits per pixel, or 8-bit RGB.
  bool indexed = true;
  uint8_t bitDepth = 8;
  // Indexed only: 1 to 2^bitDepth entries.
  std::vector<Rgb> palette;
  // Pixels per metre, written as the physical pixel size when both are
  // nonzero.
  uint32_t pixelsPerMetreX = 0;
  uint32_t pixelsPerMetreY = 0;
};

// Bytes of one row: ceil(width x bitDepth / 8), or 3 x width for RGB.
size_t pngRowBytes(const PngFormat& format);

// Whether begin() takes `format`: a size of 1 x 1 or more; indexed at 1, 2,
// 4 or 8 bits with 1 to 2^bitDepth palette entries, or RGB at 8 bits.
bool pngFormatWritable(const PngFormat& format);

class PngWriter {
 public:
  PngWriter() = default;
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Writes the header chunks to `out` (which stays the caller's). Every call
  // answers false once anything failed; error() tells why.
  bool begin(std::FILE* out, const PngFormat& format);
  // One row of pngRowBytes bytes (RGB: R, G, B per pixel), top row first.
  bool writeRow(const uint8_t* row);
  // Ends the image (all rows must have been written) and flushes `out`.
  bool finish();

  const std::string& error() const { return error_; }

  // The encoder's own: its state, and (libpng) its error handler.
  struct State;
  struct Handlers;

 private:
  void release();
  State* state_ = nullptr;  // from begin() to finish()
  std::FILE* out_ = nullptr;
  uint32_t rowsLeft_ = 0;
  bool failed_ = false;
  char message_[200] = {};
  std::string error_;
};

}  // namespace hostkit
