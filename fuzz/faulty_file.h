// fuzz/: the host's file object of a drive. Read, Seek and Tell over the
// input's file bytes, failing as the controls ask: Tell on its n-th call
// (and after), and the host faults on the calls that a hash of the seed
// hits. Every call is counted, so that a drive that does not end is caught.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "fuzz/controls.h"
#include "fuzz/fault_log.h"
#include "host/host_api.h"

namespace dibfuzz {

class FaultyFile {
 public:
  // The file is handed over at the controls' offset (at most its size).
  FaultyFile(const Controls& k, std::span<const uint8_t> bytes, uint64_t maxCalls, FaultLog& log)
      : k_(k), bytes_(bytes), maxCalls_(maxCalls), log_(log) {
    record_.file.Read = &FaultyFile::fileRead;
    record_.file.Seek = &FaultyFile::fileSeek;
    record_.file.Tell = &FaultyFile::fileTell;
    record_.owner = this;
    pos_ = k_.offset <= bytes_.size() ? k_.offset : bytes_.size();
  }
  FaultyFile(const FaultyFile&) = delete;
  FaultyFile& operator=(const FaultyFile&) = delete;

  HostFile* file() { return &record_.file; }
  uint64_t calls() const { return calls_; }
  uint64_t faults() const { return faults_; }  // calls the controls made fail

 private:
  struct Record {
    HostFile file;
    FaultyFile* owner;
  };
  static FaultyFile& self(HostFile* f) { return *reinterpret_cast<Record*>(f)->owner; }

  void countCall() {
    if (++calls_ == maxCalls_) log_.fault("file calls without end");
  }
  // The hash that decides whether a call of `kind` with arguments `a`, `b`
  // is hit, and how (splitmix64 over the seed and the arguments).
  uint64_t faultHash(uint8_t kind, uint64_t a, uint64_t b) const {
    uint64_t h = uint64_t{k_.faultSeed} << 8 ^ kind;
    for (const uint64_t v : {a, b}) {
      h += v + 0x9E3779B97F4A7C15ULL;
      h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
      h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
      h ^= h >> 31;
    }
    return h;
  }
  bool hit(uint64_t h) const { return (h & 0xFF) <= k_.faultRate; }
  void injected(const char* what) {
    ++faults_;
    log_.note(std::string("host fault: ") + what + " at " + num(pos_));
  }

  static int32_t fileRead(HostFile* f, void* buffer, uint32_t count, uint32_t* got) {
    FaultyFile& d = self(f);
    d.countCall();
    const uint64_t size = d.bytes_.size();
    const uint64_t left = d.pos_ < size ? size - d.pos_ : 0;
    uint32_t n = static_cast<uint32_t>(count < left ? count : left);  // delivered
    uint32_t reported = n;
    int32_t status = n == count ? 0 : 1;
    const uint8_t faults = d.k_.hostFaults & kReadFaults;
    const uint64_t h = faults ? d.faultHash(kReadFaults, d.pos_, count) : 0;
    if (faults && d.hit(h)) {
      // One of the enabled faults, then how many bytes it leaves.
      uint8_t choice = static_cast<uint8_t>((h >> 8) % static_cast<unsigned>(std::popcount(faults)));
      uint8_t fault = 1;
      for (; fault; fault = static_cast<uint8_t>(fault << 1))
        if ((faults & fault) && choice-- == 0) break;
      const uint32_t fewer = n ? static_cast<uint32_t>((h >> 16) % n) : 0;
      switch (fault) {
        case kReadFails:
          n = reported = 0;
          status = 1;
          d.injected("Read fails");
          break;
        case kReadShort:
          if (n == 0) break;
          n = reported = fewer;
          status = 1;
          d.injected("Read short");
          break;
        case kReadShortSaysAll:
          if (count == 0) break;
          if (n == count) n = fewer;
          reported = n;
          status = 0;
          d.injected("Read short, answering 0");
          break;
        case kReadAllSaysShort:
          if (count == 0 || n != count) break;
          status = 1;
          d.injected("Read whole, answering 1");
          break;
        case kReadOverCounts:
          if (n != count) break;
          reported = count + 1 + static_cast<uint32_t>((h >> 16) % 4096);
          d.injected("Read reporting more than asked for");
          break;
        default:
          break;
      }
    }
    if (n) std::memcpy(buffer, d.bytes_.data() + d.pos_, n);
    d.pos_ += n;
    *got = reported;
    return status;
  }
  static int32_t fileSeek(HostFile* f, uint16_t origin, int32_t offset) {
    FaultyFile& d = self(f);
    d.countCall();
    int64_t base;
    switch (origin) {
      case kSeekSet: base = 0; break;
      case kSeekCur: base = static_cast<int64_t>(d.pos_); break;
      case kSeekEnd: base = static_cast<int64_t>(d.bytes_.size()); break;
      default: return 1;
    }
    const int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(d.bytes_.size())) return 1;
    if ((d.k_.hostFaults & kSeekRefused) &&
        d.hit(d.faultHash(kSeekRefused, d.pos_, static_cast<uint64_t>(target)))) {
      d.injected("Seek refused");
      return 1;
    }
    d.pos_ = static_cast<uint64_t>(target);
    return 0;
  }
  static int32_t fileTell(HostFile* f, uint32_t* pos) {
    FaultyFile& d = self(f);
    d.countCall();
    ++d.tellCalls_;
    const uint64_t n = d.k_.tellFailAt;
    if (n != 0 && (d.tellCalls_ == n || (d.k_.tellFailsOnward && d.tellCalls_ > n))) return 1;
    if ((d.k_.hostFaults & kTellFails) && d.hit(d.faultHash(kTellFails, d.pos_, 0))) {
      d.injected("Tell fails");
      return 1;
    }
    *pos = static_cast<uint32_t>(d.pos_);
    return 0;
  }

  Record record_{};
  Controls k_;
  std::span<const uint8_t> bytes_;
  uint64_t maxCalls_;
  FaultLog& log_;
  uint64_t pos_ = 0;
  uint64_t calls_ = 0;
  uint64_t tellCalls_ = 0;
  uint64_t faults_ = 0;
};

}  // namespace dibfuzz
