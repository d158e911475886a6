// dibread: drives a filter through its routine table the way a document host
// does, and hands every event of the drive to a Sink. This is the one driver
// of the project: the trace printer, the resume check and the gathering of
// whole images (image_events.h) are sinks of it, and so are the benchmarks
// and the tests.
//
// A Session owns one state record of the filter, bound to one file object and
// one sink. Sessions share nothing: separate sessions may be driven on
// separate threads at the same time (one session by one thread at a time).
// While a call into the filter is in progress, the session holds its
// thread's tornil option hook (TornilSetOptionHook), and releases it after.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "dibfilter/dibfilter.h"
#include "dibread/file_object.h"

namespace dibread {

class ImageEvents;

// What VwStreamOpen answered and wrote into the host's FilterInfo.
struct OpenAnswer {
  int16_t status = 0;
  uint32_t kind = 0;   // the u32 at offset 0
  uint32_t flags = 0;  // the u32 at offset 4
  std::string name;    // NUL-terminated at offset 24, bounded by the record
};

// Receives the events of a drive, in call order. Every method has a default
// that ignores the event (and answers 0), so a sink overrides only what it
// needs. The output events are called from inside the filter's routines, on
// the driving thread; pointers handed over are valid only during the call.
// A sink may throw (std::bad_alloc, say): the session catches it at the
// output routine, answers the filter so that it stops as soon as it can,
// ignores the rest of that call's output, and throws it again once the call
// into the filter has returned. No exception ever unwinds through the filter.
class Sink {
 public:
  virtual ~Sink() = default;

  // --- Calls of the host into the filter ---
  virtual void onOpen(int16_t /*type*/) {}
  virtual void onOpened(const OpenAnswer& /*answer*/) {}
  virtual void onSection() {}
  virtual void onSectionDone(int16_t /*status*/) {}
  virtual void onRead() {}
  virtual void onReadDone(int16_t /*status*/) {}
  virtual void onClose() {}

  // --- The sink's decisions ---
  // The answer to OutBreak(8, arg): 1 makes the filter return from
  // VwStreamRead after the line just delivered. Asked before onBreak.
  virtual uint16_t answerLineBreak(uint32_t /*arg*/) { return 0; }
  // Asked after a VwStreamRead that left more to drive (its last OutBreak was
  // of kind 8 or 3): true ends the drive there, with onLimit and then close.
  virtual bool limitReached() { return false; }
  // Asked after a section start that answered 0 and has lines to come: true
  // ends the drive there, before any line is decoded, with onLimit and
  // then close.
  virtual bool limitReachedAtSection() { return false; }
  virtual void onLimit() {}

  // --- Output calls of the filter ---
  // The user values of an output call were not the ones the host set; the
  // call itself is reported next, unless the sink takes no such calls.
  virtual void onUserMismatch(DIBF_HostUser /*user1*/, DIBF_HostUser /*user2*/) {}
  virtual bool takesMismatchedCalls() const { return true; }
  // UTGetOption: the option number and the pointer to its size (may be null).
  virtual void onOption(uint32_t /*option*/, const uint32_t* /*size*/) {}
  virtual void onChar(uint16_t /*c*/) {}
  // `answer` is what the host answered (answerLineBreak for kind 8, else 0).
  virtual void onBreak(uint16_t /*kind*/, uint32_t /*arg*/, uint16_t /*answer*/) {}
  virtual void onSectionKind(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/) {}
  virtual void onFailure(uint32_t /*code*/) {}
  // The record as the filter handed it (null if it handed none).
  virtual void onBitmapHeader(const DIBF_BitmapHeaderRecord* /*record*/) {}
  virtual void onPaletteBegin() {}
  virtual void onPaletteEntry(uint32_t /*red*/, uint32_t /*green*/, uint32_t /*blue*/) {}
  virtual void onPaletteEnd() {}
  // The line pointer and the bytes the host reads from it: (width x depth +
  // 7) / 8 of the most recent OutBitmapHeader; 0 before any header or when
  // the pointer is null.
  virtual void onScanLine(const uint8_t* /*line*/, uint64_t /*bytes*/) {}
  // `record` as the filter handed it: null, or at least 12 bytes.
  virtual void onTagBegin(uint32_t /*kind*/, uint32_t /*id*/, const void* /*record*/) {}
  virtual void onTagEnd(uint32_t /*kind*/, uint32_t /*id*/) {}
  virtual void onTagAttribute(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*property*/) {}
  // `value` points to a u32 (or is null).
  virtual void onTagData(uint16_t /*count*/, uint32_t /*b*/, const void* /*value*/) {}
  virtual void onStreamInfo(uint32_t /*value*/) {}
};

// The stopping rules of the reference host, for sinks to embed: OutBreak(8)
// answers 1 on its K-th, 2K-th, ... call (K = stopEvery, 0 for never) and on
// every call once maxLines lines were delivered; the limit is reached once
// maxLines lines were delivered.
class StopRules {
 public:
  StopRules(uint32_t stopEvery, uint64_t maxLines) : stopEvery_(stopEvery), maxLines_(maxLines) {}
  void countLine() { ++lines_; }
  uint16_t answerLineBreak() {
    ++breaks_;
    if (lines_ >= maxLines_) return 1;
    return stopEvery_ != 0 && breaks_ % stopEvery_ == 0 ? 1 : 0;
  }
  bool limitReached() const { return lines_ >= maxLines_; }
  uint64_t lines() const { return lines_; }

 private:
  uint32_t stopEvery_;
  uint64_t maxLines_;
  uint64_t lines_ = 0;
  uint64_t breaks_ = 0;
};

// What the host hands the filter besides the file.
struct DriveOptions {
  // The FilterInfo pointer at offset 16 designates the host values 0, 0, 0, 1
  // (so UTGetOption is asked with handle 1); false: the pointer is null.
  bool hostValues = true;
  // The u32 UTGetOption writes (when the size it is handed is at least 4).
  uint32_t optionValue = 0;
};

// A saved position of a session: VwStreamTell, then the two save blocks.
struct SavedPosition {
  int16_t tellStatus = 0;
  std::vector<uint8_t> data;     // FilterData as VwGetData copies it
  std::vector<uint8_t> section;  // SectionData as VwGetSectionData copies it
};

// One state record of the filter, bound and ready to open `file`.
// Construction runs VwGetRtns (level 30), VwAllocProc, VwLocalUp, VwSetSoRtn
// for the 14 output identifiers and VwSetUser; destruction closes the file
// if it is still open and frees the record. The file, the sink and the
// filter outlive the session.
class Session {
 public:
  Session(DIBF_GetRtnsFn getRtns, FileObject& file, Sink& sink, DriveOptions options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Empty when the session is ready; otherwise why it is not (a routine
  // missing from the table, no record from VwAllocProc). Nothing else may be
  // called then.
  const std::string& error() const { return error_; }
  // Empty when the filter can save and restore positions (VwStreamTell,
  // VwGetData, VwGetSectionData, VwSetData, VwSetSectionData, VwStreamSeek);
  // otherwise the first of them its table lacks.
  std::string cannotSave() const;
  // Bytes of one saved position, as the filter reports its blocks.
  size_t savedBytes() const { return dataBytes_ + sectionBytes_; }

  int16_t open(int16_t type);
  int16_t section();
  int16_t read();
  void close();

  // The kind of the last OutBreak of the most recent call into the filter.
  std::optional<uint16_t> lastBreak() const { return lastBreak_; }
  // Scan lines delivered so far in this session.
  uint64_t lines() const { return lines_; }

  // VwStreamTell, VwGetData, VwGetSectionData (may throw std::bad_alloc).
  SavedPosition save();
  void save(SavedPosition& position);
  // VwSetData, VwSetSectionData, VwStreamSeek; the status of the seek.
  int16_t restore(const SavedPosition& position);

  FileObject& file() { return file_; }
  Sink& sink() { return sink_; }

  // Called by the output routines; not for users of the session.
  struct Access;

 private:
  template <typename Fn>
  Fn routine(int index) const;
  // Runs `call` into the filter with this session current; then settles
  // the file's end-of-call state and throws what a sink threw during it.
  template <typename Call>
  auto into(Call call);

  std::vector<DIBF_Routine> table_;
  FileObject& file_;
  Sink& sink_;
  // The sink when it gathers whole images: its palette entries are handed
  // over without a virtual call.
  ImageEvents* events_ = nullptr;
  DriveOptions options_;
  DIBF_FilterProc* proc_ = nullptr;
  std::string error_;
  bool open_ = false;
  DIBF_HostUser user1_ = 0;
  DIBF_HostUser user2_ = 0;
  uint64_t hostValues_[4] = {0, 0, 0, 1};
  uint32_t lineWidth_ = 0;  // of the most recent OutBitmapHeader
  uint32_t lineDepth_ = 0;
  std::optional<uint16_t> lastBreak_;
  uint64_t lines_ = 0;
  size_t dataBytes_ = DIBF_FILTER_DATA_BYTES;
  size_t sectionBytes_ = DIBF_SECTION_DATA_BYTES;
  // What a sink threw during the call in progress.
  std::exception_ptr thrown_;
};

// The host's driving sequence over an open-ready session: VwStreamOpen with
// `type`, then sections and reads until the filter has no more to give (or
// the sink's limit is reached), then VwStreamClose. The file is opened where
// it stands. Returns the open status.
int16_t drive(Session& session, int16_t type);

// The same in one call: a session over `file`, driven, then freed. Returns
// the session's error (empty when the file was driven).
std::string driveFile(DIBF_GetRtnsFn getRtns, FileObject& file, int16_t type, Sink& sink,
                      DriveOptions options = {});

}  // namespace dibread
