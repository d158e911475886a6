// One line of RLE4 data: two pixels to a byte, the first in the high nibble.
#include <algorithm>
#include <cstring>

#include "lines/rle.h"
#include "lines/rle_stream.h"

namespace dibfilter {
namespace {

class Rle4Line {
 public:
  Rle4Line(uint8_t* line, uint32_t size, FilterProc& proc, HostFile& file)
      : line_(line),
        cap_(static_cast<uint32_t>(std::min<uint64_t>(2ull * size, 0xFFFFFFFEu))),
        proc_(proc), in_(file),
        width_(static_cast<uint16_t>(proc.section.dwWidth)) {}  // low 16 bits

  void decode() {
    if (proc_.data.dwSkipPending != 0 && lineInsideSkip()) return;
    while (pos_ < width_ && !done_) {
      uint8_t count, value;
      if (!in_.fetchPair(count, value)) {
        dataEnded();
        break;
      }
      if (count != 0) {
        encodedRun(count, value);
      } else {
        switch (value) {
          case rle::kEndOfLine: endOfLine(); break;
          case rle::kEndOfBitmap: endOfBitmap(); break;
          case rle::kDelta: delta(); break;
          default: absoluteRun(value); break;
        }
      }
      started_ = true;
    }
    if (!done_) passOverToEndOfLine();
    in_.giveBack();
  }

 private:
  // Applies the pending skip at entry. True when the whole line lies inside
  // it: the line is fill, nothing is read and the skip stays pending.
  bool lineInsideSkip() {
    FilterData& d = proc_.data;
    const uint8_t f = d.bySkipFill & 0x0F;
    if (d.wSkipLine > d.wLine) {
      fill(0, width_, f);
      return true;
    }
    d.dwSkipPending = 0;
    fill(0, d.wSkipX, f);
    pos_ = d.wSkipX;
    started_ = true;
    return false;
  }

  // n pixels alternating the high and the low nibble of v. Whole pairs are
  // written a byte at a time; the run goes on past the width up to the
  // buffer end.
  void encodedRun(uint32_t count, uint8_t value) {
    uint8_t pattern = value;
    if ((pos_ & 1) != 0) {
      setPixel(pos_++, value >> 4);
      --count;
      if (count > 0) pattern = static_cast<uint8_t>((value << 4) | (value >> 4));
    }
    if (count > 1) {
      // From an even pixel: whole bytes up to the buffer end.
      const uint32_t pairs = std::min(count / 2, pos_ < cap_ ? (cap_ - pos_) / 2 : 0);
      rle::fillShort(line_ + pos_ / 2, pattern, pairs);
      pos_ += 2 * pairs;
      count -= 2 * pairs;
      if (count > 1) return;  // the buffer end drops the rest of the run
    }
    if (count == 1 && pos_ < cap_) setPixel(pos_++, pattern >> 4);
  }

  // n literal pixels in k = (n + 1) / 2 bytes, then a filler byte when k is
  // odd. Literals that do not fit stay in the stream and are read as codes.
  void absoluteRun(uint32_t count) {
    const uint32_t bytes = (count & 1) + (count >> 1);
    uint8_t b;
    if ((pos_ & 1) == 0) {
      // Whole bytes straight from the stream, up to the buffer end.
      const uint32_t pairs = std::min(count / 2, pos_ < cap_ ? (cap_ - pos_) / 2 : 0);
      const uint32_t got = in_.copy(line_ + pos_ / 2, pairs);
      pos_ += 2 * got;
      count -= 2 * got;
      if (got < pairs) return dataEnded();
      if (count == 1 && pos_ < cap_) {
        if (!in_.fetch(b)) return dataEnded();
        setPixel(pos_++, b >> 4);
      }
    } else {
      // Starting on a low nibble, each byte straddles two output bytes: its
      // high nibble ends one, its low nibble starts the next, which is
      // written when the following byte completes it (or at the end,
      // keeping its own low nibble).
      bool pending = false;  // `high` holds the high nibble of byte pos_ / 2
      uint8_t high = 0;
      while (count > 0) {
        if (pos_ >= cap_) break;
        if (!in_.fetch(b)) {
          if (pending) finishByte(high);
          return dataEnded();
        }
        uint8_t& out = line_[pos_ / 2];
        out = static_cast<uint8_t>((pending ? high : out & 0xF0) | (b >> 4));
        pending = false;
        ++pos_;
        if (--count == 0) break;
        if (pos_ < cap_) {
          high = static_cast<uint8_t>(b << 4);
          pending = true;
          ++pos_;
          --count;
        }
      }
      if (pending) finishByte(high);
    }
    if ((bytes & 1) != 0 && !in_.fetch(b)) dataEnded();
  }

  // The byte of the pixel before pos_ (an even one) takes `high` as its high
  // nibble and keeps its low nibble.
  void finishByte(uint8_t high) {
    uint8_t& out = line_[(pos_ - 1) / 2];
    out = static_cast<uint8_t>(high | (out & 0x0F));
  }

  void endOfLine() {
    if (!started_) return;  // the end of the previous line, absorbed
    fill(pos_, width_, 0);
    done_ = true;
  }

  void endOfBitmap() {
    rle::markRestOfImageSkipped(proc_);
    fill(pos_, width_, 0);
    done_ = true;
  }

  // dx, dy: resume dx pixels on and dy lines down; the gap is 0. The resume
  // column is limited to the width.
  void delta() {
    FilterData& d = proc_.data;
    uint8_t dx, dy;
    if (!in_.fetch(dx)) return dataEnded();
    d.wSkipX = static_cast<uint16_t>(pos_ + dx);  // 16 bits, as the field
    if (d.wSkipX > width_) d.wSkipX = width_;
    if (!in_.fetch(dy)) return dataEnded();
    d.wSkipLine = static_cast<uint16_t>(d.wLine + dy);
    d.bySkipFill = 0;
    if (dy != 0) {
      d.dwSkipPending = 1;
      fill(pos_, width_, 0);
      done_ = true;
    } else if (d.wSkipX == width_) {
      fill(pos_, width_, 0);
      done_ = true;
    } else {
      fill(pos_, d.wSkipX, 0);
      pos_ = d.wSkipX;
    }
  }

  // The width is covered: the codes left for this stored line are passed
  // over, as pairs, up to its end of line (or an end of bitmap).
  void passOverToEndOfLine() {
    for (;;) {
      uint8_t first, second;
      if (!in_.fetchPair(first, second)) return dataEnded();
      if (first != 0) continue;
      if (second == rle::kEndOfLine) return;
      if (second == rle::kEndOfBitmap) return rle::markRestOfImageSkipped(proc_);
    }
  }

  // The data ends inside the line: the rest of it and of the image is 0.
  void dataEnded() {
    fill(pos_, width_, 0);
    rle::markRestOfImageSkipped(proc_);
    done_ = true;
  }

  // One pixel's nibble; the other nibble of its byte keeps its value.
  void setPixel(uint32_t pixel, uint8_t nibble) {
    if (pixel >= cap_) return;
    uint8_t& b = line_[pixel / 2];
    b = (pixel & 1) == 0 ? static_cast<uint8_t>((b & 0x0F) | (nibble << 4))
                         : static_cast<uint8_t>((b & 0xF0) | (nibble & 0x0F));
  }

  // Pixels from..to-1 set to x: a leading low nibble, whole bytes, a
  // trailing high nibble. Never past the buffer.
  void fill(uint32_t from, uint32_t to, uint8_t x) {
    to = std::min(to, cap_);  // every fill stops at the buffer end
    if (from >= to) return;
    if ((from & 1) != 0) setPixel(from++, x);
    const uint32_t whole = (to - from) / 2;
    std::memset(line_ + from / 2, x * 0x11, whole);
    from += 2 * whole;
    if (from < to) setPixel(from, x);
  }

  uint8_t* line_;
  uint32_t cap_;  // pixels the line buffer holds: twice its bytes
  FilterProc& proc_;
  rle::Stream in_;
  uint16_t width_;  // pixels of a line: the low 16 bits of dwWidth
  uint32_t pos_ = 0;
  bool started_ = false;  // a skip was applied or a code processed in this call
  bool done_ = false;
};

}  // namespace

void DecodeRle4Line(uint8_t* line, uint32_t lineBufSize, FilterProc& proc, HostFile& file) {
  Rle4Line(line, lineBufSize, proc, file).decode();
}

}  // namespace dibfilter
