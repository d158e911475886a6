// Drives VwStreamOpen and VwStreamSection over bytes in memory, the way the
// reference host does (zeroed FilterInfo, host values 0, 0, 0, 1, every
// output routine bound), and records each call in the host's trace format.
// Tests of the open and section subsystems compare that text with goldens
// and look at the record afterwards.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "record/filter_proc.h"
#include "standins/host_libraries.h"
#include "tests/support/bound_record.h"
#include "dibread/file_object.h"
#include "dibread/trace.h"

namespace sectiontest {

struct Options {
  int16_t type = 1500;
  uint32_t offset = 0;        // where the file is handed over
  uint32_t option = 0;        // the value UTGetOption writes
  bool noHostValues = false;  // FilterInfo without the host-value pointer
  bool noFilterInfo = false;  // no FilterInfo at all
  bool tellFails = false;
};

class Harness {
 public:
  Harness(std::vector<uint8_t> bytes, Options options)
      : file_(std::move(bytes)), options_(options) {
    if (options_.offset) file_.file()->Seek(file_.file(), kSeekSet, static_cast<int32_t>(options_.offset));
    file_.setTellFails(options_.tellFails);
    std::memset(info_, 0, sizeof info_);
    if (!options_.noHostValues) {
      const uint64_t* values = hostValues_;
      std::memcpy(info_ + 16, &values, sizeof values);
    }
  }
  ~Harness() { VwStreamClose(file_.file(), &proc()); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  int16_t open() {
    sink_.onOpen(options_.type);
    const int16_t status = VwStreamOpen(file_.file(), options_.type, 0,
                                        options_.noFilterInfo ? nullptr : info_, &proc());
    dibread::OpenAnswer a;
    a.status = status;
    std::memcpy(&a.kind, info_, 4);
    std::memcpy(&a.flags, info_ + 4, 4);
    a.name = std::string(reinterpret_cast<const char*>(info_ + 24));
    sink_.onOpened(a);
    return status;
  }

  int16_t section() {
    sink_.onSection();
    current() = this;
    TornilSetOptionHook(&optionHook);
    const int16_t status = VwStreamSection(file_.file(), &proc());
    TornilSetOptionHook(nullptr);
    current() = nullptr;
    sink_.onSectionDone(status);
    return status;
  }

  // Open, then the section start when the open succeeded.
  std::string run() {
    if (open() == 0) section();
    return text();
  }

  std::string text() const { return out_.str(); }
  FilterProc& proc() { return record_.proc(); }
  dibread::MemoryFile& file() { return file_; }
  uint8_t* info() { return info_; }
  uint64_t* hostValues() { return hostValues_; }
  uint64_t optionHandle() const { return optionHandle_; }

 private:
  void line(const std::string& s) { out_ << s << "\n"; }
  static Harness*& current() {
    static thread_local Harness* h = nullptr;
    return h;
  }

  static int32_t optionHook(uint64_t handle, uint32_t option, void* value, uint32_t* size) {
    Harness& h = *current();
    h.optionHandle_ = handle;
    uint32_t onEntry;
    std::memcpy(&onEntry, value, 4);
    if (onEntry != 0) h.line("! option value not 0 on entry");
    h.sink_.onOption(option, size);
    std::memcpy(value, &h.options_.option, 4);
    return 0;
  }

  dibread::MemoryFile file_;
  Options options_;
  uint64_t local_ = 0;
  uint8_t info_[64];
  uint64_t hostValues_[4] = {0, 0, 0, 1};
  uint64_t optionHandle_ = 0;
  std::ostringstream out_;
  dibread::TraceSink sink_{out_, dibread::LinesFormat::None, 0, 1000000};
  dibtest::BoundRecord record_{sink_, &local_};
};

// ---------------------------------------------------------------------------
// Pieces of golden traces.
// ---------------------------------------------------------------------------

// The 57 lines of the three size properties, tags t, t + 1, t + 2.
inline std::string tags(uint32_t t, uint32_t width, uint32_t height, uint32_t bits) {
  std::string s;
  const uint32_t props[3][2] = {{235, width}, {236, height}, {237, bits}};
  for (uint32_t i = 0; i < 3; ++i) {
    const std::string id = std::to_string(t + i), p = std::to_string(props[i][0]),
                      v = std::to_string(props[i][1]);
    s += "OutTagBegin 0xa0010004 " + id + " " + p + " " + v + "\n";
    s += "OutTagBegin 0xa0100000 " + p + " null\n";
    for (int k = 0; k < 13; ++k) s += "OutChar 257\n";
    s += "OutTagEnd 0xa0100000 " + p + "\n";
    s += "OutTagAttribute 2 0 " + p + "\n";
    s += "OutTagData 1 0 " + v + "\n";
    s += "OutTagEnd 0xa0010004 " + id + "\n";
  }
  return s;
}

inline std::string header(uint32_t flags, uint32_t w, uint32_t h, uint32_t depth,
                          uint32_t dpiX = 0, uint32_t dpiY = 0) {
  return "OutBitmapHeader 52 " + std::to_string(flags) + " " + std::to_string(w) + " " +
         std::to_string(h) + " " + std::to_string(w) + " 1 " + std::to_string(depth) + " 1 " +
         std::to_string(dpiX) + " " + std::to_string(dpiY) + " 0 0 0\n";
}

// Palette lines for entries given as 0xRRGGBB.
inline std::string palette(const std::vector<uint32_t>& entries) {
  std::string s = "OutPaletteBegin\n";
  for (uint32_t c : entries)
    s += "OutPaletteEntry " + std::to_string((c >> 16) & 0xFF) + " " + std::to_string((c >> 8) & 0xFF) +
         " " + std::to_string(c & 0xFF) + "\n";
  return s + "OutPaletteEnd\n";
}

// A recognisable palette of n entries: 0xRRGGBB with R = i, G = 255 - i, B = i ^ 0x5A.
inline std::vector<uint32_t> rampPalette(uint32_t n) {
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < n; ++i) p.push_back(((i & 0xFF) << 16) | ((255 - (i & 0xFF)) << 8) | ((i ^ 0x5A) & 0xFF));
  return p;
}

// The reference host's trace up to and including the answer of the first
// VwStreamSection (the whole trace when there is no section start).
inline std::string sectionTrace(const std::vector<uint8_t>& bytes, dibread::TraceOptions options) {
  options.lines = dibread::LinesFormat::None;
  const std::string t = dibread::traceBytes(bytes, options, &VwGetRtns);
  const size_t start = t.find("> VwStreamSection\n");
  if (start == std::string::npos) return t;
  const size_t answer = t.find("\n< ", start);
  if (answer == std::string::npos) return t;
  return t.substr(0, t.find('\n', answer + 1) + 1);
}

inline std::string openLine(int16_t type, int16_t status, const char* name) {
  return "> VwStreamOpen " + std::to_string(type) + "\n< " + std::to_string(status) +
         " 4 0x00030100 \"" + name + "\"\n";
}

}  // namespace sectiontest
