// hostkit: writing a PNG file row by row, top row first, with libpng.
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

  // libpng's error handler; not for users of the writer.
  struct Handlers;

 private:
  void release();
  void* png_ = nullptr;   // png_structp
  void* info_ = nullptr;  // png_infop
  std::FILE* out_ = nullptr;
  uint32_t rowsLeft_ = 0;
  bool failed_ = false;
  char message_[200] = {};
  std::string error_;
};

}  // namespace hostkit
