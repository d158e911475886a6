// lines/: what the two run-length decoders share: the escape codes, the
// 256-byte read-ahead they fetch every byte through, and the mark that the
// rest of the image is fill.
#pragma once

#include <cstdint>

#include "frame/filter_proc.h"

namespace dib::rle {

// Second byte of a pair whose first byte is 0. Values from 3 up start an
// absolute run of that many pixels.
constexpr uint8_t kEndOfLine = 0;
constexpr uint8_t kEndOfBitmap = 1;
constexpr uint8_t kDelta = 2;

// The stream of one line's codes, read 256 bytes at a time. Only the bytes a
// Read delivered are ever handed out; giveBack moves the file back over
// those read ahead but not used, so between lines the file stands at the
// first code not yet decoded.
class Stream {
 public:
  explicit Stream(HostFile& file) : file_(file) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The next byte. False when a Read delivered no bytes: the data has ended
  // and nothing is taken.
  bool fetch(uint8_t& byte);
  // Seek(1, next - fill): gives back what was read ahead and not used.
  void giveBack();

 private:
  static constexpr uint16_t kBlock = 256;
  HostFile& file_;
  uint8_t buffer_[kBlock] = {};
  uint16_t fill_ = kBlock;  // valid bytes in buffer_
  uint16_t next_ = kBlock;  // next byte to hand out; == fill_: read again
};

// From here on every line of the image is fill: what an end of bitmap does,
// and what the decoders do when the data ends inside a line.
inline void markRestOfImageSkipped(FilterProc& proc) {
  proc.data.dwSkipPending = 1;
  proc.data.wSkipLine = static_cast<uint16_t>(proc.section.dwHeight);  // low 16 bits
}

}  // namespace dib::rle
