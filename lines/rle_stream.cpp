#include "lines/rle_stream.h"

#include "host/file_io.h"

namespace dib::rle {

bool Stream::fetch(uint8_t& byte) {
  if (next_ == fill_) {
    const ReadResult r = readInto(file_, buffer_);
    fill_ = static_cast<uint16_t>(r.got);  // at most kBlock: readInto clamps the count
    next_ = 0;
    if (fill_ == 0) return false;
  }
  byte = buffer_[next_++];
  return true;
}

void Stream::giveBack() {
  // With 10 of 256 bytes used this seeks by -246; the indices stay unchanged, so a second call
  // would seek again.
  skip(file_, static_cast<int32_t>(next_) - static_cast<int32_t>(fill_));
}

}  // namespace dib::rle
