/*
 * Encodes PNG rows through libpng behind the PngWriter interface. The calls go in the order begin,
 * writeRow for each row, finish, with rowsLeft_ counting down from the height so that surplus and
 * missing rows are both refused. The first error sets failed_, and from then on these calls answer
 * false. After a libpng error the structs stay allocated until the destructor releases them.
 */
#include "tools/dibhost/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

namespace hostkit {

struct PngWriter::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
};

// libpng reports errors by jumping back to the setjmp of the call in
// progress: each method below sets it before its first libpng call and keeps
// no object with a destructor alive across those calls.
struct PngWriter::Handlers {
  // libpng requires that this handler does not return, hence the jump at its end. The text goes
  // into the fixed array message_, cut to 199 characters, because a jump would skip the destructor
  // of a string built here.
  static void error(png_structp png, png_const_charp message) {
    auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(writer->message_, sizeof writer->message_, "%s", message ? message : "");
    png_longjmp(png, 1);
  }
  static void warning(png_structp, png_const_charp) {}
};

PngWriter::~PngWriter() { release(); }

void PngWriter::release() {
  if (!state_) return;
  // When creating the info struct failed, only the write struct is there to destroy.
  if (state_->png) png_destroy_write_struct(&state_->png, state_->info ? &state_->info : nullptr);
  delete state_;
  state_ = nullptr;
}

bool PngWriter::begin(std::FILE* out, const PngFormat& format) {
  if (failed_ || state_) return false;
  if (!pngFormatWritable(format)) {
    failed_ = true;
    error_ = "cannot write that format";
    return false;
  }
  std::vector<png_color> palette;
  for (const Rgb& c : format.palette) palette.push_back(png_color{c.r, c.g, c.b});

  state_ = new State;
  state_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &Handlers::error,
                                        &Handlers::warning);
  if (state_->png) state_->info = png_create_info_struct(state_->png);
  if (!state_->png || !state_->info) {
    failed_ = true;
    error_ = "libpng: out of memory";
    release();
    return false;
  }
  png_structp png = state_->png;
  png_infop info = state_->info;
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
  if (failed_ || !state_) return false;
  if (rowsLeft_ == 0) {
    failed_ = true;
    error_ = "more rows than the image has";
    return false;
  }
  png_structp png = state_->png;
  if (setjmp(png_jmpbuf(png))) {
    failed_ = true;
    error_ = std::string("libpng: ") + message_;
    return false;
  }
  png_write_row(png, row);
  // An error in png_write_row jumps past this line, so only rows libpng accepted are counted.
  --rowsLeft_;
  return true;
}

bool PngWriter::finish() {
  if (failed_ || !state_) return false;
  // With a height of 10 and 7 rows written, the error is "3 rows not written".
  if (rowsLeft_ != 0) {
    failed_ = true;
    error_ = std::to_string(rowsLeft_) + " rows not written";
    return false;
  }
  png_structp png = state_->png;
  if (setjmp(png_jmpbuf(png))) {
    failed_ = true;
    error_ = std::string("libpng: ") + message_;
    return false;
  }
  png_write_end(png, state_->info);
  // With state_ null again, a further writeRow or finish answers false. out_ stays open; the flush
  // below brings out write errors that stdio buffering had held back.
  release();
  if (std::fflush(out_) != 0 || std::ferror(out_)) {
    failed_ = true;
    error_ = std::string("write error: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace hostkit
