/*
 * Decodes one PNG image stored inside a larger file to R, G, B, A bytes through libpng's
 * simplified API. The entry's bytes are first copied to memory, cut off where the file ends.
 * libpng then parses the header, and the output is sized and filled only once its dimensions match
 * those the caller passed in.
 */
#include "dibread/png_entry.h"

#include <png.h>

#include <algorithm>

namespace dibread {

namespace {

// The bytes of the entry that the file holds.
uint64_t heldBytes(FileObject& file, const IconEntry& entry) {
  // Tested first because the unsigned subtraction below would wrap; 20 bytes at 90 in a file of
  // 100 give 10.
  if (entry.pos >= file.size()) return 0;
  return std::min<uint64_t>(entry.bytes, file.size() - entry.pos);
}

}  // namespace

bool decodePngEntry(FileObject& file, const IconEntry& entry, const PngEntry& header,
                    std::vector<uint8_t>& rgba, bool& truncated, std::string& error) {
  const uint64_t held = heldBytes(file, entry);
  // Set before any step can fail, so it holds on a false return too.
  truncated = held < entry.bytes;
  std::vector<uint8_t> bytes(static_cast<size_t>(held));
  if (!bytes.empty() && file.peek(entry.pos, bytes.data(), static_cast<uint32_t>(bytes.size())) !=
                            bytes.size()) {
    error = "its PNG data cannot be read";
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    error = std::string("its PNG data cannot be decoded: ") + image.message;
    return false;
  }
  // libpng's state goes however this returns (the assign may throw).
  struct Freer {
    png_image& image;
    ~Freer() { png_image_free(&image); }
  } freer{image};
  if (image.width != header.width || image.height != header.height) {
    error = "its PNG data does not agree with its header";
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    error = std::string("its PNG data cannot be decoded: ") + image.message;
    return false;
  }
  return true;
}

}  // namespace dibread
