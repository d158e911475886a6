// hostkit: the rows of one picture, held until they can be written in order:
// in memory when they fit in the budget, otherwise in a scratch file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/dibhost/os_files.h"

namespace hostkit {

class ImageBuffer {
 public:
  // `rows` rows of `rowBytes` bytes each, all zero to begin with. In memory
  // when rows x rowBytes is at most `memoryBudget`, otherwise in a scratch
  // file in `scratchDir`. Null, with `error` set, when neither can be had.
  static std::unique_ptr<ImageBuffer> create(uint32_t rows, size_t rowBytes,
                                             uint64_t memoryBudget, const std::string& scratchDir,
                                             std::string& error);

  uint32_t rows() const { return rows_; }
  size_t rowBytes() const { return rowBytes_; }
  bool spilled() const { return scratch_ != nullptr; }

  // Copies rowBytes bytes into / out of row `row` (below rows()).
  bool put(uint32_t row, const uint8_t* bytes, std::string& error);
  bool get(uint32_t row, uint8_t* into, std::string& error);

 private:
  ImageBuffer(uint32_t rows, size_t rowBytes) : rows_(rows), rowBytes_(rowBytes) {}
  uint32_t rows_;
  size_t rowBytes_;
  std::vector<uint8_t> memory_;
  std::unique_ptr<ScratchFile> scratch_;
};

}  // namespace hostkit
