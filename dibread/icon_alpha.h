// dibread: the transparency of the images of an icon or cursor directory,
// read by the host side from the file itself.
//
// The filter delivers each usable entry of the directory in order (one whose
// image position holds 8 readable bytes that are not the PNG signature) and
// folds the AND mask into its lines, so that what it delivers is opaque. The
// alpha of such an image is read here, as a viewer draws it: from its 32-bit
// pixels' alpha bytes when any of them is nonzero, otherwise from its AND
// mask (a set bit is a transparent pixel), for every size up to 256 x 256.
// An image is matched with the k-th usable entry only when the entry's own
// header agrees with what the filter delivered (width, height, bits): any
// other image is opaque.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dibread/file_object.h"

namespace dibread {

struct IconEntry {
  uint32_t index = 0;   // in the directory
  uint32_t width = 0;   // from the entry's byte (0 stands for 256)
  uint32_t height = 0;
  uint32_t bytes = 0;   // of the image data
  uint32_t pos = 0;     // of the image data, in the file
  enum class Kind { kBitmap, kPng, kUnreadable } kind = Kind::kUnreadable;
};

// The entries of the directory that begins at `start`, at most `most` of
// them. Bytes the file does not hold read as 0.
std::vector<IconEntry> readIconDirectory(FileObject& file, uint64_t start, uint64_t most);

// Where the alpha of one image lies in the file.
struct IconAlpha {
  enum class Kind { kNone, kMask, kAlphaBytes } kind = Kind::kNone;
  uint32_t width = 0;
  uint32_t height = 0;
  bool bottomUp = true;       // rows stored bottom row first
  uint64_t pos = 0;           // the first stored row of the mask, or of the pixels
  uint32_t rowBytes = 0;      // bytes of a stored row
};

// The alpha of the image the filter delivered from `entry` as `width` x
// `height` pixels of `bits` bits in the file (`bottomUp` as its header
// record says): kNone when the entry does not agree with it or nothing of
// it is transparent.
IconAlpha iconAlphaOf(FileObject& file, const IconEntry& entry, uint32_t width, uint32_t height,
                      uint32_t bits, bool bottomUp);

// The alpha plane of `alpha`: width x height bytes, top row first (255
// where the image has no alpha). Bytes the file does not hold read as 0:
// for a mask, opaque pixels; for alpha bytes, transparent ones.
std::vector<uint8_t> alphaPlane(FileObject& file, const IconAlpha& alpha);

// For 32-bit images with alpha bytes: the R, G, B of every pixel as stored
// (the filter's lines have the mask folded in), 3 x width x height bytes,
// top row first.
std::vector<uint8_t> storedRgb(FileObject& file, const IconAlpha& alpha);

}  // namespace dibread
