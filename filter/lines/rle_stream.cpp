/*
 * Hands a line's codes out of a block buffer, refilling it once next_ meets fill_, and finally
 * seeks back over the leftover.
 */
#include "lines/rle_stream.h"

#include <algorithm>

#include "host/file_io.h"

namespace dibfilter::rle {

bool Stream::refill() {
  const ReadResult r = readInto(file_, buffer_);
  fill_ = static_cast<uint16_t>(r.got);  // at most kBlock: readInto clamps the count
  next_ = 0;
  return fill_ != 0;
}

uint32_t Stream::copy(uint8_t* into, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    // A refill that brings nothing leaves both indices 0, so done stays short.
    if (next_ == fill_ && !refill()) break;
    const uint32_t n = std::min<uint32_t>(count - done, fill_ - next_);
    copyShort(into + done, buffer_ + next_, n);
    next_ = static_cast<uint16_t>(next_ + n);
    done += n;
  }
  return done;
}

void Stream::giveBack() {
  // With 10 of 256 bytes used, this moves by -246.
  skip(file_, static_cast<int32_t>(next_) - static_cast<int32_t>(fill_));
}

}  // namespace dibfilter::rle
