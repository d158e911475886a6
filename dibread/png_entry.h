// dibread: the PNG-compressed images of an icon or cursor directory, which
// the filter passes over: their size from the stored header, and their
// pixels as R, G, B, A rows, decoded by libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dibread/file_object.h"
#include "dibread/icon_alpha.h"

namespace dibread {

struct PngEntry {
  uint32_t width = 0;
  uint32_t height = 0;
  bool alpha = false;  // an alpha channel or a transparency chunk
  std::string error;   // why the stored header cannot be read; empty when it can
};

// What the stored header of `entry` tells (without decoding its pixels).
PngEntry readPngEntry(FileObject& file, const IconEntry& entry);

// The pixels of `entry`, top row first, 4 x width x height bytes of R, G,
// B, A; false with `error` when they cannot be decoded (or the file holds
// fewer bytes than the entry says: `truncated` is then set, and what could
// be decoded of them is kept).
bool decodePngEntry(FileObject& file, const IconEntry& entry, const PngEntry& header,
                    std::vector<uint8_t>& rgba, bool& truncated, std::string& error);

}  // namespace dibread
