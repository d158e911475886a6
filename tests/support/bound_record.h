// A state record of the filter bound the way a host binds it (VwAllocProc,
// VwLocalUp, every output routine, VwSetUser), for tests that call the
// filter's routines on the record themselves. Every output call goes to a
// dibread::Sink, in the form a Session hands it over.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/exports.h"
#include "record/filter_proc.h"
#include "host/host_api.h"
#include "dibread/session.h"

namespace dibtest {

class BoundRecord {
 public:
  // `local`, when given, receives the value VwLocalUp stores.
  explicit BoundRecord(dibread::Sink& sink, uint64_t* local = nullptr) : sink_(sink) {
    proc_ = VwAllocProc();
    if (!proc_) {
      std::fprintf(stderr, "BoundRecord: VwAllocProc gave no record\n");
      std::abort();
    }
    VwLocalUp(0, local, proc_);
    bind(kOutChar, &outChar);
    bind(kOutBreak, &outBreak);
    bind(kOutSectionKind, &outSectionKind);
    bind(kOutFailure, &outFailure);
    bind(kOutBitmapHeader, &outBitmapHeader);
    bind(kOutPaletteBegin, &outPaletteBegin);
    bind(kOutPaletteEntry, &outPaletteEntry);
    bind(kOutPaletteEnd, &outPaletteEnd);
    bind(kOutScanLine, &outScanLine);
    bind(kOutTagBegin, &outTagBegin);
    bind(kOutTagEnd, &outTagEnd);
    bind(kOutTagAttribute, &outTagAttribute);
    bind(kOutTagData, &outTagData);
    bind(kOutStreamInfo, &outStreamInfo);
    VwSetUser(reinterpret_cast<HostUser>(this), kUser2, proc_);
  }
  // Frees the record; closing the file first is the test's own business.
  ~BoundRecord() { VwFreeProc(proc_); }
  BoundRecord(const BoundRecord&) = delete;
  BoundRecord& operator=(const BoundRecord&) = delete;

  FilterProc& proc() { return *proc_; }
  FilterProc* get() { return proc_; }

 private:
  static constexpr HostUser kUser2 = 0x5EC7;

  template <typename Fn>
  void bind(int id, Fn fn) {
    VwSetSoRtn(static_cast<int16_t>(id), reinterpret_cast<OutRoutine>(fn), proc_);
  }
  // The record the call came with; user values other than the ones set are
  // reported to the sink before the call itself.
  static BoundRecord& self(HostUser u1, HostUser u2) {
    BoundRecord& r = *reinterpret_cast<BoundRecord*>(u1);
    if (u2 != kUser2) r.sink_.onUserMismatch(u1, u2);
    return r;
  }
  static dibread::Sink& sink(HostUser u1, HostUser u2) { return self(u1, u2).sink_; }

  static void outChar(uint16_t c, HostUser u1, HostUser u2) { sink(u1, u2).onChar(c); }
  static uint16_t outBreak(uint16_t kind, uint32_t arg, HostUser u1, HostUser u2) {
    dibread::Sink& s = sink(u1, u2);
    const uint16_t answer = kind == kBreakAfterLine ? s.answerLineBreak(arg) : 0;
    s.onBreak(kind, arg, answer);
    return answer;
  }
  static void outSectionKind(uint32_t a, uint32_t b, uint32_t c, HostUser u1, HostUser u2) {
    sink(u1, u2).onSectionKind(a, b, c);
  }
  static void outFailure(uint32_t code, HostUser u1, HostUser u2) { sink(u1, u2).onFailure(code); }
  static void outBitmapHeader(const BitmapHeaderRecord* record, HostUser u1, HostUser u2) {
    BoundRecord& r = self(u1, u2);
    if (record) {
      uint32_t fields[13];
      std::memcpy(fields, record, sizeof fields);
      r.lineWidth_ = fields[2];
      r.lineDepth_ = fields[6];
    }
    r.sink_.onBitmapHeader(record);
  }
  static void outPaletteBegin(HostUser u1, HostUser u2) { sink(u1, u2).onPaletteBegin(); }
  static void outPaletteEntry(uint32_t red, uint32_t green, uint32_t blue, HostUser u1, HostUser u2) {
    sink(u1, u2).onPaletteEntry(red, green, blue);
  }
  static void outPaletteEnd(HostUser u1, HostUser u2) { sink(u1, u2).onPaletteEnd(); }
  // The bytes a host reads of the line: those of the most recent
  // OutBitmapHeader (0 before any).
  static void outScanLine(const uint8_t* line, HostUser u1, HostUser u2) {
    BoundRecord& r = self(u1, u2);
    const uint64_t bits = uint64_t{r.lineWidth_} * r.lineDepth_;
    r.sink_.onScanLine(line, line ? (bits + 7) / 8 : 0);
  }
  static void outTagBegin(uint32_t kind, uint32_t id, const void* record, HostUser u1, HostUser u2) {
    sink(u1, u2).onTagBegin(kind, id, record);
  }
  static void outTagEnd(uint32_t kind, uint32_t id, HostUser u1, HostUser u2) {
    sink(u1, u2).onTagEnd(kind, id);
  }
  static void outTagAttribute(uint32_t a, uint32_t b, uint32_t property, HostUser u1, HostUser u2) {
    sink(u1, u2).onTagAttribute(a, b, property);
  }
  static void outTagData(uint16_t count, uint32_t b, const void* value, HostUser u1, HostUser u2) {
    sink(u1, u2).onTagData(count, b, value);
  }
  static void outStreamInfo(uint32_t value, HostUser u1, HostUser u2) { sink(u1, u2).onStreamInfo(value); }

  dibread::Sink& sink_;
  FilterProc* proc_ = nullptr;
  uint32_t lineWidth_ = 0, lineDepth_ = 0;  // of the most recent OutBitmapHeader
};

// A sink that keeps the OutFailure codes and ignores the rest.
class FailureLog final : public dibread::Sink {
 public:
  void onFailure(uint32_t code) override { codes.push_back(code); }
  std::vector<uint32_t> codes;
};

}  // namespace dibtest
