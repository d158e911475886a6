// fuzz/: the invariants a drive checks beside those of every output call
// (fuzz/drive.h): the areas of the information queries, the blocks a record
// may hold, the parts of the record no call may change, the lines an
// image's header announces, and the lines a restored position gives again.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "frame/exports.h"
#include "record/filter_proc.h"
#include "fuzz/fault_log.h"
#include "host/host_api.h"
#include "platform/platform.h"

namespace dibfuzz {

// Every information query writes into an area exactly as long as its
// answer (heap blocks, so that a longer write is caught); the queries
// without an answer leave a one-byte area untouched.
inline void checkQueries(VwGetInfoFn getInfo, FaultLog& log) {
  for (uint16_t q = 0; q <= 15; ++q) {
    size_t bytes = 2;
    if (q == 0 || q > 13) bytes = 0;
    else if (q == 7) bytes = 38;
    else if (q == 8) bytes = 12;
    else if (q == 9) bytes = 9;
    else if (q == 12 || q == 13) bytes = 4;
    std::vector<uint8_t> area(bytes ? bytes : 1, 0xA5);
    const uint32_t answered = getInfo(area.data(), q);
    if (answered != (bytes ? 1u : 0u)) log.fault("VwGetInfo(" + num(q) + ") answered " + num(answered));
    if (!bytes && area[0] != 0xA5) log.fault("VwGetInfo(" + num(q) + ") wrote into the area");
  }
}

// No more blocks than a record may own: itself, a line and a raw buffer.
inline void checkHeld(int64_t liveAtStart, FaultLog& log) {
  const int64_t held = DibPlatformLiveBlocks() - liveAtStart;
  if (held < 0 || held > 3) log.fault("blocks held: " + num(held));
}

// The parts of the record that no call after the open may change: the
// bindings, the user values and pSelf from the binding on; where the
// bitmap lies and what the host handed over from the open on. A decoder
// writing past the end of a block inside the record shows here, where the
// memory checkers cannot see it (the record is one heap block).
class RecordGuard {
 public:
  void keepBindings(const FilterProc& proc) {
    std::memcpy(kept_.routines, proc.SoRtns, sizeof kept_.routines);
    kept_.user1 = proc.pUser1;
    kept_.user2 = proc.pUser2;
    kept_.self = proc.pSelf;
    bound_ = true;
  }
  void keepPerFile(const FilterProc& proc) {
    perFile_.sourceKind = proc.wSourceKind;
    perFile_.headerPos = proc.dwHeaderPos;
    perFile_.imageCount = proc.wImageCount;
    std::memcpy(perFile_.hostValues, proc.HostValues, sizeof perFile_.hostValues);
    opened_ = true;
  }
  // `proc` is null once the record is freed.
  void check(const FilterProc* proc, FaultLog& log) const {
    if (!proc || !bound_) return;
    if (std::memcmp(kept_.routines, proc->SoRtns, sizeof kept_.routines) != 0 ||
        kept_.user1 != proc->pUser1 || kept_.user2 != proc->pUser2 || kept_.self != proc->pSelf)
      log.fault("the record's bindings, user values or pSelf changed");
    if (!opened_) return;
    if (perFile_.sourceKind != proc->wSourceKind || perFile_.headerPos != proc->dwHeaderPos ||
        perFile_.imageCount != proc->wImageCount ||
        std::memcmp(perFile_.hostValues, proc->HostValues, sizeof perFile_.hostValues) != 0)
      log.fault("the record's per-file fields changed after the open");
  }

 private:
  struct Kept {
    OutRoutine routines[kRoutineSlots];
    HostUser user1, user2;
    void* self;
  };
  struct PerFile {
    uint16_t sourceKind;
    uint32_t headerPos;
    uint16_t imageCount;
    uint64_t hostValues[4];
  };
  Kept kept_{};
  PerFile perFile_{};
  bool bound_ = false, opened_ = false;
};

// The header record announces the image's height (the low 16 bits of a
// u32; the filter refuses taller images), and the image has that many
// lines: no more while it runs, exactly as many when it ends. A restore
// may put the image back to any line, so it is checked only up to one.
class ImageLines {
 public:
  void header(uint32_t height) {
    announced_ = height;
    lines_ = 0;
    restored_ = false;
  }
  void restored() { restored_ = true; }
  void line(FaultLog& log) {
    ++lines_;
    if (announced_ && !restored_ && lines_ == uint64_t{*announced_} + 1)
      log.fault("more lines than the header announced (" + num(*announced_) + ")");
  }
  // The image ended; a host without a line routine bound sees no lines.
  void ended(bool linesBound, FaultLog& log) const {
    if (!announced_ || restored_ || !linesBound) return;
    if (lines_ != *announced_)
      log.fault("an image ended after " + num(lines_) + " lines, its header announced " +
                num(*announced_));
  }

 private:
  std::optional<uint32_t> announced_;  // of the most recent OutBitmapHeader
  uint64_t lines_ = 0;                 // lines since it
  bool restored_ = false;              // a restore came since it
};

// The lines after a save are noted; after a restore that must repeat them
// (see Drive::restore), each is compared with the one noted at its place.
class Replay {
 public:
  // `sum` stands for the line; `saved` and `restored` tell where the drive is.
  void line(uint64_t sum, bool saved, bool restored, uint64_t maxLines, FaultLog& log) {
    if (saved && !restored) {
      if (afterSave_.size() < maxLines) afterSave_.push_back(sum);
      return;
    }
    if (!replaying_ || replayed_ >= afterSave_.size()) return;
    if (afterSave_[replayed_] != sum) {
      log.fault("line " + num(replayed_) + " after a restored position differs from the line first " +
                "delivered there");
      replaying_ = false;
    }
    ++replayed_;
  }
  // After a restore: whether the lines from here must repeat the noted ones.
  void start(bool mustRepeat) {
    replaying_ = mustRepeat;
    replayed_ = 0;
  }

 private:
  std::vector<uint64_t> afterSave_;  // a sum of each line delivered after the save
  bool replaying_ = false;
  size_t replayed_ = 0;
};

// What stands for a line of `n` bytes: the host reads every byte, eight at
// a time.
inline uint64_t lineSum(const uint8_t* line, uint64_t n) {
  uint64_t sum = 0;
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, line + i, sizeof w);
    sum = (sum << 7 | sum >> 57) ^ w;
  }
  for (; i < n; ++i) sum = sum * 31 + line[i];
  return sum;
}

// What stands for the pixels of a line of `bits` bits: the bytes they fill
// and, of a last byte they fill in part, those bits alone. The bits after
// the last pixel are padding that no decoder is bound to write (an RLE4 run
// may reach past the width into it, or not).
inline uint64_t pixelSum(const uint8_t* line, uint64_t bits) {
  uint64_t sum = lineSum(line, bits / 8);
  if (bits % 8 != 0) sum = sum * 31 + (line[bits / 8] & (0xFF00u >> (bits % 8)) & 0xFF);
  return sum;
}

}  // namespace dibfuzz
