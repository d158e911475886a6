/*
 * Copies the host's Limits into dibread's own settings, words the limit messages, and checks a
 * file's running totals at its section starts. SectionLimits::check counts the section before
 * comparing, then keeps the first message built. That text is also the state: once it is set,
 * later calls return it and count nothing. The totals are never reset, so each file needs its own
 * object.
 */
#include "dibread/limits.h"

namespace dibread {

dibread_limits dibreadLimits(const Limits& limits) {
  dibread_limits out;
  // Defaults first, so that a field not set below keeps dibread's own value.
  dibread_default_limits(&out);
  out.max_pixels = limits.maxPixels;
  out.max_file_pixels = limits.maxFilePixels;
  out.max_images = limits.maxImages;
  return out;
}

std::string limitReached(const std::string& what, uint64_t need, uint64_t limit,
                         const std::string& option) {
  return what + " needs " + std::to_string(need) + " bytes, above the limit of " +
         std::to_string(limit) + " (" + option + " raises it)";
}

std::string pixelLimitReached(uint32_t width, uint32_t height, uint64_t limit) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
  return std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
         std::to_string(uint64_t{width} * height) + "), above the limit of " +
         std::to_string(limit) + " per image (--max-pixels N raises it)";
}

std::string filePixelLimitReached(uint64_t pixels, uint64_t limit) {
  return std::to_string(pixels) + " pixels in the images up to this one, above the limit of " +
         std::to_string(limit) + " per file (--max-file-pixels N raises it)";
}

std::string lineLimitReached(uint64_t lines, uint64_t limit) {
  return std::to_string(lines) + " lines in the images up to this one, above the limit of " +
         std::to_string(limit) + " per file (--max-lines N raises it)";
}

std::string imageLimitReached(uint64_t limit) {
  return "more than " + std::to_string(limit) +
         " images, the limit per file (--max-images N raises it)";
}

const std::string& SectionLimits::check(const DIBF_BitmapHeaderRecord& header) {
  if (!reached_.empty()) return reached_;
  const uint32_t index = images_++;
  // A second section is labelled even if severalImages() was never called.
  const std::string label =
      multiImage_ || index > 0 ? "image " + std::to_string(uint64_t{index} + 1) + ": " : "";
  const uint64_t pixels = uint64_t{header.width} * header.height;
  filePixels_ += pixels;
  fileLines_ += header.height;
  // The index starts at 0: with a limit of 2, the third section (index 2) is refused.
  if (index >= limits_.maxImages) {
    kind_ = "image";
    reached_ = imageLimitReached(limits_.maxImages);
  } else if (pixels > limits_.maxPixels) {
    reached_ = label + pixelLimitReached(header.width, header.height, limits_.maxPixels);
  } else if (filePixels_ > limits_.maxFilePixels) {
    // The total includes this image; one equal to the limit passes.
    reached_ = label + filePixelLimitReached(filePixels_, limits_.maxFilePixels);
  } else if (fileLines_ > limits_.maxLines) {
    kind_ = "line";
    reached_ = label + lineLimitReached(fileLines_, limits_.maxLines);
  }
  return reached_;
}

}  // namespace dibread
