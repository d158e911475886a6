/*
 * Reads a PNG into a PngImage through libpng's low-level calls, reporting failure in its error
 * text. The outer function owns the file, the libpng structs and the row pointers; the inner one
 * fills the image and turns a libpng error into false, so cleanup stays in one place.
 */
#include "tests/support/png_read.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace dibtest {

namespace {

// Everything that libpng may leave by longjmp, in a frame of its own: what
// it fills lives in the caller's frame, so nothing it changed is lost.
bool readWith(png_structp p, png_infop info, std::FILE* f, PngRows rows, PngImage& png,
              std::vector<png_bytep>& pointers) {
  if (setjmp(png_jmpbuf(p))) return false;
  png_init_io(p, f);
  png_read_info(p, info);
  png.width = png_get_image_width(p, info);
  png.height = png_get_image_height(p, info);
  png.bitDepth = png_get_bit_depth(p, info);
  png.colorType = png_get_color_type(p, info);
  png_colorp colors = nullptr;
  int count = 0;
  if (png_get_PLTE(p, info, &colors, &count))
    for (int i = 0; i < count; ++i)
      png.palette.push_back(dibread::Rgb{colors[i].red, colors[i].green, colors[i].blue});
  png_uint_32 x = 0, y = 0;
  if (png_get_pHYs(p, info, &x, &y, &png.unit)) {
    png.hasPhys = true;
    png.ppmX = x;
    png.ppmY = y;
  }
  if (rows == PngRows::OneBytePerIndex) {
    // Must come before the row size is asked for: 10 pixels at 4 bits take 5 bytes packed but 10
    // unpacked.
    png_set_packing(p);
    png_read_update_info(p, info);
  }
  png.rows.assign(png.height, std::vector<uint8_t>(png_get_rowbytes(p, info)));
  for (std::vector<uint8_t>& row : png.rows) pointers.push_back(row.data());
  png_read_image(p, pointers.data());
  // Reads on to the end chunk, so a file cut off after its pixels is refused too.
  png_read_end(p, nullptr);
  return true;
}

}  // namespace

PngImage readPng(const std::filesystem::path& path, PngRows rows) {
  PngImage png;
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (!f) {
    png.error = "cannot open " + path.string();
    return png;
  }
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = p ? png_create_info_struct(p) : nullptr;
  std::vector<png_bytep> pointers;
  // A null info also covers a failed read struct.
  if (!info) {
    png.error = "libpng could not start reading " + path.string();
  } else if (!readWith(p, info, f, rows, png, pointers)) {
    // Fields read before the error stay filled, so check error first.
    png.error = "libpng refused " + path.string();
  }
  png_destroy_read_struct(&p, info ? &info : nullptr, nullptr);
  std::fclose(f);
  return png;
}

}  // namespace dibtest
