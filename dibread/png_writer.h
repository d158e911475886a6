// dibread: writing a PNG file: the chunks IHDR, PLTE (indexed), pHYs (with
// a pixel size), IDAT and IEND, and nothing else. Rows are filtered as
// libpng filters them by default (png_filter.h) and deflated at a level of
// zlib's scale (6 by default, as libpng's).
//
// A picture whose rows and their compressed form fit in the memory the
// writer is given is held whole, its rows taken in any order, and deflated
// in one call (libdeflate, where the build has it). Any other streams
// through zlib in chunks, top row first, and a crew's free threads may
// compress its chunks (png_chunked_deflate.h); a picture of one chunk is
// then the very bytes libpng writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace dibread {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct PngFormat {
  uint32_t width = 0;   // 1 or more
  uint32_t height = 0;  // 1 or more
  // Indexed (palette) at 1, 2, 4 or 8 bits per pixel, or 8-bit RGB (RGBA
  // with `alpha`).
  bool indexed = true;
  uint8_t bitDepth = 8;
  bool alpha = false;
  // Indexed only: 1 to 2^bitDepth entries.
  std::vector<Rgb> palette;
  // Indexed only: the alpha of the first entries (tRNS); empty: opaque.
  std::vector<uint8_t> transparency;
  // Pixels per metre, written as the physical pixel size when both are
  // nonzero.
  uint32_t pixelsPerMetreX = 0;
  uint32_t pixelsPerMetreY = 0;
};

// Bytes of one row: ceil(width x bitDepth / 8), or 3 x width for RGB (4 x
// width for RGBA).
size_t pngRowBytes(const PngFormat& format);

// Whether begin() takes `format`: a size of 1 x 1 or more; indexed at 1, 2,
// 4 or 8 bits with 1 to 2^bitDepth palette entries (and no more alpha
// values than entries), or RGB or RGBA at 8 bits.
bool pngFormatWritable(const PngFormat& format);

class WorkCrew;

constexpr int kPngDefaultLevel = 6;

struct PngSettings {
  // 0 (stored, fastest) to 9 (smallest).
  int level = kPngDefaultLevel;
  // Bytes the writer may hold for the picture; 0: it streams.
  uint64_t memoryBudget = 0;
  // Threads that may compress chunks of a streamed picture (none: only the
  // caller's).
  WorkCrew* crew = nullptr;
};

class PngWriter {
 public:
  PngWriter();
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Writes the header chunks to `out` (which stays the caller's). Every call
  // answers false once anything failed; error() tells why.
  bool begin(std::FILE* out, const PngFormat& format, const PngSettings& settings = {});
  // Whether begin() holds a picture of `format` whole under `settings`.
  static bool holdsWhole(const PngFormat& format, const PngSettings& settings);
  // Whether the picture is held whole: rows may then come in any order
  // (putRow), and rows never given are zero.
  bool holdsWholePicture() const;
  // Row `y` (0 is the top) of pngRowBytes bytes; only when held whole.
  bool putRow(uint32_t y, const uint8_t* row);
  // The next row of pngRowBytes bytes (RGB: R, G, B per pixel), top row first.
  bool writeRow(const uint8_t* row);
  // Ends the image (streamed: all rows must have been written) and flushes
  // `out`.
  bool finish();

  const std::string& error() const { return error_; }

  struct State;

 private:
  bool fail(const std::string& why);
  bool writeError();
  void release();
  std::unique_ptr<State> state_;  // from begin() to finish()
  std::FILE* out_ = nullptr;
  bool failed_ = false;
  std::string error_;
};

}  // namespace dibread
