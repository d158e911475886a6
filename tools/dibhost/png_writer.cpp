#include "tools/dibhost/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

namespace hostkit {

// libpng reports errors by jumping back to the setjmp of the call in
// progress: each method below sets it before its first libpng call and keeps
// no object with a destructor alive across those calls.
struct PngWriter::Handlers {
  static void error(png_structp png, png_const_charp message) {
    auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(writer->message_, sizeof writer->message_, "%s", message ? message : "");
    png_longjmp(png, 1);
  }
  static void warning(png_structp, png_const_charp) {}
};

namespace {

png_structp asPng(void* p) { return static_cast<png_structp>(p); }
png_infop asInfo(void* p) { return static_cast<png_infop>(p); }

}  // namespace

size_t pngRowBytes(const PngFormat& format) {
  if (!format.indexed) return size_t{3} * format.width;
  return static_cast<size_t>((uint64_t{format.width} * format.bitDepth + 7) / 8);
}

PngWriter::~PngWriter() { release(); }

void PngWriter::release() {
  if (!png_) return;
  png_structp png = asPng(png_);
  png_infop info = asInfo(info_);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  png_ = nullptr;
  info_ = nullptr;
}

bool PngWriter::begin(std::FILE* out, const PngFormat& format) {
  if (failed_ || png_) return false;
  const bool depthOk = format.indexed ? (format.bitDepth == 1 || format.bitDepth == 2 ||
                                         format.bitDepth == 4 || format.bitDepth == 8)
                                      : format.bitDepth == 8;
  const size_t maxEntries = format.indexed ? size_t{1} << format.bitDepth : 0;
  if (!depthOk || format.width == 0 || format.height == 0 ||
      (format.indexed && (format.palette.empty() || format.palette.size() > maxEntries))) {
    failed_ = true;
    error_ = "cannot write that format";
    return false;
  }
  std::vector<png_color> palette;
  for (const Rgb& c : format.palette) palette.push_back(png_color{c.r, c.g, c.b});

  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &Handlers::error,
                                 &Handlers::warning);
  if (png_) info_ = png_create_info_struct(asPng(png_));
  if (!png_ || !info_) {
    failed_ = true;
    error_ = "libpng: out of memory";
    release();
    return false;
  }
  png_structp png = asPng(png_);
  png_infop info = asInfo(info_);
  if (setjmp(png_jmpbuf(png))) {
    failed_ = true;
    error_ = std::string("libpng: ") + message_;
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, format.width, format.height, format.bitDepth,
               format.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (format.indexed) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (format.pixelsPerMetreX != 0 && format.pixelsPerMetreY != 0)
    png_set_pHYs(png, info, format.pixelsPerMetreX, format.pixelsPerMetreY, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  out_ = out;
  rowsLeft_ = format.height;
  return true;
}

bool PngWriter::writeRow(const uint8_t* row) {
  if (failed_ || !png_) return false;
  if (rowsLeft_ == 0) {
    failed_ = true;
    error_ = "more rows than the image has";
    return false;
  }
  png_structp png = asPng(png_);
  if (setjmp(png_jmpbuf(png))) {
    failed_ = true;
    error_ = std::string("libpng: ") + message_;
    return false;
  }
  png_write_row(png, row);
  --rowsLeft_;
  return true;
}

bool PngWriter::finish() {
  if (failed_ || !png_) return false;
  if (rowsLeft_ != 0) {
    failed_ = true;
    error_ = std::to_string(rowsLeft_) + " rows not written";
    return false;
  }
  png_structp png = asPng(png_);
  if (setjmp(png_jmpbuf(png))) {
    failed_ = true;
    error_ = std::string("libpng: ") + message_;
    return false;
  }
  png_write_end(png, asInfo(info_));
  release();
  if (std::fflush(out_) != 0 || std::ferror(out_)) {
    failed_ = true;
    error_ = std::string("write error: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace hostkit
