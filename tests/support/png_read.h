// A PNG file read back with libpng, which checks every chunk's CRC and the
// deflate stream on the way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dibread/png_writer.h"

namespace dibtest {

enum class PngRows {
  AsStored,         // packed as in the file: ceil(width x depth / 8) bytes, or R, G, B
  OneBytePerIndex,  // indexed rows below 8 bits unpacked, one byte per pixel
};

struct PngImage {
  std::string error;  // empty when the file was read
  uint32_t width = 0, height = 0;
  int bitDepth = 0;
  int colorType = -1;  // PNG_COLOR_TYPE_*
  std::vector<dibread::Rgb> palette;
  bool hasPhys = false;  // a pHYs chunk, with its values and unit
  uint32_t ppmX = 0, ppmY = 0;
  int unit = -1;
  std::vector<std::vector<uint8_t>> rows;  // top first
};

PngImage readPng(const std::filesystem::path& path, PngRows rows = PngRows::AsStored);

}  // namespace dibtest
