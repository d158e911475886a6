/*
 * Stores the rows of one picture at fixed offsets, row number times row size, in a zeroed vector
 * or in a scratch file. create settles the place once; after that put and get look only at
 * scratch_ to choose between a memcpy and file access, so rows can come and go out of order.
 * Pictures share nothing but gRoom, held while room on disk is checked and taken.
 */
#include "dibread/held_picture.h"

#include <cstring>
#include <mutex>
#include <new>

namespace dibread {

namespace {

// Jobs look at the free space and take their room one at a time, so that
// two of them never count the same free bytes.
std::mutex gRoom;

}  // namespace

std::unique_ptr<HeldPicture> HeldPicture::create(uint32_t rows, size_t rowBytes,
                                                 uint64_t memoryBudget,
                                                 const std::string& scratchDir,
                                                 const Limits& limits, std::string& error,
                                                 bool& atLimit) {
  atLimit = false;
  std::unique_ptr<HeldPicture> buffer(new HeldPicture(rows, rowBytes));
  // At most 2^32 rows of at most 2^32 bytes: the product fits in 64 bits.
  const uint64_t total = uint64_t{rows} * rowBytes;
  // The SIZE_MAX test keeps the cast below from cutting off high bits where size_t has 32 bits.
  if (total <= memoryBudget && total <= SIZE_MAX) {
    try {
      buffer->memory_.assign(static_cast<size_t>(total), 0);
      return buffer;
    } catch (const std::bad_alloc&) {
      // Fall through to the scratch file.
    }
  }
  if (total > limits.maxScratchBytes) {
    error = limitReached("the picture's scratch file", total, limits.maxScratchBytes,
                         "--max-scratch BYTES");
    atLimit = true;
    return nullptr;
  }
  const std::string dir = scratchDir.empty() ? "." : scratchDir;
  std::lock_guard<std::mutex> lock(gRoom);
  const std::optional<uint64_t> free = freeSpace(dir);
  // The first test keeps the subtraction from wrapping below zero. With 500 bytes free and 100 to
  // keep, a total of 400 passes and 401 is refused. When the free space is unknown, the check is
  // skipped.
  if (free && (*free < limits.keepFreeBytes || *free - limits.keepFreeBytes < total)) {
    error = "no room for the picture's scratch file of " + std::to_string(total) + " bytes in " +
            dir + ": " + std::to_string(*free) + " bytes free, of which " +
            std::to_string(limits.keepFreeBytes) + " are to stay free";
    atLimit = true;
    return nullptr;
  }
  buffer->scratch_ = ScratchFile::create(dir, error);
  // gRoom is still held here, so the next job looks at the free space only after this file has
  // been sized. A failure at this step leaves atLimit false.
  if (!buffer->scratch_ || !buffer->scratch_->resize(total, error)) return nullptr;
  return buffer;
}

bool HeldPicture::put(uint32_t row, const uint8_t* bytes, std::string& error) {
  if (row >= rows_) {
    error = "row " + std::to_string(row) + " outside the picture";
    return false;
  }
  const uint64_t at = uint64_t{row} * rowBytes_;
  if (scratch_) return scratch_->writeAt(at, bytes, rowBytes_, error);
  std::memcpy(memory_.data() + at, bytes, rowBytes_);
  return true;
}

bool HeldPicture::get(uint32_t row, uint8_t* into, std::string& error) {
  if (row >= rows_) {
    error = "row " + std::to_string(row) + " outside the picture";
    return false;
  }
  const uint64_t at = uint64_t{row} * rowBytes_;
  if (scratch_) return scratch_->readAt(at, into, rowBytes_, error);
  std::memcpy(into, memory_.data() + at, rowBytes_);
  return true;
}

}  // namespace dibread
