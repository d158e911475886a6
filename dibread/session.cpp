#include "dibread/session.h"

#include <algorithm>
#include <cstring>

namespace dibread {

namespace {

// Tells the session's second user value from its first.
constexpr HostUser kUser2Salt = 0x6469627265616432ULL;

// The outer tag of a size property, and the property of the file's bit count.
constexpr uint32_t kPropertyTagKind = 0xA0010004;
constexpr uint32_t kPropertyBitCount = 237;

uint16_t readU16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void Failures::add(uint32_t code) {
  if (kept.size() < DIBREAD_FAILURES_KEPT) kept.push_back(code);
  if (total != UINT32_MAX) ++total;
}

struct Session::Access {
  static Session* enter(HostUser u1, HostUser u2) {
    auto* s = reinterpret_cast<Session*>(u1);
    // A value the filter did not keep would lead anywhere: both must match.
    if (!s || u2 != (u1 ^ kUser2Salt)) return nullptr;
    return s;
  }

  static uint16_t onBreak(Session& s, uint16_t kind) {
    s.lastBreak_ = kind;
    if (kind == kBreakLastImageDone && s.start_) s.start_->noPixels = true;
    return kind == kBreakAfterLine && (s.stop_ || s.file_.failed()) ? 1 : 0;
  }
  static void onFailure(Session& s, uint32_t code) {
    if (s.failures_) s.failures_->add(code);
  }
  static void onHeader(Session& s, const BitmapHeaderRecord* record) {
    if (!record || !s.start_) return;
    std::memcpy(&s.start_->header, record, sizeof s.start_->header);
    s.start_->hasHeader = true;
  }
  static void onPaletteBegin(Session& s) {
    if (!s.start_) return;
    s.inPalette_ = true;
    s.start_->palette.clear();
  }
  static void onPaletteEntry(Session& s, uint32_t r, uint32_t g, uint32_t b) {
    if (!s.inPalette_ || s.start_->palette.size() >= 256) return;
    // The filter hands over bytes, zero-extended.
    auto byte = [](uint32_t v) { return static_cast<uint8_t>(std::min<uint32_t>(v, 255)); };
    s.start_->palette.push_back(dibread_rgb{byte(r), byte(g), byte(b)});
  }
  static void onPaletteEnd(Session& s) { s.inPalette_ = false; }
  static void onScanLine(Session& s, const uint8_t* line) {
    if (s.start_ || !s.target_.line) return;
    ++s.linesRead_;
    if (s.target_.line(s.target_.context, line, line ? s.lineBytes_ : 0) != 0) s.stop_ = true;
  }
  static void onTagBegin(Session& s, uint32_t kind, const void* record) {
    if (kind != kPropertyTagKind || !record || !s.start_) return;
    // The property number at offset 0, its value at offset 8.
    uint32_t property;
    uint32_t value;
    std::memcpy(&property, record, 4);
    std::memcpy(&value, static_cast<const uint8_t*>(record) + 8, 4);
    if (property == kPropertyBitCount) s.start_->bitCount = value;
  }
  static void onStreamInfo(Session& s) {
    if (s.start_) s.start_->multiImage = true;
  }
};

namespace {

using A = Session::Access;

void outChar(uint16_t, HostUser, HostUser) {}
uint16_t outBreak(uint16_t kind, uint32_t, HostUser u1, HostUser u2) {
  Session* s = A::enter(u1, u2);
  return s ? A::onBreak(*s, kind) : 0;
}
void outSectionKind(uint32_t, uint32_t, uint32_t, HostUser, HostUser) {}
void outFailure(uint32_t code, HostUser u1, HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onFailure(*s, code);
}
void outBitmapHeader(const BitmapHeaderRecord* record, HostUser u1, HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onHeader(*s, record);
}
void outPaletteBegin(HostUser u1, HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onPaletteBegin(*s);
}
void outPaletteEntry(uint32_t r, uint32_t g, uint32_t b, HostUser u1, HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onPaletteEntry(*s, r, g, b);
}
void outPaletteEnd(HostUser u1, HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onPaletteEnd(*s);
}
void outScanLine(const uint8_t* line, HostUser u1, HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onScanLine(*s, line);
}
void outTagBegin(uint32_t kind, uint32_t, const void* record, HostUser u1, HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onTagBegin(*s, kind, record);
}
void outTagEnd(uint32_t, uint32_t, HostUser, HostUser) {}
void outTagAttribute(uint32_t, uint32_t, uint32_t, HostUser, HostUser) {}
void outTagData(uint16_t, uint32_t, const void*, HostUser, HostUser) {}
void outStreamInfo(uint32_t, HostUser u1, HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onStreamInfo(*s);
}

template <typename Fn>
OutRoutine asOut(Fn fn) {
  return reinterpret_cast<OutRoutine>(fn);
}

struct Binding {
  int16_t id;
  OutRoutine routine;
};

// Every output routine the filter may call is bound, so that none is left
// to a default of the filter's.
const Binding kBindings[] = {
    {kOutChar, asOut(&outChar)},
    {kOutBreak, asOut(&outBreak)},
    {kOutSectionKind, asOut(&outSectionKind)},
    {kOutFailure, asOut(&outFailure)},
    {kOutBitmapHeader, asOut(&outBitmapHeader)},
    {kOutPaletteBegin, asOut(&outPaletteBegin)},
    {kOutPaletteEntry, asOut(&outPaletteEntry)},
    {kOutPaletteEnd, asOut(&outPaletteEnd)},
    {kOutScanLine, asOut(&outScanLine)},
    {kOutTagBegin, asOut(&outTagBegin)},
    {kOutTagEnd, asOut(&outTagEnd)},
    {kOutTagAttribute, asOut(&outTagAttribute)},
    {kOutTagData, asOut(&outTagData)},
    {kOutStreamInfo, asOut(&outStreamInfo)},
};
static_assert(sizeof(kBindings) / sizeof(kBindings[0]) == 14);

// The routines dibread cannot do without, with their names for the error.
struct Needed {
  int index;
  const char* name;
};
const Needed kNeeded[] = {
    {kRtnStreamOpen, "VwStreamOpen"},     {kRtnStreamSection, "VwStreamSection"},
    {kRtnStreamRead, "VwStreamRead"},     {kRtnStreamTell, "VwStreamTell"},
    {kRtnStreamSeek, "VwStreamSeek"},     {kRtnGetInfo, "VwGetInfo"},
    {kRtnGetData, "VwGetData"},           {kRtnSetData, "VwSetData"},
    {kRtnLocalUp, "VwLocalUp"},           {kRtnAllocProc, "VwAllocProc"},
    {kRtnFreeProc, "VwFreeProc"},         {kRtnSetUser, "VwSetUser"},
    {kRtnSetSoRtn, "VwSetSoRtn"},         {kRtnStreamClose, "VwStreamClose"},
    {kRtnGetSectionData, "VwGetSectionData"}, {kRtnSetSectionData, "VwSetSectionData"},
};

// The size of a save block as the filter reports it, or `fallback`.
size_t saveBlockBytes(VwGetInfoFn getInfo, uint16_t query, size_t fallback) {
  uint8_t area[4] = {};
  if (getInfo(area, query) == 0) return fallback;
  const uint16_t n = readU16(area);
  return n ? n : fallback;
}

}  // namespace

Session::Session(FileObject& file) : file_(file) {
  VwGetRtns(table_, 30);
  for (const Needed& n : kNeeded) {
    if (!table_[n.index]) {
      error_ = std::string("the filter's routine table has no ") + n.name;
      return;
    }
  }
  const auto getInfo = routine<VwGetInfoFn>(kRtnGetInfo);
  dataBytes_ = saveBlockBytes(getInfo, 1, DIB_FILTER_DATA_BYTES);
  sectionBytes_ = saveBlockBytes(getInfo, 11, DIB_SECTION_DATA_BYTES);
  proc_ = routine<VwAllocProcFn>(kRtnAllocProc)();
  if (!proc_) {
    error_ = "the filter gave no state record (VwAllocProc)";
    return;
  }
  user1_ = reinterpret_cast<HostUser>(this);
  user2_ = user1_ ^ kUser2Salt;
  uint64_t local = 0;
  routine<VwLocalUpFn>(kRtnLocalUp)(0, &local, proc_);
  for (const Binding& b : kBindings) routine<VwSetSoRtnFn>(kRtnSetSoRtn)(b.id, b.routine, proc_);
  routine<VwSetUserFn>(kRtnSetUser)(user1_, user2_, proc_);
}

Session::~Session() {
  if (!proc_) return;
  if (open_) close();
  routine<VwFreeProcFn>(kRtnFreeProc)(proc_);
}

void Session::beginCall(SectionStart* start, Failures* failures, LineTarget target) {
  start_ = start;
  failures_ = failures;
  target_ = target;
  inPalette_ = false;
  stop_ = false;
  lastBreak_.reset();
}

int16_t Session::open(int16_t type, std::string& typeName) {
  // Exactly the room the host promises, zeroed; no host values.
  uint8_t info[DIB_FILTER_INFO_BYTES] = {};
  beginCall(nullptr, nullptr, {});
  const int16_t status =
      routine<VwStreamOpenFn>(kRtnStreamOpen)(file_.file(), type, 0, info, proc_);
  file_.endOfCall();
  open_ = true;
  const char* name = reinterpret_cast<const char*>(info + DIB_FILTER_INFO_NAME_OFFSET);
  typeName.assign(name, strnlen(name, sizeof info - DIB_FILTER_INFO_NAME_OFFSET));
  return status;
}

int16_t Session::section(SectionStart& start, Failures& failures) {
  beginCall(&start, &failures, {});
  const int16_t status = routine<VwStreamFileFn>(kRtnStreamSection)(file_.file(), proc_);
  file_.endOfCall();
  start_ = nullptr;
  failures_ = nullptr;
  return status;
}

int16_t Session::read(uint64_t lineBytes, LineTarget target, Failures& failures) {
  beginCall(nullptr, &failures, target);
  lineBytes_ = lineBytes;
  linesRead_ = 0;
  const int16_t status = routine<VwStreamFileFn>(kRtnStreamRead)(file_.file(), proc_);
  file_.endOfCall();
  failures_ = nullptr;
  target_ = {};
  return status;
}

void Session::close() {
  beginCall(nullptr, nullptr, {});
  routine<VwStreamCloseFn>(kRtnStreamClose)(file_.file(), proc_);
  open_ = false;
}

void Session::save(SavedPosition& p) {
  p.data.assign(dataBytes_, 0);
  p.section.assign(sectionBytes_, 0);
  beginCall(nullptr, nullptr, {});
  p.tellStatus = routine<VwStreamFileFn>(kRtnStreamTell)(file_.file(), proc_);
  routine<VwGetDataFn>(kRtnGetData)(p.data.data(), proc_);
  routine<VwGetDataFn>(kRtnGetSectionData)(p.section.data(), proc_);
}

int16_t Session::restore(const SavedPosition& p) {
  beginCall(nullptr, nullptr, {});
  routine<VwSetDataFn>(kRtnSetData)(p.data.data(), proc_);
  routine<VwSetDataFn>(kRtnSetSectionData)(p.section.data(), proc_);
  return routine<VwStreamFileFn>(kRtnStreamSeek)(file_.file(), proc_);
}

}  // namespace dibread
