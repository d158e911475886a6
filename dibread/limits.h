// dibread: the bounds on the work one file may make the host do, with safe
// defaults, in one place. Each is a setting of the commands that take it
// (--max-pixels, --max-file-pixels, --max-images, --max-scratch); a file
// that reaches one fails with one line that names the limit and the option
// that raises it, and nothing of that file is published.
#pragma once

#include <cstdint>
#include <string>

#include "dibfilter/dibfilter.h"
#include "dibfilter/dibread.h"

namespace dibread {

struct Limits {
  // Pixels of one image (width x height): `--max-pixels`. The size at which
  // common image libraries call a picture a decompression bomb.
  uint64_t maxPixels = DIBREAD_DEFAULT_MAX_PIXELS;
  // Pixels of all images of a file together: `--max-file-pixels`.
  uint64_t maxFilePixels = DIBREAD_DEFAULT_MAX_FILE_PIXELS;
  // Images of one file: `--max-images`. An icon directory may list 65,535.
  uint64_t maxImages = DIBREAD_DEFAULT_MAX_IMAGES;
  // Lines of all images of a file together, each image's height counted
  // once: `--max-lines`. An image of no column holds no pixel, yet its
  // lines are driven.
  uint64_t maxLines = DIBREAD_DEFAULT_MAX_LINES;
  // Bytes of one picture that a job may hold in a scratch file (a bottom-up
  // picture beyond its share of the memory budget): `--max-scratch`. The
  // default holds any picture of up to 357 million 24-bit pixels.
  uint64_t maxScratchBytes = uint64_t{1} << 30;
  // Bytes that must stay free on the output file system once a scratch file
  // has taken its room.
  uint64_t keepFreeBytes = uint64_t{256} << 20;
};

// The limits dibread checks (pixels per image and per file, images per
// file), the bytes it holds at its own default.
dibread_limits dibreadLimits(const Limits& limits);

// The text of a reached limit: "WHAT needs NEED bytes, above the limit of
// LIMIT (OPTION raises it)".
std::string limitReached(const std::string& what, uint64_t need, uint64_t limit,
                         const std::string& option);

// The texts of the three limits on what a file holds, as the commands
// report them:
//   "W x H pixels (P), above the limit of L per image (--max-pixels N raises it)"
//   "P pixels in the images up to this one, above the limit of L per file
//    (--max-file-pixels N raises it)"
//   "more than L images, the limit per file (--max-images N raises it)"
std::string pixelLimitReached(uint32_t width, uint32_t height, uint64_t limit);
std::string filePixelLimitReached(uint64_t pixels, uint64_t limit);
std::string imageLimitReached(uint64_t limit);
//   "N lines in the images up to this one, above the limit of L per file
//    (--max-lines N raises it)"
std::string lineLimitReached(uint64_t lines, uint64_t limit);

// The three limits on what a file holds, checked at each section start of
// a drive from the header record the filter sent, before a line of that
// image is decoded (the sinks that drive whole files: the trace, the resume
// check).
class SectionLimits {
 public:
  explicit SectionLimits(const Limits& limits) : limits_(limits) {}
  // OutStreamInfo came: the file holds several images (their messages are
  // labelled "image N: ").
  void severalImages() { multiImage_ = true; }
  // At a section start that sent `header`: the message of the limit the
  // image reaches, or empty. Once one is reached it stays reached.
  const std::string& check(const DIBF_BitmapHeaderRecord& header);
  const std::string& reached() const { return reached_; }
  // Which: "image" for the limit on images, "line" for the one on lines,
  // "pixel" for the other two.
  const char* reachedKind() const { return kind_; }

 private:
  Limits limits_;
  uint32_t images_ = 0;
  uint64_t filePixels_ = 0;
  uint64_t fileLines_ = 0;
  bool multiImage_ = false;
  const char* kind_ = "pixel";
  std::string reached_;
};

}  // namespace dibread
