// One line of RLE8 data: one byte per pixel.
#include <algorithm>
#include <cstring>

#include "host/output.h"
#include "lines/rle.h"
#include "lines/rle_stream.h"

namespace dibfilter {
namespace {

class Rle8Line {
 public:
  Rle8Line(uint8_t* line, uint32_t size, FilterProc& proc, HostFile& file)
      : line_(line), size_(size), proc_(proc), in_(file),
        width_(static_cast<uint16_t>(proc.section.dwWidth)),  // low 16 bits
        stored_(proc.section.wLineBytes) {}

  void decode() {
    if (proc_.data.dwSkipPending != 0 && lineInsideSkip()) return;
    while (!done_) {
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
    in_.giveBack();
  }

 private:
  // Applies the pending skip at entry. True when the whole line lies inside
  // it: the line is fill, nothing is read and the skip stays pending.
  bool lineInsideSkip() {
    FilterData& d = proc_.data;
    if (d.wSkipLine > d.wLine) {
      fill(0, width_, d.bySkipFill);
      return true;
    }
    d.dwSkipPending = 0;
    fill(0, d.wSkipX, d.bySkipFill);
    pos_ = std::min<uint32_t>(d.wSkipX, size_);
    started_ = true;
    return false;
  }

  // n pixels of one index, up to the buffer end. A pixel at column stored_
  // (only reachable when the buffer is longer than the stored line) is reported,
  // not written, and so is every later pixel of the run.
  void encodedRun(uint32_t count, uint8_t value) {
    const uint32_t beforeStored = std::min<uint32_t>(stored_, size_);
    if (pos_ < beforeStored) {
      const uint32_t n = std::min(count, beforeStored - pos_);
      rle::fillShort(line_ + pos_, value, n);
      pos_ += n;
      count -= n;
    }
    if (count != 0 && pos_ < size_) {  // the buffer end drops the rest of the run
      if (pos_ == stored_) {
        for (; count != 0; --count) outFailure(proc_, kFailureRunPastLine);
      } else {  // past the stored line already: written up to the buffer end
        const uint32_t n = std::min(count, size_ - pos_);
        rle::fillShort(line_ + pos_, value, n);
        pos_ += n;
      }
    }
    if (pos_ == stored_) done_ = true;
  }

  // n literal indices, then a filler byte when n is odd. Literals that do
  // not fit stay in the stream and are read as codes.
  void absoluteRun(uint32_t count) {
    const uint32_t n = std::min(count, pos_ < size_ ? size_ - pos_ : 0);
    const uint32_t got = in_.copy(line_ + pos_, n);
    pos_ += got;
    if (got < n) return dataEnded();
    uint8_t filler;
    if ((count & 1) != 0 && !in_.fetch(filler)) dataEnded();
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

  // dx, dy: resume dx pixels on and dy lines down; the gap is fill. The
  // resume column is not limited to the width here.
  void delta() {
    uint8_t dx, dy;
    if (!in_.fetch(dx) || !in_.fetch(dy)) return dataEnded();
    FilterData& d = proc_.data;
    d.wSkipX = static_cast<uint16_t>(pos_ + dx);     // 16 bits, as the field
    d.wSkipLine = static_cast<uint16_t>(d.wLine + dy);
    d.bySkipFill = 0;
    uint32_t end = width_;
    if (dy != 0) {
      d.dwSkipPending = 1;
      done_ = true;
    } else if (d.wSkipX >= width_) {
      done_ = true;
    } else {
      end = d.wSkipX;
    }
    fill(pos_, end, d.bySkipFill);
    pos_ = end;
  }

  // The data ends inside the line: the rest of it and of the image is 0.
  void dataEnded() {
    fill(pos_, width_, 0);
    rle::markRestOfImageSkipped(proc_);
    done_ = true;
  }

  // Pixels from..to-1, never past the buffer.
  void fill(uint32_t from, uint32_t to, uint8_t value) {
    to = std::min(to, size_);  // every fill stops at the buffer end
    if (from < to) std::memset(line_ + from, value, to - from);
  }

  uint8_t* line_;
  uint32_t size_;  // bytes of the line buffer: the output limit
  FilterProc& proc_;
  rle::Stream in_;
  uint16_t width_;   // pixels of a line: the low 16 bits of dwWidth
  uint16_t stored_;  // bytes of one stored line (wLineBytes)
  uint32_t pos_ = 0;
  bool started_ = false;  // a skip was applied or a code processed in this call
  bool done_ = false;
};

}  // namespace

void DecodeRle8Line(uint8_t* line, uint32_t lineBufSize, FilterProc& proc, HostFile& file) {
  Rle8Line(line, lineBufSize, proc, file).decode();
}

}  // namespace dibfilter
