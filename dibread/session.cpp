/*
 * Drives the filter through its routine table and collects what it reports through callbacks. The
 * constructor checks the table, obtains a state record and registers the callbacks; open must come
 * before section and read. Each call first goes through beginCall, which sets where the callbacks
 * may write: section fills a SectionStart, read hands lines to a target, the others collect
 * nothing. The callbacks find their session again from two user values. save and restore copy the
 * filter's state out and back, so that an earlier position can be taken up again.
 */
#include "dibread/session.h"

#include <algorithm>
#include <cstring>

namespace dibread {

namespace {

// Tells the session's second user value from its first.
constexpr DIBF_HostUser kUser2Salt = 0x6469627265616432ULL;

uint16_t readU16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// Keeps the first codes only, while the total goes on counting and stops at its maximum rather
// than wrapping to 0.
void Failures::add(uint32_t code) {
  if (kept.size() < DIBREAD_FAILURES_KEPT) kept.push_back(code);
  if (total != UINT32_MAX) ++total;
}

// Being nested, it may touch the session's private members, which the free callback functions
// below cannot.
struct Session::Access {
  static Session* enter(DIBF_HostUser u1, DIBF_HostUser u2) {
    auto* s = reinterpret_cast<Session*>(u1);
    // A value the filter did not keep would lead anywhere: both must match.
    if (!s || u2 != (u1 ^ kUser2Salt)) return nullptr;
    return s;
  }

  static uint16_t onBreak(Session& s, uint16_t kind) {
    s.lastBreak_ = kind;
    // The filter can report the last image done while a section is being started; that section
    // then has no lines to read.
    if (kind == DIBF_BREAK_LAST_IMAGE_DONE && s.start_) s.start_->noPixels = true;
    // A stop is asked for only at the break after a line. At other breaks the filter goes on, even
    // if the target or the file has failed.
    return kind == DIBF_BREAK_AFTER_LINE && (s.stop_ || s.file_.failed()) ? DIBF_BREAK_STOP
                                                                        : DIBF_BREAK_GO_ON;
  }
  static void onFailure(Session& s, uint32_t code) {
    if (s.failures_) s.failures_->add(code);
  }
  static void onHeader(Session& s, const DIBF_BitmapHeaderRecord* record) {
    if (!record || !s.start_) return;
    // Copied, so that nothing here depends on the filter's record once the callback returns.
    std::memcpy(&s.start_->header, record, sizeof s.start_->header);
    s.start_->hasHeader = true;
  }
  static void onPaletteBegin(Session& s) {
    if (!s.start_) return;
    s.inPalette_ = true;
    // A second palette in the same section start replaces the first instead of adding to it.
    s.start_->palette.clear();
  }
  static void onPaletteEntry(Session& s, uint32_t r, uint32_t g, uint32_t b) {
    // inPalette_ is set only when start_ is, and beginCall clears it, so start_ needs no test of
    // its own here. Entries past 256 are dropped, as an index has at most 8 bits.
    if (!s.inPalette_ || s.start_->palette.size() >= 256) return;
    // The filter hands over bytes, zero-extended.
    auto byte = [](uint32_t v) { return static_cast<uint8_t>(std::min<uint32_t>(v, 255)); };
    s.start_->palette.push_back(dibread_rgb{byte(r), byte(g), byte(b)});
  }
  static void onPaletteEnd(Session& s) { s.inPalette_ = false; }
  static void onScanLine(Session& s, const uint8_t* line) {
    // Lines that arrive during a section start, or with no target, are neither passed on nor
    // counted.
    if (s.start_ || !s.target_.line) return;
    ++s.linesRead_;
    // A null line still counts and reaches the target, with length 0. A nonzero answer only sets
    // the flag; onBreak acts on it after the line.
    if (s.target_.line(s.target_.context, line, line ? s.lineBytes_ : 0) != 0) s.stop_ = true;
  }
  static void onTagBegin(Session& s, uint32_t kind, const void* record) {
    if (kind != DIBF_TAG_PROPERTY || !record || !s.start_) return;
    // The property number at offset 0, its value at offset 8.
    uint32_t property;
    uint32_t value;
    std::memcpy(&property, record, 4);
    std::memcpy(&value, static_cast<const uint8_t*>(record) + 8, 4);
    if (property == DIBF_PROPERTY_FILE_DEPTH) s.start_->bitCount = value;
  }
  static void onStreamInfo(Session& s) {
    if (s.start_) s.start_->multiImage = true;
  }
};

namespace {

using A = Session::Access;

// The empty routines exist only to be bound in kBindings.
void outChar(uint16_t, DIBF_HostUser, DIBF_HostUser) {}
uint16_t outBreak(uint16_t kind, uint32_t, DIBF_HostUser u1, DIBF_HostUser u2) {
  Session* s = A::enter(u1, u2);
  // With user values that do not match there is no session to ask, so the answer is a plain 0.
  return s ? A::onBreak(*s, kind) : 0;
}
void outSectionKind(uint32_t, uint32_t, uint32_t, DIBF_HostUser, DIBF_HostUser) {}
void outFailure(uint32_t code, DIBF_HostUser u1, DIBF_HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onFailure(*s, code);
}
void outBitmapHeader(const DIBF_BitmapHeaderRecord* record, DIBF_HostUser u1, DIBF_HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onHeader(*s, record);
}
void outPaletteBegin(DIBF_HostUser u1, DIBF_HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onPaletteBegin(*s);
}
void outPaletteEntry(uint32_t r, uint32_t g, uint32_t b, DIBF_HostUser u1, DIBF_HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onPaletteEntry(*s, r, g, b);
}
void outPaletteEnd(DIBF_HostUser u1, DIBF_HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onPaletteEnd(*s);
}
void outScanLine(const uint8_t* line, DIBF_HostUser u1, DIBF_HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onScanLine(*s, line);
}
void outTagBegin(uint32_t kind, uint32_t, const void* record, DIBF_HostUser u1, DIBF_HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onTagBegin(*s, kind, record);
}
void outTagEnd(uint32_t, uint32_t, DIBF_HostUser, DIBF_HostUser) {}
void outTagAttribute(uint32_t, uint32_t, uint32_t, DIBF_HostUser, DIBF_HostUser) {}
void outTagData(uint16_t, uint32_t, const void*, DIBF_HostUser, DIBF_HostUser) {}
void outStreamInfo(uint32_t, DIBF_HostUser u1, DIBF_HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::onStreamInfo(*s);
}

template <typename Fn>
DIBF_OutRoutine asOut(Fn fn) {
  // The cast drops the signature, so the compiler cannot check it: each routine must have exactly
  // the parameters the filter passes for the id it is bound to.
  return reinterpret_cast<DIBF_OutRoutine>(fn);
}

struct Binding {
  int16_t id;
  DIBF_OutRoutine routine;
};

// Every output routine the filter may call is bound, so that none is left
// to a default of the filter's.
const Binding kBindings[] = {
    {DIBF_OUT_CHAR, asOut(&outChar)},
    {DIBF_OUT_BREAK, asOut(&outBreak)},
    {DIBF_OUT_SECTION_KIND, asOut(&outSectionKind)},
    {DIBF_OUT_FAILURE, asOut(&outFailure)},
    {DIBF_OUT_BITMAP_HEADER, asOut(&outBitmapHeader)},
    {DIBF_OUT_PALETTE_BEGIN, asOut(&outPaletteBegin)},
    {DIBF_OUT_PALETTE_ENTRY, asOut(&outPaletteEntry)},
    {DIBF_OUT_PALETTE_END, asOut(&outPaletteEnd)},
    {DIBF_OUT_SCAN_LINE, asOut(&outScanLine)},
    {DIBF_OUT_TAG_BEGIN, asOut(&outTagBegin)},
    {DIBF_OUT_TAG_END, asOut(&outTagEnd)},
    {DIBF_OUT_TAG_ATTRIBUTE, asOut(&outTagAttribute)},
    {DIBF_OUT_TAG_DATA, asOut(&outTagData)},
    {DIBF_OUT_STREAM_INFO, asOut(&outStreamInfo)},
};
// Stops the build when a binding is added or removed without this count being changed too.
static_assert(sizeof(kBindings) / sizeof(kBindings[0]) == 14);

// The routines dibread cannot do without, with their names for the error.
struct Needed {
  int index;
  const char* name;
};
const Needed kNeeded[] = {
    {DIBF_RTN_STREAM_OPEN, "VwStreamOpen"},     {DIBF_RTN_STREAM_SECTION, "VwStreamSection"},
    {DIBF_RTN_STREAM_READ, "VwStreamRead"},     {DIBF_RTN_STREAM_TELL, "VwStreamTell"},
    {DIBF_RTN_STREAM_SEEK, "VwStreamSeek"},     {DIBF_RTN_GET_INFO, "VwGetInfo"},
    {DIBF_RTN_GET_DATA, "VwGetData"},           {DIBF_RTN_SET_DATA, "VwSetData"},
    {DIBF_RTN_LOCAL_UP, "VwLocalUp"},           {DIBF_RTN_ALLOC_PROC, "VwAllocProc"},
    {DIBF_RTN_FREE_PROC, "VwFreeProc"},         {DIBF_RTN_SET_USER, "VwSetUser"},
    {DIBF_RTN_SET_SO_RTN, "VwSetSoRtn"},         {DIBF_RTN_STREAM_CLOSE, "VwStreamClose"},
    {DIBF_RTN_GET_SECTION_DATA, "VwGetSectionData"}, {DIBF_RTN_SET_SECTION_DATA, "VwSetSectionData"},
};

// The size of a save block as the filter reports it, or `fallback`.
size_t saveBlockBytes(DIBF_GetInfoFn getInfo, uint16_t query, size_t fallback) {
  uint8_t area[4] = {};
  // A query that returns 0 and a reported size of 0 both lead to the fallback, so a block is not
  // sized as empty on the filter's word.
  if (getInfo(area, query) == 0) return fallback;
  const uint16_t n = readU16(area);
  return n ? n : fallback;
}

}  // namespace

Session::Session(FileObject& file, dibread_get_routines_fn getRoutines) : file_(file) {
  (getRoutines ? getRoutines : &VwGetRtns)(table_, DIBF_ROUTINE_TABLE_LEVEL);
  // Checked before any routine is called, as the calls below use table entries without testing
  // them.
  for (const Needed& n : kNeeded) {
    if (!table_[n.index]) {
      error_ = std::string("the filter's routine table has no ") + n.name;
      return;
    }
  }
  const auto getInfo = routine<DIBF_GetInfoFn>(DIBF_RTN_GET_INFO);
  dataBytes_ = saveBlockBytes(getInfo, DIBF_QUERY_FILTER_DATA_SIZE, DIBF_FILTER_DATA_BYTES);
  sectionBytes_ =
      saveBlockBytes(getInfo, DIBF_QUERY_SECTION_DATA_SIZE, DIBF_SECTION_DATA_BYTES);
  proc_ = routine<DIBF_AllocProcFn>(DIBF_RTN_ALLOC_PROC)();
  if (!proc_) {
    error_ = "the filter gave no state record (VwAllocProc)";
    return;
  }
  // The filter is given this object's address, so the session must stay where it is for as long as
  // the state record lives.
  user1_ = reinterpret_cast<DIBF_HostUser>(this);
  user2_ = user1_ ^ kUser2Salt;
  uint64_t local = 0;
  routine<DIBF_LocalUpFn>(DIBF_RTN_LOCAL_UP)(0, &local, proc_);
  // Routines and user values are set before any stream call, since the callbacks need both to
  // reach the session.
  for (const Binding& b : kBindings) routine<DIBF_SetSoRtnFn>(DIBF_RTN_SET_SO_RTN)(b.id, b.routine, proc_);
  routine<DIBF_SetUserFn>(DIBF_RTN_SET_USER)(user1_, user2_, proc_);
}

Session::~Session() {
  if (!proc_) return;
  // Closing uses the state record, so it must come before the record is freed.
  if (open_) close();
  routine<DIBF_FreeProcFn>(DIBF_RTN_FREE_PROC)(proc_);
}

void Session::beginCall(SectionStart* start, Failures* failures, LineTarget target) {
  start_ = start;
  failures_ = failures;
  target_ = target;
  inPalette_ = false;
  stop_ = false;
  // Every call clears the last break, save and restore included, so it has to be looked at before
  // the next call.
  lastBreak_.reset();
}

int16_t Session::open(int16_t type, std::string& typeName) {
  // Zeroed, and without host values: the filter asks no host option.
  DIBF_FilterInfo info{};
  beginCall(nullptr, nullptr, {});
  const int16_t status =
      routine<DIBF_StreamOpenFn>(DIBF_RTN_STREAM_OPEN)(file_.file(), type, 0, &info, proc_);
  file_.endOfCall();
  // Set whatever the status, so the destructor also closes after an open that reported an error.
  open_ = true;
  // The length is bounded by the array, so a name that fills it without a terminator is not read
  // past its end.
  typeName.assign(info.name, strnlen(info.name, sizeof info.name));
  return status;
}

int16_t Session::section(SectionStart& start, Failures& failures) {
  beginCall(&start, &failures, {});
  const int16_t status = routine<DIBF_StreamFileFn>(DIBF_RTN_STREAM_SECTION)(file_.file(), proc_);
  file_.endOfCall();
  // The caller owns both objects; dropping the pointers keeps a later callback from writing into
  // them.
  start_ = nullptr;
  failures_ = nullptr;
  return status;
}

int16_t Session::read(uint64_t lineBytes, LineTarget target, Failures& failures) {
  beginCall(nullptr, &failures, target);
  // Passed to the target as the length of each line that is not null. The filter does not tell the
  // length with the line, so the caller's value must be right.
  lineBytes_ = lineBytes;
  linesRead_ = 0;
  const int16_t status = routine<DIBF_StreamFileFn>(DIBF_RTN_STREAM_READ)(file_.file(), proc_);
  file_.endOfCall();
  failures_ = nullptr;
  target_ = {};
  return status;
}

void Session::close() {
  beginCall(nullptr, nullptr, {});
  routine<DIBF_StreamCloseFn>(DIBF_RTN_STREAM_CLOSE)(file_.file(), proc_);
  // Keeps the destructor from closing a second time.
  open_ = false;
}

void Session::save(SavedPosition& p) {
  // The filter gets only a pointer, no length, so the blocks must have the sizes found in the
  // constructor.
  p.data.assign(dataBytes_, 0);
  p.section.assign(sectionBytes_, 0);
  beginCall(nullptr, nullptr, {});
  // The tell comes before the two blocks are copied out, and restore mirrors this by putting both
  // back before it seeks.
  p.tellStatus = routine<DIBF_StreamFileFn>(DIBF_RTN_STREAM_TELL)(file_.file(), proc_);
  routine<DIBF_GetDataFn>(DIBF_RTN_GET_DATA)(p.data.data(), proc_);
  routine<DIBF_GetDataFn>(DIBF_RTN_GET_SECTION_DATA)(p.section.data(), proc_);
}

// Takes only a position filled by save, as the block sizes are not checked here. The status
// returned is that of the seek.
int16_t Session::restore(const SavedPosition& p) {
  beginCall(nullptr, nullptr, {});
  routine<DIBF_SetDataFn>(DIBF_RTN_SET_DATA)(p.data.data(), proc_);
  routine<DIBF_SetDataFn>(DIBF_RTN_SET_SECTION_DATA)(p.section.data(), proc_);
  return routine<DIBF_StreamFileFn>(DIBF_RTN_STREAM_SEEK)(file_.file(), proc_);
}

}  // namespace dibread
