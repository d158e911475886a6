// fuzz/: the hardening harness. One drive of the filter the way a host
// drives it, with every choice a host can make taken from the first bytes of
// the input (type, where the file is handed over, the answers of
// OutBreak(8, 0), when Tell fails, which allocation fails, when a position is
// saved and restored, how the file object fails), and every output call
// checked as a host would use it.
// The libFuzzer target and the regression tests share it; it needs nothing
// but the filter's exported routines and the platform's test seam.
//
// Header only: the test binary is made of the globbed test sources, and the
// fuzz target of its own; both include this file.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "frame/file_types.h"
#include "frame/filter_proc.h"
#include "hostlibs/hostlibs.h"
#include "host/host_api.h"
#include "platform/platform.h"

namespace dibfuzz {

// ---------------------------------------------------------------------------
// The control bytes in front of the file.
// ---------------------------------------------------------------------------

//  0  type selector: an index into kTypes (taken modulo its size)
//  1  the file is handed over at this byte (at most its size)
//  2  OutBreak(8, 0) answers 1 on its K-th, 2K-th, ... call; 0: never
//  3  Tell: the n-th call fails (low 7 bits; 0 never); bit 7: and every later one
//  4  the n-th allocation from the start of the drive fails; 0: none
//  5  low nibble: save at host step S (0: never); high nibble: restore R steps later
//  6  flags, below
//  7  the routine left unbound (kUnbindable, modulo), or where a restore is altered
//  8..11  the u32 that a restore XORs into the saved blocks (kAlterRestore)
//  12  host faults: how the file object fails when a call is hit (HostFault)
//  13  the share of calls hit: (rate + 1) in 256 (255: every call)
//  14..15  the u16 seed of the hits
constexpr size_t kControlBytes = 16;

enum Flag : uint8_t {
  kAnswerNoImage = 1,      // UTGetOption answers 1: no palette, no pixels
  kNoHostValues = 2,       // FilterInfo carries no host values
  kUnbindOne = 4,          // one output routine stays unbound (SODummy)
  kAlterRestore = 8,       // the restored blocks differ from the saved ones
  kRestoreAtEnd = 16,      // a saved position is restored when the drive ends
  kCarelessRead = 32,      // VwStreamRead once more after a failed section
  kCloseTwice = 64,        // VwStreamClose twice
  kAnswerHighBits = 128,   // UTGetOption answers 0xFFFFFFFE (bit 0 clear)
};

// Ways the host's file object fails, on the calls that are hit. Whether a
// call is hit, and how short a short read is, depends on the seed, the kind
// of call, the position and the count (or the seek's target) only, never on
// how many calls came before: the same call at the same place meets the same
// fault, so that a restored position still reads what it read the first
// time. Read: one of its enabled faults, chosen by the same hash.
enum HostFault : uint8_t {
  kReadFails = 1,          // Read delivers nothing and answers 1
  kReadShort = 2,          // Read delivers fewer bytes than it could, answers 1
  kReadShortSaysAll = 4,   // Read delivers fewer bytes than asked for, answers 0
  kReadAllSaysShort = 8,   // Read delivers every byte asked for, answers 1
  kReadOverCounts = 16,    // Read delivers every byte, reports more than asked for, answers 0
  kSeekRefused = 32,       // Seek refuses a target inside the file, the position kept
  kTellFails = 64,         // Tell fails
};
inline constexpr uint8_t kReadFaults =
    kReadFails | kReadShort | kReadShortSaysAll | kReadAllSaysShort | kReadOverCounts;

// The type identifiers a selector picks: the 19 the filter reads, then some
// it does not.
inline constexpr int16_t kTypes[] = {
    1500, 1602, 1514, 1516, 1515, 1520, 1521, 1537, 1541, 1582, 1583, 1596, 1598,
    5003, 5005, 1551, 1639, 5009, 5012,
    0, -1, 1501, 1599, 1640, 5004, 32767, -32768,
};
inline constexpr size_t kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

// Output routines that may be left unbound. OutBreak stays bound: without
// it the host could not stop a read, and a drive would be bounded only by the
// image size.
inline constexpr int16_t kUnbindable[] = {
    kOutChar, kOutSectionKind, kOutFailure, kOutBitmapHeader, kOutPaletteBegin,
    kOutPaletteEntry, kOutPaletteEnd, kOutScanLine, kOutTagBegin, kOutTagEnd,
    kOutTagAttribute, kOutTagData, kOutStreamInfo,
};

struct Controls {
  int16_t type = 1500;
  uint8_t offset = 0;
  uint8_t stopEvery = 0;
  uint8_t tellFailAt = 0;      // 0: Tell never fails
  bool tellFailsOnward = false;
  uint8_t failAllocation = 0;  // 0: none
  uint8_t saveAt = 0;          // 0: no save
  uint8_t restoreAfter = 0;
  uint8_t flags = 0;
  uint8_t which = 0;
  uint32_t alterXor = 0;
  uint8_t hostFaults = 0;  // HostFault bits; 0: the file object never fails
  uint8_t faultRate = 0;
  uint16_t faultSeed = 0;
};

inline uint8_t typeSelector(int16_t type) {
  for (size_t i = 0; i < kTypeCount; ++i)
    if (kTypes[i] == type) return static_cast<uint8_t>(i);
  return 0;
}

// Bytes missing at the end of a short input read as 0.
inline Controls decodeControls(std::span<const uint8_t> in) {
  uint8_t c[kControlBytes] = {};
  std::memcpy(c, in.data(), in.size() < kControlBytes ? in.size() : kControlBytes);
  Controls k;
  k.type = kTypes[c[0] % kTypeCount];
  k.offset = c[1];
  k.stopEvery = c[2];
  k.tellFailAt = c[3] & 0x7F;
  k.tellFailsOnward = (c[3] & 0x80) != 0;
  k.failAllocation = c[4];
  k.saveAt = c[5] & 0x0F;
  k.restoreAfter = c[5] >> 4;
  k.flags = c[6];
  k.which = c[7];
  k.alterXor = uint32_t(c[8]) | uint32_t(c[9]) << 8 | uint32_t(c[10]) << 16 |
               uint32_t(c[11]) << 24;
  k.hostFaults = c[12];
  k.faultRate = c[13];
  k.faultSeed = static_cast<uint16_t>(c[14] | c[15] << 8);
  return k;
}

inline std::vector<uint8_t> encodeControls(const Controls& k) {
  return {typeSelector(k.type),
          k.offset,
          k.stopEvery,
          static_cast<uint8_t>((k.tellFailAt & 0x7F) | (k.tellFailsOnward ? 0x80 : 0)),
          k.failAllocation,
          static_cast<uint8_t>((k.saveAt & 0x0F) | (k.restoreAfter << 4)),
          k.flags,
          k.which,
          static_cast<uint8_t>(k.alterXor),
          static_cast<uint8_t>(k.alterXor >> 8),
          static_cast<uint8_t>(k.alterXor >> 16),
          static_cast<uint8_t>(k.alterXor >> 24),
          k.hostFaults,
          k.faultRate,
          static_cast<uint8_t>(k.faultSeed),
          static_cast<uint8_t>(k.faultSeed >> 8)};
}

// An input: the control bytes, then the file.
inline std::vector<uint8_t> makeInput(const Controls& k, std::span<const uint8_t> file) {
  std::vector<uint8_t> in = encodeControls(k);
  in.insert(in.end(), file.begin(), file.end());
  return in;
}

// ---------------------------------------------------------------------------
// Limits: what the host tolerates before it stops, and what counts as a hang.
// ---------------------------------------------------------------------------

struct Limits {
  // The host stops a drive once this many lines (or line bytes) were read:
  // from then on OutBreak(8, 0) answers 1 and the drive ends after that read.
  uint64_t maxLines = 20000;
  uint64_t maxLineBytes = 4u << 20;
  // It stops before the section start after this many (an icon directory
  // may name 65,535 images, all of one image in the file).
  uint64_t maxSections = 1024;
  // Beyond these a drive is taken as one that does not end.
  uint64_t maxFileCalls = 4000000;
  uint64_t maxOpenOutputs = 64;      // output calls of one VwStreamOpen
  uint64_t maxSectionOutputs = 512;  // of one VwStreamSection: tags, header, 256 entries
  uint64_t readOutputsPerLine = 300; // of one VwStreamRead, per line (run-past-line failures)
};

// Where a failing allocation fell.
enum class Stage { None, AllocProc, Open, Section, Read, Other };

struct Outcome {
  std::vector<std::string> faults;  // broken invariants; empty for a clean drive
  bool procAllocated = false;
  std::optional<int16_t> openStatus;
  std::vector<int16_t> sectionStatuses;
  Stage failedAllocationIn = Stage::None;
  uint64_t allocations = 0;  // allocations of the drive, the failed one included
  uint64_t lines = 0;
  uint64_t outputCalls = 0;
  uint64_t fileCalls = 0;
  uint64_t hostFaults = 0;   // file calls the controls made fail
  uint64_t digest = 0;       // of every event and every byte the host read
};

struct RunOptions {
  Limits limits;
  // Print the fault and abort at once (the fuzz target); otherwise faults
  // are collected and the drive goes on as far as it safely can.
  bool abortOnFault = false;
  VwGetRtnsFn getRtns = &VwGetRtns;
  // When set, one line per call of the host and per output call, for
  // reading a finding (not a golden format).
  std::vector<std::string>* log = nullptr;
};

// ---------------------------------------------------------------------------
// The drive.
// ---------------------------------------------------------------------------

class Drive;
inline thread_local Drive* tDrive = nullptr;  // the drive whose filter call is in progress

class Drive {
 public:
  Drive(const Controls& k, std::span<const uint8_t> file, const RunOptions& o)
      : k_(k), bytes_(file), o_(o) {
    record_.file.Read = &Drive::fileRead;
    record_.file.Seek = &Drive::fileSeek;
    record_.file.Tell = &Drive::fileTell;
    record_.owner = this;
  }
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  Outcome run() {
    std::vector<VwRoutine> table(DIB_ROUTINE_TABLE_ENTRIES, nullptr);
    o_.getRtns(table.data(), 30);
    table_ = table;
    for (int i = 0; i <= kRtnDummy; ++i)
      if (!table_[static_cast<size_t>(i)]) return fault("routine table entry missing"), out_;

    checkQueries();
    liveAtStart_ = DibPlatformLiveBlocks();
    allocBase_ = DibPlatformAllocationCount();
    DibPlatformFailAllocation(k_.failAllocation);
    pos_ = k_.offset <= bytes_.size() ? k_.offset : bytes_.size();

    proc_ = call(Stage::AllocProc, [&] { return rtn<VwAllocProcFn>(kRtnAllocProc)(); });
    out_.procAllocated = proc_ != nullptr;
    if (!proc_) {
      if (out_.failedAllocationIn != Stage::AllocProc) fault("VwAllocProc gave no record");
      return finish();
    }
    bind();
    driveFile();

    call(Stage::Other, [&] { rtn<VwStreamCloseFn>(kRtnStreamClose)(file(), proc_); });
    if (proc_->pLineBuf || proc_->pRawBuf) fault("a buffer is held after VwStreamClose");
    if (k_.flags & kCloseTwice) {
      call(Stage::Other, [&] { rtn<VwStreamCloseFn>(kRtnStreamClose)(file(), proc_); });
      checkHeld();
    }
    FilterProc* const record = proc_;
    proc_ = nullptr;  // no check reads the record once it is freed
    call(Stage::Other, [&] { rtn<VwFreeProcFn>(kRtnFreeProc)(record); });
    return finish();
  }

 private:
  enum class Phase { Host, Open, Section, Read, Other };

  // --- routine table ---
  template <typename Fn>
  Fn rtn(int index) const {
    return reinterpret_cast<Fn>(table_[static_cast<size_t>(index)]);
  }
  HostFile* file() { return &record_.file; }

  // One call into the filter: marks it current, checks the blocks it leaves
  // held and notes whether the failing allocation fell into it.
  template <typename F>
  auto call(Stage stage, F&& f) -> decltype(f()) {
    Drive* previous = tDrive;
    tDrive = this;
    TornilSetOptionHook(&Drive::optionHook);
    const uint64_t before = DibPlatformAllocationCount() - allocBase_;
    struct Leave {
      Drive* self;
      Drive* previous;
      Stage stage;
      uint64_t before;
      ~Leave() {
        tDrive = previous;
        TornilSetOptionHook(previous ? &Drive::optionHook : nullptr);
        const uint64_t after = DibPlatformAllocationCount() - self->allocBase_;
        const uint64_t n = self->k_.failAllocation;
        if (n != 0 && before < n && n <= after) self->out_.failedAllocationIn = stage;
        self->checkHeld();
        self->checkRecord();
      }
    } leave{this, previous, stage, before};
    return f();
  }

  // Every information query writes into an area exactly as long as its
  // answer (heap blocks, so that a longer write is caught); the queries
  // without an answer leave a one-byte area untouched.
  void checkQueries() {
    auto getInfo = rtn<VwGetInfoFn>(kRtnGetInfo);
    for (uint16_t q = 0; q <= 15; ++q) {
      size_t bytes = 2;
      if (q == 0 || q > 13) bytes = 0;
      else if (q == 7) bytes = 38;
      else if (q == 8) bytes = 12;
      else if (q == 9) bytes = 9;
      else if (q == 12 || q == 13) bytes = 4;
      std::vector<uint8_t> area(bytes ? bytes : 1, 0xA5);
      const uint32_t answered = getInfo(area.data(), q);
      if (answered != (bytes ? 1u : 0u)) fault("VwGetInfo(" + num(q) + ") answered " + num(answered));
      if (!bytes && area[0] != 0xA5) fault("VwGetInfo(" + num(q) + ") wrote into the area");
    }
  }

  void bind() {
    call(Stage::Other, [&] {
      uint64_t local = 0;
      rtn<VwLocalUpFn>(kRtnLocalUp)(0x1234, &local, proc_);
      if (local != 0x1234) fault("VwLocalUp did not store its value");
      const int16_t unbound =
          (k_.flags & kUnbindOne) ? kUnbindable[k_.which % std::size(kUnbindable)] : int16_t{0};
      struct Binding {
        int16_t id;
        OutRoutine routine;
      };
      const Binding bindings[] = {
          {kOutChar, as(&Drive::outChar)},
          {kOutBreak, as(&Drive::outBreak)},
          {kOutSectionKind, as(&Drive::outSectionKind)},
          {kOutFailure, as(&Drive::outFailure)},
          {kOutBitmapHeader, as(&Drive::outBitmapHeader)},
          {kOutPaletteBegin, as(&Drive::outPaletteBegin)},
          {kOutPaletteEntry, as(&Drive::outPaletteEntry)},
          {kOutPaletteEnd, as(&Drive::outPaletteEnd)},
          {kOutScanLine, as(&Drive::outScanLine)},
          {kOutTagBegin, as(&Drive::outTagBegin)},
          {kOutTagEnd, as(&Drive::outTagEnd)},
          {kOutTagAttribute, as(&Drive::outTagAttribute)},
          {kOutTagData, as(&Drive::outTagData)},
          {kOutStreamInfo, as(&Drive::outStreamInfo)},
      };
      for (const Binding& b : bindings)
        if (b.id != unbound) rtn<VwSetSoRtnFn>(kRtnSetSoRtn)(b.id, b.routine, proc_);
      linesBound_ = unbound != kOutScanLine;
      user1_ = reinterpret_cast<HostUser>(this);
      user2_ = user1_ ^ 0x66757a7a68737432ULL;
      rtn<VwSetUserFn>(kRtnSetUser)(user1_, user2_, proc_);
    });
    keepBindings();
  }

  // The host's sequence: open, then sections and reads while the filter
  // has more, with the save and restore the controls ask for.
  void driveFile() {
    std::vector<uint8_t> info(DIB_FILTER_INFO_BYTES, 0);  // exactly the room promised
    if (!(k_.flags & kNoHostValues)) {
      const uint64_t* values = hostValues_;
      std::memcpy(info.data() + 16, &values, sizeof values);
    }
    const int16_t opened = enter(Phase::Open, Stage::Open, [&] {
      return rtn<VwStreamOpenFn>(kRtnStreamOpen)(file(), k_.type, 0, info.data(), proc_);
    });
    out_.openStatus = opened;
    keepPerFile();
    if (opened != 0 && opened != 9 && opened != 14) fault("VwStreamOpen status " + num(opened));
    if (!std::memchr(info.data() + DIB_FILTER_INFO_NAME_OFFSET, 0,
                     info.size() - DIB_FILTER_INFO_NAME_OFFSET))
      fault("FilterInfo name not terminated inside the record");
    if (!dib::findFileType(k_.type) && opened != 9) fault("unknown type opened");
    if (opened != 0) return;

    enum class Next { Section, Read, Stop };
    Next next = Next::Section;
    std::optional<uint16_t> lastImage;  // wImage at the last section start
    while (next != Next::Stop) {
      if (next == Next::Section) {
        if (++sections_ > o_.limits.maxSections) return;  // the host's limit: stop here
        // Each section start comes after the image before it ended: wImage
        // has moved on, unless a restore put it back.
        if (lastImage && !restoredSinceSection_ && proc_->data.wImage <= *lastImage)
          return fault("a section start for an image already started");
        lastImage = proc_->data.wImage;
        restoredSinceSection_ = false;
        const int16_t st = enter(Phase::Section, Stage::Section, [&] {
          return rtn<VwStreamFileFn>(kRtnStreamSection)(file(), proc_);
        });
        out_.sectionStatuses.push_back(st);
        checkSection(st);
        if (st != 0 && (k_.flags & kCarelessRead)) carelessRead();
        next = (st != 0 || lastBreak_ == kBreakLastImageDone) ? Next::Stop : Next::Read;
      } else {
        const int16_t st = enter(Phase::Read, Stage::Read, [&] {
          return rtn<VwStreamFileFn>(kRtnStreamRead)(file(), proc_);
        });
        if (st != 0) fault("VwStreamRead status " + num(st));
        if (lastBreak_ == kBreakAfterLine) next = Next::Read;
        else if (lastBreak_ == kBreakImageDone) next = Next::Section;
        else next = Next::Stop;
        if (next != Next::Stop && limitReached()) return;  // the host's limit: stop here
      }
      if (next != Next::Stop) {
        ++step_;
        if (k_.saveAt != 0 && step_ == k_.saveAt) save();
        if (saved_ && !restored_ && step_ == uint64_t{k_.saveAt} + k_.restoreAfter) {
          restore();
          next = Next::Read;
        }
      } else if (saved_ && !restored_ && (k_.flags & kRestoreAtEnd)) {
        restore();
        next = Next::Read;
      }
    }
  }

  // Statuses and holdings of a section start.
  void checkSection(int16_t st) {
    if (st != 0 && st != 9 && st != 13 && st != 14) fault("VwStreamSection status " + num(st));
    const bool failedHere = lastCallFailedAllocation_;
    if (st == 13 && !failedHere) fault("status 13 without a failed allocation");
    if (failedHere && st != 13) fault("a failed allocation gave status " + num(st));
    if (st != 0 && (proc_->pLineBuf || proc_->pRawBuf))
      fault("a failed section start holds a buffer");
  }

  // A host that reads although the section failed: nothing may come of it.
  void carelessRead() {
    const uint64_t before = out_.outputCalls;
    const int16_t st = enter(Phase::Read, Stage::Read, [&] {
      return rtn<VwStreamFileFn>(kRtnStreamRead)(file(), proc_);
    });
    if (st != 0) fault("VwStreamRead status " + num(st));
    if (out_.outputCalls != before) fault("VwStreamRead without a buffer sent output");
  }

  void save() {
    note("save at step " + num(step_));
    call(Stage::Other, [&] {
      auto getInfo = rtn<VwGetInfoFn>(kRtnGetInfo);
      uint8_t area[4] = {};
      dataBytes_ = getInfo(area, 1) ? uint16_t(area[0] | area[1] << 8) : 0;
      sectionBytes_ = getInfo(area, 11) ? uint16_t(area[0] | area[1] << 8) : 0;
      if (dataBytes_ != sizeof(FilterData) || sectionBytes_ != sizeof(SectionData))
        fault("save block sizes " + num(dataBytes_) + " " + num(sectionBytes_));
      savedData_.assign(dataBytes_, 0);
      savedSection_.assign(sectionBytes_, 0);
      if (rtn<VwStreamFileFn>(kRtnStreamTell)(file(), proc_) != 0) fault("VwStreamTell status");
      rtn<VwGetDataFn>(kRtnGetData)(savedData_.data(), proc_);
      rtn<VwGetDataFn>(kRtnGetSectionData)(savedSection_.data(), proc_);
    });
    saved_ = true;
    sectionsAtSave_ = sections_;
  }

  void restore() {
    note("restore at step " + num(step_));
    restored_ = true;
    restoredSinceSection_ = true;
    restoredSinceHeader_ = true;
    std::vector<uint8_t> data = savedData_, section = savedSection_;
    if (k_.flags & kAlterRestore) {
      // Four bytes anywhere in FilterData or in the fields of SectionData
      // in front of the mask.
      const size_t at = k_.which % (data.size() + 36 - 3);
      for (size_t i = 0; i < 4; ++i) {
        const uint8_t x = static_cast<uint8_t>(k_.alterXor >> (8 * i));
        const size_t p = at + i;
        if (p < data.size()) data[p] ^= x;
        else if (p - data.size() < section.size()) section[p - data.size()] ^= x;
      }
    }
    const int16_t st = call(Stage::Other, [&] {
      rtn<VwSetDataFn>(kRtnSetData)(data.data(), proc_);
      rtn<VwSetDataFn>(kRtnSetSectionData)(section.data(), proc_);
      return rtn<VwStreamFileFn>(kRtnStreamSeek)(file(), proc_);
    });
    if (st != 0 && st != -1) fault("VwStreamSeek status " + num(st));
    // The position the host saved, handed back as it was and found again,
    // in the image it was saved in: the lines from there on are the ones
    // delivered after the save, whatever was decoded in between. That holds
    // for the lines read whole from the file (stored lines and the raw lines
    // of the 16- and 32-bit conversions; one cut short is 0 where the file
    // ends); lines of a mode with no decoder are the buffer as it stands.
    const uint32_t mode = proc_->section.dwLineMode;
    const bool readWhole = mode == kLineRaw || mode == kLine16Bit || mode == kLine32Bit;
    replaying_ = !(k_.flags & kAlterRestore) && st == 0 && sections_ == sectionsAtSave_ && readWhole;
    replayed_ = 0;
  }

  // A call of the host's sequence: output is checked against the phase.
  template <typename F>
  int16_t enter(Phase phase, Stage stage, F&& f) {
    static const char* const kNames[] = {"host", "VwStreamOpen", "VwStreamSection",
                                         "VwStreamRead", "other"};
    note(std::string("> ") + kNames[static_cast<int>(phase)]);
    phase_ = phase;
    phaseOutputs_ = 0;
    phaseLines_ = 0;
    phaseBreaks_ = 0;
    lastBreak_.reset();
    stopped_ = false;
    lineSinceBreak_ = false;
    const uint64_t failedBefore = failedSeen();
    const int16_t st = call(stage, f);
    lastCallFailedAllocation_ = failedSeen() != failedBefore;
    phase_ = Phase::Host;
    note("< " + num(st));
    return st;
  }
  uint64_t failedSeen() const { return out_.failedAllocationIn == Stage::None ? 0 : 1; }

  // Lines are counted by their OutBreak(8) too, for a host that has no line
  // routine bound.
  bool limitReached() const {
    return std::max(out_.lines, breaks_) >= o_.limits.maxLines ||
           lineBytes_ >= o_.limits.maxLineBytes;
  }

  // No more blocks than a record may own: itself, a line and a raw buffer.
  void checkHeld() {
    const int64_t held = DibPlatformLiveBlocks() - liveAtStart_;
    if (held < 0 || held > 3) fault("blocks held: " + num(held));
  }

  // The parts of the record that no call after the open may change: the
  // bindings, the user values and pSelf from the binding on; where the
  // bitmap lies and what the host handed over from the open on. A decoder
  // writing past the end of a block inside the record shows here, where the
  // memory checkers cannot see it (the record is one heap block).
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
  void keepBindings() {
    std::memcpy(kept_.routines, proc_->SoRtns, sizeof kept_.routines);
    kept_.user1 = proc_->pUser1;
    kept_.user2 = proc_->pUser2;
    kept_.self = proc_->pSelf;
    bound_ = true;
  }
  void keepPerFile() {
    perFile_.sourceKind = proc_->wSourceKind;
    perFile_.headerPos = proc_->dwHeaderPos;
    perFile_.imageCount = proc_->wImageCount;
    std::memcpy(perFile_.hostValues, proc_->HostValues, sizeof perFile_.hostValues);
    opened_ = true;
  }
  void checkRecord() {
    if (!proc_ || !bound_) return;
    if (std::memcmp(kept_.routines, proc_->SoRtns, sizeof kept_.routines) != 0 ||
        kept_.user1 != proc_->pUser1 || kept_.user2 != proc_->pUser2 || kept_.self != proc_->pSelf)
      fault("the record's bindings, user values or pSelf changed");
    if (!opened_) return;
    if (perFile_.sourceKind != proc_->wSourceKind || perFile_.headerPos != proc_->dwHeaderPos ||
        perFile_.imageCount != proc_->wImageCount ||
        std::memcmp(perFile_.hostValues, proc_->HostValues, sizeof perFile_.hostValues) != 0)
      fault("the record's per-file fields changed after the open");
  }

  Outcome finish() {
    DibPlatformFailAllocation(0);
    out_.allocations = DibPlatformAllocationCount() - allocBase_;
    const int64_t held = DibPlatformLiveBlocks() - liveAtStart_;
    if (held != 0) fault("leak: " + num(held) + " blocks after VwFreeProc");
    out_.fileCalls = fileCalls_;
    out_.hostFaults = hostFaults_;
    return out_;
  }

  // --- faults ---
  void fault(const std::string& what) {
    if (o_.abortOnFault) {
      std::fprintf(stderr, "dibfuzz: fault: %s (type %d)\n", what.c_str(), k_.type);
      std::fflush(stderr);
      std::abort();
    }
    if (out_.faults.size() < 32) out_.faults.push_back(what);
  }
  template <typename T>
  static std::string num(T v) {
    return std::to_string(v);
  }

  void note(const std::string& line) {
    if (o_.log) o_.log->push_back(line);
  }

  void mix(uint64_t v) {
    out_.digest = (out_.digest ^ v) * 0x100000001b3ULL;
  }

  // --- the file object ---
  struct Record {
    HostFile file;
    Drive* owner;
  };
  static Drive& self(HostFile* f) { return *reinterpret_cast<Record*>(f)->owner; }
  void countFileCall() {
    if (++fileCalls_ == o_.limits.maxFileCalls) fault("file calls without end");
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
    ++hostFaults_;
    note(std::string("host fault: ") + what + " at " + num(pos_));
  }

  static int32_t fileRead(HostFile* f, void* buffer, uint32_t count, uint32_t* got) {
    Drive& d = self(f);
    d.countFileCall();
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
    Drive& d = self(f);
    d.countFileCall();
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
    Drive& d = self(f);
    d.countFileCall();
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

  // --- output routines ---
  template <typename Fn>
  static OutRoutine as(Fn fn) {
    return reinterpret_cast<OutRoutine>(fn);
  }

  // The drive of the call in progress, after the checks every output call
  // gets: made inside a call of the host, with the host's user values, and
  // within the budget of output for that call.
  static Drive* enterOutput(HostUser u1, HostUser u2, int16_t id, uint64_t value) {
    Drive* d = tDrive;
    if (!d) {
      std::fprintf(stderr, "dibfuzz: fault: output call outside any call into the filter\n");
      std::abort();
    }
    if (u1 != d->user1_ || u2 != d->user2_) d->fault("output call with wrong user values");
    if (d->phase_ == Phase::Host) d->fault("output call outside the host's sequence");
    if (d->stopped_) d->fault("output after OutBreak(8) answered 1");
    if (d->lastBreak_ == kBreakLastImageDone) d->fault("output after OutBreak(2)");
    ++d->out_.outputCalls;
    ++d->phaseOutputs_;
    const Limits& l = d->o_.limits;
    uint64_t budget = 0;
    switch (d->phase_) {
      case Phase::Open: budget = l.maxOpenOutputs; break;
      case Phase::Section: budget = l.maxSectionOutputs; break;
      // Per line, or per OutBreak(8) when the host has no line routine bound.
      case Phase::Read:
        budget = 8 + l.readOutputsPerLine * (std::max(d->phaseLines_, d->phaseBreaks_) + 1);
        break;
      default: break;
    }
    if (d->phaseOutputs_ == budget + 1) d->fault("output without end in one call");
    d->mix(uint64_t(id) << 56 ^ value);
    if (d->o_.log) {
      char text[48];
      std::snprintf(text, sizeof text, "out %d 0x%llx", id, static_cast<unsigned long long>(value));
      d->note(text);
    }
    return d;
  }

  static int32_t optionHook(uint64_t handle, uint32_t option, void* value, uint32_t* size) {
    Drive* d = tDrive;
    if (!d) return 0;
    d->mix(0x0B000000u ^ option);
    d->note("UTGetOption " + num(option));
    if (handle != 1) d->fault("UTGetOption with handle " + num(handle));
    uint32_t room = 4;
    if (size) std::memcpy(&room, size, sizeof room);
    if (value && room >= 4) {
      uint32_t v = (d->k_.flags & kAnswerNoImage) ? 1u : 0u;
      if (d->k_.flags & kAnswerHighBits) v |= 0xFFFFFFFEu;
      std::memcpy(value, &v, sizeof v);
    }
    return 0;
  }

  static void outChar(uint16_t c, HostUser u1, HostUser u2) {
    enterOutput(u1, u2, kOutChar, c);
  }
  static uint16_t outBreak(uint16_t kind, uint32_t arg, HostUser u1, HostUser u2) {
    Drive* d = enterOutput(u1, u2, kOutBreak, uint64_t{kind} << 32 | arg);
    d->lastBreak_ = kind;
    if (kind != kBreakAfterLine && kind != kBreakImageDone && kind != kBreakLastImageDone)
      d->fault("OutBreak of kind " + num(kind));
    if (arg != 0) d->fault("OutBreak with argument " + num(arg));
    if (kind != kBreakAfterLine) {
      if (d->phase_ == Phase::Read) d->checkImageEnded();
      return 0;
    }
    if (d->phase_ != Phase::Read) d->fault("OutBreak(8) outside VwStreamRead");
    d->lineSinceBreak_ = false;
    ++d->breaks_;
    ++d->phaseBreaks_;
    const bool stop = d->limitReached() ||
                      (d->k_.stopEvery != 0 && d->breaks_ % d->k_.stopEvery == 0);
    d->stopped_ = stop;
    return stop ? 1 : 0;
  }
  static void outSectionKind(uint32_t a, uint32_t b, uint32_t c, HostUser u1, HostUser u2) {
    enterOutput(u1, u2, kOutSectionKind, a ^ (uint64_t{b} << 16) ^ (uint64_t{c} << 40));
  }
  static void outFailure(uint32_t code, HostUser u1, HostUser u2) {
    enterOutput(u1, u2, kOutFailure, code);
  }
  static void outBitmapHeader(const BitmapHeaderRecord* record, HostUser u1, HostUser u2) {
    Drive* d = enterOutput(u1, u2, kOutBitmapHeader, 0);
    if (!record) return d->fault("OutBitmapHeader without a record");
    uint32_t fields[13];
    std::memcpy(fields, record, sizeof fields);  // the host reads all 52 bytes
    for (uint32_t f : fields) d->mix(f);
    d->lineWidth_ = fields[2];
    d->lineDepth_ = fields[6];
    d->announcedHeight_ = fields[3];
    d->imageLines_ = 0;
    d->restoredSinceHeader_ = false;
  }
  static void outPaletteBegin(HostUser u1, HostUser u2) { enterOutput(u1, u2, kOutPaletteBegin, 0); }
  static void outPaletteEntry(uint32_t r, uint32_t g, uint32_t b, HostUser u1, HostUser u2) {
    enterOutput(u1, u2, kOutPaletteEntry, r ^ (uint64_t{g} << 16) ^ (uint64_t{b} << 40));
  }
  static void outPaletteEnd(HostUser u1, HostUser u2) { enterOutput(u1, u2, kOutPaletteEnd, 0); }
  static void outScanLine(const uint8_t* line, HostUser u1, HostUser u2) {
    Drive* d = enterOutput(u1, u2, kOutScanLine, 0);
    if (d->phase_ != Phase::Read) d->fault("OutScanLine outside VwStreamRead");
    if (d->lineSinceBreak_) d->fault("two lines without OutBreak(8) between them");
    d->lineSinceBreak_ = true;
    ++d->out_.lines;
    ++d->phaseLines_;
    d->countImageLine();
    const uint64_t n = (uint64_t{d->lineWidth_} * d->lineDepth_ + 7) / 8;
    if (n == 0) return d->compareReplayed(0);
    if (!line) return d->fault("OutScanLine without a line");
    if (line != d->proc_->pLineBuf) d->fault("OutScanLine with a pointer other than the line buffer");
    // The host reads every byte the header announces, eight at a time.
    uint64_t sum = 0;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, line + i, sizeof w);
      sum = (sum << 7 | sum >> 57) ^ w;
    }
    for (; i < n; ++i) sum = sum * 31 + line[i];
    d->mix(sum);
    d->lineBytes_ += n;
    d->compareReplayed(sum);
  }

  // The header record announces the image's height (the low 16 bits of a
  // u32; the filter refuses taller images), and the image has that many
  // lines: no more while it runs, exactly as many when it ends. A restore
  // may put the image back to any line, so it is checked only up to one.
  void countImageLine() {
    ++imageLines_;
    if (announcedHeight_ && !restoredSinceHeader_ && imageLines_ == uint64_t{*announcedHeight_} + 1)
      fault("more lines than the header announced (" + num(*announcedHeight_) + ")");
  }
  void checkImageEnded() {
    if (!announcedHeight_ || restoredSinceHeader_ || !linesBound_) return;
    if (imageLines_ != *announcedHeight_)
      fault("an image ended after " + num(imageLines_) + " lines, its header announced " +
            num(*announcedHeight_));
  }

  // Lines after a save are noted; after a restore that must repeat them
  // (see restore), each is compared with the one noted at its place.
  void compareReplayed(uint64_t sum) {
    if (saved_ && !restored_) {
      if (linesAfterSave_.size() < o_.limits.maxLines) linesAfterSave_.push_back(sum);
      return;
    }
    if (!replaying_ || replayed_ >= linesAfterSave_.size()) return;
    if (linesAfterSave_[replayed_] != sum) {
      fault("line " + num(replayed_) + " after a restored position differs from the line first " +
            "delivered there");
      replaying_ = false;
    }
    ++replayed_;
  }
  static void outTagBegin(uint32_t kind, uint32_t id, const void* record, HostUser u1,
                          HostUser u2) {
    Drive* d = enterOutput(u1, u2, kOutTagBegin, kind ^ (uint64_t{id} << 32));
    if (!record) return;
    uint32_t fields[3];
    std::memcpy(fields, record, sizeof fields);  // the 12 bytes a host reads
    d->mix(fields[0] ^ (uint64_t{fields[2]} << 32));
  }
  static void outTagEnd(uint32_t kind, uint32_t id, HostUser u1, HostUser u2) {
    enterOutput(u1, u2, kOutTagEnd, kind ^ (uint64_t{id} << 32));
  }
  static void outTagAttribute(uint32_t a, uint32_t b, uint32_t p, HostUser u1, HostUser u2) {
    enterOutput(u1, u2, kOutTagAttribute, a ^ (uint64_t{b} << 16) ^ (uint64_t{p} << 40));
  }
  static void outTagData(uint16_t count, uint32_t b, const void* value, HostUser u1,
                         HostUser u2) {
    Drive* d = enterOutput(u1, u2, kOutTagData, count ^ (uint64_t{b} << 16));
    if (!value) return;
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    d->mix(v);
  }
  static void outStreamInfo(uint32_t value, HostUser u1, HostUser u2) {
    enterOutput(u1, u2, kOutStreamInfo, value);
  }

  // --- state ---
  Controls k_;
  std::span<const uint8_t> bytes_;
  RunOptions o_;
  Outcome out_;
  std::vector<VwRoutine> table_;
  Record record_{};
  uint64_t pos_ = 0;
  uint64_t fileCalls_ = 0;
  uint64_t tellCalls_ = 0;
  uint64_t hostFaults_ = 0;
  FilterProc* proc_ = nullptr;
  Kept kept_{};
  PerFile perFile_{};
  bool bound_ = false, opened_ = false;
  uint64_t hostValues_[4] = {0, 0, 0, 1};
  HostUser user1_ = 0, user2_ = 0;
  int64_t liveAtStart_ = 0;
  uint64_t allocBase_ = 0;
  bool lastCallFailedAllocation_ = false;

  Phase phase_ = Phase::Host;
  uint64_t phaseOutputs_ = 0;
  uint64_t phaseLines_ = 0;
  uint64_t phaseBreaks_ = 0;
  std::optional<uint16_t> lastBreak_;
  bool stopped_ = false;         // OutBreak(8) answered 1 in this call
  bool lineSinceBreak_ = false;  // a line was sent since the last OutBreak(8)
  uint64_t breaks_ = 0;
  uint64_t lineBytes_ = 0;
  uint32_t lineWidth_ = 0, lineDepth_ = 0;  // of the most recent OutBitmapHeader

  uint64_t sections_ = 0;
  uint64_t step_ = 0;
  bool saved_ = false, restored_ = false, restoredSinceSection_ = false;
  uint64_t sectionsAtSave_ = 0;
  std::vector<uint64_t> linesAfterSave_;  // a sum of each line delivered after the save
  bool replaying_ = false;                // the lines after the restore must repeat them
  size_t replayed_ = 0;
  std::optional<uint32_t> announcedHeight_;  // of the most recent OutBitmapHeader
  uint64_t imageLines_ = 0;                  // lines since it
  bool restoredSinceHeader_ = false;
  bool linesBound_ = true;                   // OutScanLine is bound
  uint16_t dataBytes_ = 0, sectionBytes_ = 0;
  std::vector<uint8_t> savedData_, savedSection_;
};

// One drive of `file` under the controls `k`.
inline Outcome driveWith(const Controls& k, std::span<const uint8_t> file,
                         const RunOptions& options = {}) {
  Drive drive(k, file, options);
  return drive.run();
}

// One input: the control bytes, then the file.
inline Outcome runInput(std::span<const uint8_t> input, const RunOptions& options = {}) {
  const Controls k = decodeControls(input);
  const size_t skip = input.size() < kControlBytes ? input.size() : kControlBytes;
  return driveWith(k, input.subspan(skip), options);
}

}  // namespace dibfuzz
