// Test helpers shared by the run-length decoder tests: streams written as
// hex text, buffers shown as hex text, the skip state as one line, and the
// rig that decodes one line at a time over a bound record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "record/filter_proc.h"
#include "lines/rle.h"
#include "tests/support/bound_record.h"
#include "dibread/file_object.h"

namespace dibtest {

// "03 07 00 00" as bytes; spaces are ignored.
inline std::vector<uint8_t> hex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ') { ++i; continue; }
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

inline std::string hexOf(const std::vector<uint8_t>& b) {
  std::string s;
  char part[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(part, sizeof part, i ? " %02x" : "%02x", b[i]);
    s += part;
  }
  return s;
}

inline std::string skipOf(const FilterData& d) {
  return "pending=" + std::to_string(d.dwSkipPending) + " x=" + std::to_string(d.wSkipX) +
         " line=" + std::to_string(d.wSkipLine) + " fill=" + std::to_string(d.bySkipFill);
}

// One bound record set up for a run-length section, one line buffer of
// exactly `size` bytes (so that the address sanitizer sees any write past
// it), one file holding the stream.
class RleRig {
 public:
  RleRig(uint32_t mode, uint16_t width, uint16_t lineBytes, uint32_t size, uint32_t height,
         const std::vector<uint8_t>& stream)
      : file_(stream), buffer_(size), mode_(mode) {
    FilterProc& p = record_.proc();
    p.section.dwWidth = width;
    p.section.dwHeight = height;
    p.section.wLineBytes = lineBytes;
    p.section.dwLineMode = mode;
  }

  // Decodes line `line` into the buffer prefilled with 0xEE; the whole
  // buffer after the call, in hex.
  std::string decode(uint16_t line) {
    std::fill(buffer_.begin(), buffer_.end(), 0xEE);
    FilterProc& p = record_.proc();
    p.data.wLine = line;
    const uint32_t size = static_cast<uint32_t>(buffer_.size());
    if (mode_ == kLineRle4) dibfilter::DecodeRle4Line(buffer_.data(), size, p, *file_.file());
    else dibfilter::DecodeRle8Line(buffer_.data(), size, p, *file_.file());
    return hexOf(buffer_);
  }

  FilterProc& proc() { return record_.proc(); }
  dibread::MemoryFile& file() { return file_; }
  const std::vector<uint32_t>& failures() const { return failures_.codes; }

 private:
  FailureLog failures_;
  BoundRecord record_{failures_};
  dibread::MemoryFile file_;
  std::vector<uint8_t> buffer_;
  uint32_t mode_;
};

// One call of the decoder and what it must leave.
struct RleStep {
  uint16_t line;
  const char* want;            // the whole buffer after the call
  uint64_t pos;                // where the file is left
  int reads = -1;              // Read calls made by the call; -1: not checked
  const char* skip = nullptr;  // skip state after the call; null: not checked
};

inline void expectSteps(RleRig& rig, const std::vector<RleStep>& steps) {
  for (const RleStep& s : steps) {
    SCOPED_TRACE("line " + std::to_string(s.line));
    const uint64_t readsBefore = rig.file().readCalls();
    EXPECT_EQ(rig.decode(s.line), s.want);
    EXPECT_EQ(rig.file().pos(), s.pos) << "file position";
    if (s.reads >= 0) {
      EXPECT_EQ(rig.file().readCalls() - readsBefore, uint64_t(s.reads)) << "reads";
    }
    if (s.skip) {
      EXPECT_EQ(skipOf(rig.proc().data), s.skip);
    }
  }
}

}  // namespace dibtest
