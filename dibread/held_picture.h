// dibread: the rows of one picture, held until they can be written in order:
// in memory when they fit in the budget, otherwise in a scratch file within
// the limits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dibread/limits.h"
#include "dibread/os_files.h"

namespace dibread {

class HeldPicture {
 public:
  // `rows` rows of `rowBytes` bytes each, all zero to begin with. In memory
  // when rows x rowBytes is at most `memoryBudget`, otherwise in a scratch
  // file in `scratchDir`: at most limits.maxScratchBytes, and only while
  // limits.keepFreeBytes stay free on its file system after the file took
  // its room. Null, with `error` set, when neither can be had, and
  // `atLimit` set when that is for one of the two bounds (checked
  // before any file is made).
  static std::unique_ptr<HeldPicture> create(uint32_t rows, size_t rowBytes,
                                             uint64_t memoryBudget, const std::string& scratchDir,
                                             const Limits& limits, std::string& error,
                                             bool& atLimit);

  uint32_t rows() const { return rows_; }
  size_t rowBytes() const { return rowBytes_; }
  bool spilled() const { return scratch_ != nullptr; }

  // Copies rowBytes bytes into / out of row `row` (below rows()).
  bool put(uint32_t row, const uint8_t* bytes, std::string& error);
  bool get(uint32_t row, uint8_t* into, std::string& error);

 private:
  HeldPicture(uint32_t rows, size_t rowBytes) : rows_(rows), rowBytes_(rowBytes) {}
  uint32_t rows_;
  size_t rowBytes_;
  std::vector<uint8_t> memory_;
  std::unique_ptr<ScratchFile> scratch_;
};

}  // namespace dibread
