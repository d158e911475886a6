// lines/: what the two run-length decoders share: the escape codes, the
// 256-byte read-ahead they fetch every byte through, and the mark that the
// rest of the image is fill.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/host_api.h"
#include "record/filter_proc.h"

namespace dibfilter::rle {

// Second byte of a pair whose first byte is 0. Values from 3 up start an
// absolute run of that many pixels.
constexpr uint8_t kEndOfLine = 0;
constexpr uint8_t kEndOfBitmap = 1;
constexpr uint8_t kDelta = 2;

// The stream of one line's codes, read 256 bytes at a time. Only the bytes a
// Read delivered are ever handed out, and a Read is made only when a byte is
// wanted and none is left; giveBack moves the file back over those read
// ahead but not used, so between lines the file stands at the first code not
// yet decoded.
class Stream {
 public:
  explicit Stream(HostFile& file) : file_(file) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The next byte. False when a Read delivered no bytes: the data has ended
  // and nothing is taken.
  bool fetch(uint8_t& byte) {
    if (next_ == fill_ && !refill()) return false;
    byte = buffer_[next_++];
    return true;
  }
  // The two bytes of a code: what two fetches give.
  bool fetchPair(uint8_t& first, uint8_t& second) {
    if (fill_ - next_ >= 2) {
      first = buffer_[next_];
      second = buffer_[next_ + 1];
      next_ += 2;
      return true;
    }
    return fetch(first) && fetch(second);
  }
  // What `count` fetches into `into` give, as block copies: the bytes
  // copied, fewer than `count` only when the data has ended.
  uint32_t copy(uint8_t* into, uint32_t count);
  // Seek(1, next - fill): gives back what was read ahead and not used.
  void giveBack();

 private:
  // Reads the next block; false when it brought no bytes.
  bool refill();

  static constexpr uint16_t kBlock = 256;
  HostFile& file_;
  uint8_t buffer_[kBlock] = {};
  uint16_t fill_ = kBlock;  // valid bytes in buffer_
  uint16_t next_ = kBlock;  // next byte to hand out; == fill_: read again
};

// memset and memcpy for the short spans of run-length data (a run or an
// absolute run is at most 255 pixels): 8-byte moves, the last one
// overlapping the one before, never outside [0, n).
inline void fillShort(uint8_t* to, uint8_t value, uint32_t n) {
  const uint64_t eight = 0x0101010101010101ull * value;
  if (n >= 8) {
    for (uint32_t i = 0; i + 8 < n; i += 8) std::memcpy(to + i, &eight, 8);
    std::memcpy(to + n - 8, &eight, 8);
  } else if (n >= 4) {
    const auto four = static_cast<uint32_t>(eight);
    std::memcpy(to, &four, 4);
    std::memcpy(to + n - 4, &four, 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) to[i] = value;
  }
}

inline void copyShort(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n >= 8) {
    uint64_t eight;
    for (uint32_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&eight, from + i, 8);
      std::memcpy(to + i, &eight, 8);
    }
    std::memcpy(&eight, from + n - 8, 8);
    std::memcpy(to + n - 8, &eight, 8);
  } else if (n >= 4) {
    uint32_t first, last;
    std::memcpy(&first, from, 4);
    std::memcpy(&last, from + n - 4, 4);
    std::memcpy(to, &first, 4);
    std::memcpy(to + n - 4, &last, 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// From here on every line of the image is fill: what an end of bitmap does,
// and what the decoders do when the data ends inside a line.
inline void markRestOfImageSkipped(FilterProc& proc) {
  proc.data.dwSkipPending = 1;
  proc.data.wSkipLine = static_cast<uint16_t>(proc.section.dwHeight);  // low 16 bits
}

}  // namespace dibfilter::rle
