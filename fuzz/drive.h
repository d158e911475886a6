// fuzz/: one drive of the filter the way a host drives it: the routine
// table, the record and its bindings, then open, sections and reads with the
// stops, saves and restores the controls ask for, over the file object of
// fuzz/faulty_file.h. Every call into the filter and every output call is
// checked as a host would use it: the phase it comes in, the user values,
// the budget of output per call, OutBreak's kinds and the lines between
// them, and the invariants of fuzz/invariants.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "format/file_types.h"
#include "record/filter_proc.h"
#include "fuzz/controls.h"
#include "fuzz/fault_log.h"
#include "fuzz/faulty_file.h"
#include "fuzz/invariants.h"
#include "fuzz/outcome.h"
#include "standins/host_libraries.h"
#include "host/host_api.h"
#include "platform/platform.h"

namespace dibfuzz {

class Drive;
inline thread_local Drive* tDrive = nullptr;  // the drive whose filter call is in progress

class Drive {
 public:
  Drive(const Controls& k, std::span<const uint8_t> file, const RunOptions& o)
      : k_(k), bytes_(file), o_(o) {}
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  Outcome run() {
    std::vector<VwRoutine> table(DIB_ROUTINE_TABLE_ENTRIES, nullptr);
    o_.getRtns(table.data(), 30);
    table_ = table;
    for (int i = 0; i <= kRtnDummy; ++i)
      if (!table_[static_cast<size_t>(i)]) return log_.fault("routine table entry missing"), out_;

    checkQueries(rtn<VwGetInfoFn>(kRtnGetInfo), log_);
    liveAtStart_ = DibPlatformLiveBlocks();
    allocBase_ = DibPlatformAllocationCount();
    DibPlatformFailAllocation(k_.failAllocation);

    proc_ = call(Stage::AllocProc, [&] { return rtn<VwAllocProcFn>(kRtnAllocProc)(); });
    out_.procAllocated = proc_ != nullptr;
    if (!proc_) {
      if (out_.failedAllocationIn != Stage::AllocProc) log_.fault("VwAllocProc gave no record");
      return finish();
    }
    bind();
    driveFile();

    call(Stage::Other, [&] { rtn<VwStreamCloseFn>(kRtnStreamClose)(file(), proc_); });
    if (proc_->pLineBuf || proc_->pRawBuf) log_.fault("a buffer is held after VwStreamClose");
    if (k_.flags & kCloseTwice) {
      call(Stage::Other, [&] { rtn<VwStreamCloseFn>(kRtnStreamClose)(file(), proc_); });
      checkHeld(liveAtStart_, log_);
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
  HostFile* file() { return file_.file(); }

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
        self->checkAfterCall();
      }
    } leave{this, previous, stage, before};
    return f();
  }

  void bind() {
    call(Stage::Other, [&] {
      uint64_t local = 0;
      rtn<VwLocalUpFn>(kRtnLocalUp)(0x1234, &local, proc_);
      if (local != 0x1234) log_.fault("VwLocalUp did not store its value");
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
    guard_.keepBindings(*proc_);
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
    guard_.keepPerFile(*proc_);
    if (opened != 0 && opened != 9 && opened != 14) log_.fault("VwStreamOpen status " + num(opened));
    if (!std::memchr(info.data() + DIB_FILTER_INFO_NAME_OFFSET, 0,
                     info.size() - DIB_FILTER_INFO_NAME_OFFSET))
      log_.fault("FilterInfo name not terminated inside the record");
    if (!dibfilter::findFileType(k_.type) && opened != 9) log_.fault("unknown type opened");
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
          return log_.fault("a section start for an image already started");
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
        if (st != 0) log_.fault("VwStreamRead status " + num(st));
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
    if (st != 0 && st != 9 && st != 13 && st != 14) log_.fault("VwStreamSection status " + num(st));
    const bool failedHere = lastCallFailedAllocation_;
    if (st == 13 && !failedHere) log_.fault("status 13 without a failed allocation");
    if (failedHere && st != 13) log_.fault("a failed allocation gave status " + num(st));
    if (st != 0 && (proc_->pLineBuf || proc_->pRawBuf))
      log_.fault("a failed section start holds a buffer");
  }

  // A host that reads although the section failed: nothing may come of it.
  void carelessRead() {
    const uint64_t before = out_.outputCalls;
    const int16_t st = enter(Phase::Read, Stage::Read, [&] {
      return rtn<VwStreamFileFn>(kRtnStreamRead)(file(), proc_);
    });
    if (st != 0) log_.fault("VwStreamRead status " + num(st));
    if (out_.outputCalls != before) log_.fault("VwStreamRead without a buffer sent output");
  }

  void save() {
    log_.note("save at step " + num(step_));
    call(Stage::Other, [&] {
      auto getInfo = rtn<VwGetInfoFn>(kRtnGetInfo);
      uint8_t area[4] = {};
      dataBytes_ = getInfo(area, 1) ? uint16_t(area[0] | area[1] << 8) : 0;
      sectionBytes_ = getInfo(area, 11) ? uint16_t(area[0] | area[1] << 8) : 0;
      if (dataBytes_ != sizeof(FilterData) || sectionBytes_ != sizeof(SectionData))
        log_.fault("save block sizes " + num(dataBytes_) + " " + num(sectionBytes_));
      savedData_.assign(dataBytes_, 0);
      savedSection_.assign(sectionBytes_, 0);
      if (rtn<VwStreamFileFn>(kRtnStreamTell)(file(), proc_) != 0) log_.fault("VwStreamTell status");
      rtn<VwGetDataFn>(kRtnGetData)(savedData_.data(), proc_);
      rtn<VwGetDataFn>(kRtnGetSectionData)(savedSection_.data(), proc_);
    });
    saved_ = true;
    sectionsAtSave_ = sections_;
  }

  void restore() {
    log_.note("restore at step " + num(step_));
    restored_ = true;
    restoredSinceSection_ = true;
    image_.restored();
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
    if (st != 0 && st != -1) log_.fault("VwStreamSeek status " + num(st));
    // The position the host saved, handed back as it was and found again,
    // in the image it was saved in: the lines from there on are the ones
    // delivered after the save, whatever was decoded in between, in every
    // line mode. A line is a function of the file and its position alone:
    // read whole (0 where the file ends), decoded from its run-length codes
    // and the skip state that travels in FilterData, or zeros where its
    // decoding writes nothing, with the icon mask (in SectionData) folded in.
    replay_.start(!(k_.flags & kAlterRestore) && st == 0 && sections_ == sectionsAtSave_);
  }

  // A call of the host's sequence: output is checked against the phase.
  template <typename F>
  int16_t enter(Phase phase, Stage stage, F&& f) {
    static const char* const kNames[] = {"host", "VwStreamOpen", "VwStreamSection",
                                         "VwStreamRead", "other"};
    log_.note(std::string("> ") + kNames[static_cast<int>(phase)]);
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
    log_.note("< " + num(st));
    return st;
  }
  uint64_t failedSeen() const { return out_.failedAllocationIn == Stage::None ? 0 : 1; }

  // What every call into the filter leaves: no more blocks than a record
  // owns, and the record's kept parts as they were.
  void checkAfterCall() {
    checkHeld(liveAtStart_, log_);
    guard_.check(proc_, log_);
  }
  void replayLine(uint64_t sum) { replay_.line(sum, saved_, restored_, o_.limits.maxLines, log_); }

  // Lines are counted by their OutBreak(8) too, for a host that has no line
  // routine bound.
  bool limitReached() const {
    return std::max(out_.lines, breaks_) >= o_.limits.maxLines ||
           lineBytes_ >= o_.limits.maxLineBytes;
  }

  Outcome finish() {
    DibPlatformFailAllocation(0);
    out_.allocations = DibPlatformAllocationCount() - allocBase_;
    const int64_t held = DibPlatformLiveBlocks() - liveAtStart_;
    if (held != 0) log_.fault("leak: " + num(held) + " blocks after VwFreeProc");
    out_.fileCalls = file_.calls();
    out_.hostFaults = file_.faults();
    return out_;
  }

  void mix(uint64_t v) {
    out_.digest = (out_.digest ^ v) * 0x100000001b3ULL;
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
    if (u1 != d->user1_ || u2 != d->user2_) d->log_.fault("output call with wrong user values");
    if (d->phase_ == Phase::Host) d->log_.fault("output call outside the host's sequence");
    if (d->stopped_) d->log_.fault("output after OutBreak(8) answered 1");
    if (d->lastBreak_ == kBreakLastImageDone) d->log_.fault("output after OutBreak(2)");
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
    if (d->phaseOutputs_ == budget + 1) d->log_.fault("output without end in one call");
    d->mix(uint64_t(id) << 56 ^ value);
    if (d->log_.logging()) {
      char text[48];
      std::snprintf(text, sizeof text, "out %d 0x%llx", id, static_cast<unsigned long long>(value));
      d->log_.note(text);
    }
    return d;
  }

  static int32_t optionHook(uint64_t handle, uint32_t option, void* value, uint32_t* size) {
    Drive* d = tDrive;
    if (!d) return 0;
    d->mix(0x0B000000u ^ option);
    d->log_.note("UTGetOption " + num(option));
    if (handle != 1) d->log_.fault("UTGetOption with handle " + num(handle));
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
      d->log_.fault("OutBreak of kind " + num(kind));
    if (arg != 0) d->log_.fault("OutBreak with argument " + num(arg));
    if (kind != kBreakAfterLine) {
      if (d->phase_ == Phase::Read) d->image_.ended(d->linesBound_, d->log_);
      return 0;
    }
    if (d->phase_ != Phase::Read) d->log_.fault("OutBreak(8) outside VwStreamRead");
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
    if (!record) return d->log_.fault("OutBitmapHeader without a record");
    uint32_t fields[13];
    std::memcpy(fields, record, sizeof fields);  // the host reads all 52 bytes
    for (uint32_t f : fields) d->mix(f);
    d->lineWidth_ = fields[2];
    d->lineDepth_ = fields[6];
    d->image_.header(fields[3]);
  }
  static void outPaletteBegin(HostUser u1, HostUser u2) { enterOutput(u1, u2, kOutPaletteBegin, 0); }
  static void outPaletteEntry(uint32_t r, uint32_t g, uint32_t b, HostUser u1, HostUser u2) {
    enterOutput(u1, u2, kOutPaletteEntry, r ^ (uint64_t{g} << 16) ^ (uint64_t{b} << 40));
  }
  static void outPaletteEnd(HostUser u1, HostUser u2) { enterOutput(u1, u2, kOutPaletteEnd, 0); }
  static void outScanLine(const uint8_t* line, HostUser u1, HostUser u2) {
    Drive* d = enterOutput(u1, u2, kOutScanLine, 0);
    if (d->phase_ != Phase::Read) d->log_.fault("OutScanLine outside VwStreamRead");
    if (d->lineSinceBreak_) d->log_.fault("two lines without OutBreak(8) between them");
    d->lineSinceBreak_ = true;
    ++d->out_.lines;
    ++d->phaseLines_;
    d->image_.line(d->log_);
    const uint64_t n = (uint64_t{d->lineWidth_} * d->lineDepth_ + 7) / 8;
    if (n == 0) return d->replayLine(0);
    if (!line) return d->log_.fault("OutScanLine without a line");
    if (line != d->proc_->pLineBuf)
      d->log_.fault("OutScanLine with a pointer other than the line buffer");
    // The host reads every byte the header announces; a restored position
    // must give the same pixels again (not the bits after the last pixel).
    const uint64_t sum = lineSum(line, n);
    d->mix(sum);
    d->lineBytes_ += n;
    d->replayLine(pixelSum(line, uint64_t{d->lineWidth_} * d->lineDepth_));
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
  FaultLog log_{o_, out_, k_.type};
  FaultyFile file_{k_, bytes_, o_.limits.maxFileCalls, log_};
  std::vector<VwRoutine> table_;
  FilterProc* proc_ = nullptr;
  RecordGuard guard_;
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
  Replay replay_;
  ImageLines image_;
  bool linesBound_ = true;  // OutScanLine is bound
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
