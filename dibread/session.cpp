/*
 * Drives a loaded filter through its routine table and turns the filter's callbacks into calls on
 * a Sink. The constructor fetches and checks the table, allocates the filter's state record and
 * binds the output routines; open, section, read and close then each make one call into the
 * filter. While a call runs, a thread-local pointer names the session, and callbacks go through
 * Session::Access, which checks the user values before passing output on. A sink's exception is
 * held until the filter has returned and is rethrown by into. The loop in drive steers by the last
 * break the filter reported.
 */
#include "dibread/session.h"

#include <cstring>

#include "dibfilter/hostlibs.h"
#include "dibread/image_events.h"

namespace dibread {

namespace {

// The session whose call into the filter is in progress on this thread. The
// output routines and the option hook reach their session through it, so
// that user values the filter corrupted can be reported instead of followed.
thread_local Session* tCurrent = nullptr;

// Declared ahead of its definition because Calling installs it, while its body needs
// Session::Access, which comes later.
int32_t optionHook(uint64_t handle, uint32_t option, void* value, uint32_t* size);

// Marks the session current for the duration of one call into the filter.
class Calling {
 public:
  // Keeps the session that was current before, so that calls can nest: if a sink starts another
  // call from inside a callback, the outer session is current again once the inner one ends.
  explicit Calling(Session& s) : previous_(tCurrent) {
    tCurrent = &s;
    TornilSetOptionHook(&optionHook);
  }
  ~Calling() {
    tCurrent = previous_;
    // Only the outermost Calling removes the hook; an inner one leaves it in place for the filter
    // call still running around it.
    if (!previous_) TornilSetOptionHook(nullptr);
  }
  Calling(const Calling&) = delete;
  Calling& operator=(const Calling&) = delete;

 private:
  Session* previous_;
};

// Tells the session's second user value from its first.
constexpr DIBF_HostUser kUser2Salt = 0x6469626873743232ULL;

// Copies the bytes, since the pointer may not be aligned for a uint16_t.
uint16_t readU16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The routines of the table, with their names for the errors: those a drive
// cannot do without, then those that save and restore a position.
struct Routine {
  int index;
  const char* name;
};
// The constructor refuses a filter that lacks one of these. DIBF_RTN_GET_INFO is in neither list
// because saveBlockBytes can do without it.
constexpr Routine kDriveRoutines[] = {
    {DIBF_RTN_STREAM_OPEN, "VwStreamOpen"},   {DIBF_RTN_STREAM_SECTION, "VwStreamSection"},
    {DIBF_RTN_STREAM_READ, "VwStreamRead"},   {DIBF_RTN_LOCAL_UP, "VwLocalUp"},
    {DIBF_RTN_ALLOC_PROC, "VwAllocProc"},     {DIBF_RTN_FREE_PROC, "VwFreeProc"},
    {DIBF_RTN_SET_USER, "VwSetUser"},         {DIBF_RTN_SET_SO_RTN, "VwSetSoRtn"},
    {DIBF_RTN_STREAM_CLOSE, "VwStreamClose"},
};
constexpr Routine kSaveRoutines[] = {
    {DIBF_RTN_STREAM_TELL, "VwStreamTell"},         {DIBF_RTN_GET_DATA, "VwGetData"},
    {DIBF_RTN_GET_SECTION_DATA, "VwGetSectionData"}, {DIBF_RTN_SET_DATA, "VwSetData"},
    {DIBF_RTN_SET_SECTION_DATA, "VwSetSectionData"}, {DIBF_RTN_STREAM_SEEK, "VwStreamSeek"},
};

// The size of a save block as the filter reports it, or `fallback`.
size_t saveBlockBytes(DIBF_GetInfoFn getInfo, uint16_t query, size_t fallback) {
  // Three cases end in the fallback: no info routine, a query answered with 0, and a reported size
  // of 0. The size is read as 16 bits, so a filter can report at most 65535 bytes.
  if (!getInfo) return fallback;
  uint8_t area[4] = {};
  if (getInfo(area, query) == 0) return fallback;
  const uint16_t n = readU16(area);
  return n ? n : fallback;
}

}  // namespace

// Nested in Session so that the plain functions bound into the filter can reach the session's
// private state through it.
struct Session::Access {
  // The current session, after checking the user values of the call; null
  // when the call goes nowhere.
  static Session* enter(DIBF_HostUser u1, DIBF_HostUser u2) {
    Session* s = tCurrent;
    // After a sink threw, the rest of the call's output goes nowhere.
    if (!s || s->thrown_) return nullptr;
    // The values are only compared, never turned into a pointer; the session comes from tCurrent.
    // A mismatch is reported first, and then the sink decides whether the call still counts.
    if (u1 != s->user1_ || u2 != s->user2_) {
      if (!guard(*s, [&] { s->sink_.onUserMismatch(u1, u2); })) return nullptr;
      if (!s->sink_.takesMismatchedCalls()) return nullptr;
    }
    return s;
  }
  // Runs a sink's handler; what it throws is kept for the end of the call.
  template <typename Fn>
  static bool guard(Session& s, Fn fn) {
    // Nothing a sink throws may unwind through the filter's own frames, so it stops here and into
    // rethrows it after the filter has returned.
    try {
      fn();
      return true;
    } catch (...) {
      s.thrown_ = std::current_exception();
      return false;
    }
  }
  // The current session's ImageEvents when the call is the session's own
  // (its user values) and nothing was thrown; null otherwise, and the call
  // goes the general way.
  static ImageEvents* imageEvents(DIBF_HostUser u1, DIBF_HostUser u2) {
    // Reports nothing itself: on a mismatch the caller falls back to event, whose enter tells the
    // sink about the wrong values.
    Session* s = tCurrent;
    if (!s || !s->events_ || s->thrown_ || u1 != s->user1_ || u2 != s->user2_) return nullptr;
    return s->events_;
  }
  template <typename Fn>
  static void event(DIBF_HostUser u1, DIBF_HostUser u2, Fn fn) {
    if (Session* s = enter(u1, u2)) guard(*s, [&] { fn(s->sink_); });
  }
  // Reads 13 fields of 4 bytes, so a record must hold at least 52 bytes. Width and depth are kept
  // because scan lines arrive without a length; a null record leaves the earlier ones standing.
  static void header(Session& s, const DIBF_BitmapHeaderRecord* record) {
    if (record) {
      uint32_t fields[13];
      std::memcpy(fields, record, sizeof fields);
      s.lineWidth_ = fields[2];
      s.lineDepth_ = fields[6];
    }
    s.sink_.onBitmapHeader(record);
  }
  static void scanLine(Session& s, const uint8_t* line) {
    ++s.lines_;
    // Widened to 64 bits before multiplying, so large header values do not wrap. The length is
    // rounded up to whole bytes with no row padding: 10 pixels of 1 bit make 10 bits, (10 + 7) / 8
    // = 2 bytes. A null line is counted too, but passed on with length 0.
    const uint64_t bits = uint64_t{s.lineWidth_} * s.lineDepth_;
    const uint64_t bytes = line ? (bits + 7) / 8 : 0;
    if (s.events_)
      s.events_->onScanLine(line, bytes);  // ImageEvents is final: no virtual call
    else
      s.sink_.onScanLine(line, bytes);
  }
  static uint16_t lineBreak(DIBF_HostUser u1, DIBF_HostUser u2, uint16_t kind, uint32_t arg) {
    Session* s = tCurrent;
    // Tested before enter, which would return null here and lead to the answer 0 instead of a
    // request to stop.
    if (s && s->thrown_) {
      // A sink failed: the filter is asked to stop after this line.
      s->lastBreak_ = kind;
      return kind == DIBF_BREAK_AFTER_LINE ? DIBF_BREAK_STOP : DIBF_BREAK_GO_ON;
    }
    s = enter(u1, u2);
    // A call that enter turns away leaves lastBreak_ as it was, so it cannot steer drive.
    if (!s) return 0;
    // Recorded before the sink runs, so the break is known even if the sink throws.
    s->lastBreak_ = kind;
    uint16_t answer = 0;
    const bool ok = guard(*s, [&] {
      if (ImageEvents* events = s->events_) {
        answer = kind == DIBF_BREAK_AFTER_LINE ? events->answerLineBreak(arg) : 0;
        events->onBreak(kind, arg, answer);
        return;
      }
      answer = kind == DIBF_BREAK_AFTER_LINE ? s->sink_.answerLineBreak(arg) : 0;
      s->sink_.onBreak(kind, arg, answer);
    });
    if (ok) return answer;
    // The sink threw during this very break, so the filter gets the same answer as it would for
    // later breaks of this call.
    return kind == DIBF_BREAK_AFTER_LINE ? DIBF_BREAK_STOP : DIBF_BREAK_GO_ON;
  }
  static int32_t option(uint32_t option, void* value, uint32_t* size) {
    Session* s = tCurrent;
    if (!s || s->thrown_) return 0;
    guard(*s, [&] { s->sink_.onOption(option, size); });
    // Writes 4 bytes, and only where they fit: a given size below 4 leaves the value untouched,
    // while a null size is taken as room enough.
    if (value && (!size || *size >= sizeof(uint32_t))) {
      const uint32_t v = s->options_.optionValue;
      std::memcpy(value, &v, sizeof v);
    }
    return 0;
  }
};

namespace {

using A = Session::Access;

int32_t optionHook(uint64_t, uint32_t option, void* value, uint32_t* size) {
  return A::option(option, value, size);
}

void outChar(uint16_t c, DIBF_HostUser u1, DIBF_HostUser u2) {
  A::event(u1, u2, [&](Sink& k) { k.onChar(c); });
}
uint16_t outBreak(uint16_t kind, uint32_t arg, DIBF_HostUser u1, DIBF_HostUser u2) {
  return A::lineBreak(u1, u2, kind, arg);
}
void outSectionKind(uint32_t a, uint32_t b, uint32_t c, DIBF_HostUser u1, DIBF_HostUser u2) {
  A::event(u1, u2, [&](Sink& k) { k.onSectionKind(a, b, c); });
}
void outFailure(uint32_t code, DIBF_HostUser u1, DIBF_HostUser u2) {
  A::event(u1, u2, [&](Sink& k) { k.onFailure(code); });
}
void outBitmapHeader(const DIBF_BitmapHeaderRecord* record, DIBF_HostUser u1, DIBF_HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::guard(*s, [&] { A::header(*s, record); });
}
void outPaletteBegin(DIBF_HostUser u1, DIBF_HostUser u2) {
  A::event(u1, u2, [&](Sink& k) { k.onPaletteBegin(); });
}
void outPaletteEntry(uint32_t r, uint32_t g, uint32_t b, DIBF_HostUser u1, DIBF_HostUser u2) {
  // Shortcut for image sinks, skipping the general event path. After a sink has thrown, both
  // routes drop the entry.
  if (ImageEvents* events = A::imageEvents(u1, u2)) return events->paletteEntry(r, g, b);
  A::event(u1, u2, [&](Sink& k) { k.onPaletteEntry(r, g, b); });
}
void outPaletteEnd(DIBF_HostUser u1, DIBF_HostUser u2) {
  A::event(u1, u2, [&](Sink& k) { k.onPaletteEnd(); });
}
void outScanLine(const uint8_t* line, DIBF_HostUser u1, DIBF_HostUser u2) {
  if (Session* s = A::enter(u1, u2)) A::guard(*s, [&] { A::scanLine(*s, line); });
}
void outTagBegin(uint32_t kind, uint32_t id, const void* record, DIBF_HostUser u1, DIBF_HostUser u2) {
  A::event(u1, u2, [&](Sink& k) { k.onTagBegin(kind, id, record); });
}
void outTagEnd(uint32_t kind, uint32_t id, DIBF_HostUser u1, DIBF_HostUser u2) {
  A::event(u1, u2, [&](Sink& k) { k.onTagEnd(kind, id); });
}
void outTagAttribute(uint32_t a, uint32_t b, uint32_t property, DIBF_HostUser u1, DIBF_HostUser u2) {
  A::event(u1, u2, [&](Sink& k) { k.onTagAttribute(a, b, property); });
}
void outTagData(uint16_t count, uint32_t b, const void* value, DIBF_HostUser u1, DIBF_HostUser u2) {
  A::event(u1, u2, [&](Sink& k) { k.onTagData(count, b, value); });
}
void outStreamInfo(uint32_t value, DIBF_HostUser u1, DIBF_HostUser u2) {
  A::event(u1, u2, [&](Sink& k) { k.onStreamInfo(value); });
}

template <typename Fn>
DIBF_OutRoutine asOut(Fn fn) {
  // Erases the signature so that all routines fit one table; each must therefore match exactly
  // what the filter calls under its id.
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
// Adding or removing a binding means changing this count as well.
static_assert(sizeof(kBindings) / sizeof(kBindings[0]) == 14);

}  // namespace

template <typename Fn>
Fn Session::routine(int index) const {
  // Gives null for an entry the filter left empty. The constructor vouches only for
  // kDriveRoutines, so other indices need a test before the call.
  return reinterpret_cast<Fn>(table_[static_cast<size_t>(index)]);
}

template <typename Call>
auto Session::into(Call call) {
  // Starts each call with no exception pending; a leftover one would make the callbacks drop all
  // output.
  thrown_ = nullptr;
  // Destroyed before Calling, so endOfCall runs while the session is still current, and before a
  // kept exception is rethrown.
  struct Settle {
    Session& s;
    ~Settle() { s.file_.endOfCall(); }
  };
  auto result = [&] {
    Calling calling(*this);
    Settle settle{*this};
    return call();
  }();
  if (thrown_) {
    std::exception_ptr e = thrown_;
    // Cleared before the rethrow, so that the session can still make calls afterwards, such as the
    // close in the destructor.
    thrown_ = nullptr;
    std::rethrow_exception(e);
  }
  return result;
}

Session::Session(DIBF_GetRtnsFn getRtns, FileObject& file, Sink& sink, DriveOptions options)
    : table_(DIBF_ROUTINE_TABLE_ENTRIES, nullptr),
      file_(file),
      sink_(sink),
      events_(dynamic_cast<ImageEvents*>(&sink)),
      options_(options) {
  if (!getRtns) {
    error_ = "the filter has no VwGetRtns";
    return;
  }
  // The table was filled with nulls beforehand, so entries the filter does not write are seen as
  // absent.
  getRtns(table_.data(), DIBF_ROUTINE_TABLE_LEVEL);
  for (const Routine& r : kDriveRoutines) {
    if (!table_[static_cast<size_t>(r.index)]) {
      error_ = std::string("the filter's routine table has no ") + r.name;
      return;
    }
  }
  Calling calling(*this);
  const auto getInfo = routine<DIBF_GetInfoFn>(DIBF_RTN_GET_INFO);
  dataBytes_ = saveBlockBytes(getInfo, DIBF_QUERY_FILTER_DATA_SIZE, DIBF_FILTER_DATA_BYTES);
  sectionBytes_ = saveBlockBytes(getInfo, DIBF_QUERY_SECTION_DATA_SIZE, DIBF_SECTION_DATA_BYTES);
  proc_ = routine<DIBF_AllocProcFn>(DIBF_RTN_ALLOC_PROC)();
  if (!proc_) {
    error_ = "the filter gave no state record (VwAllocProc)";
    return;
  }
  user1_ = reinterpret_cast<DIBF_HostUser>(this);
  // The second value is derived from the first, so damage to either one shows. For a first value
  // of 0x1000 the second is 0x6469626873742232.
  user2_ = user1_ ^ kUser2Salt;
  uint64_t local = 0;
  routine<DIBF_LocalUpFn>(DIBF_RTN_LOCAL_UP)(0, &local, proc_);
  for (const Binding& b : kBindings) routine<DIBF_SetSoRtnFn>(DIBF_RTN_SET_SO_RTN)(b.id, b.routine, proc_);
  routine<DIBF_SetUserFn>(DIBF_RTN_SET_USER)(user1_, user2_, proc_);
}

Session::~Session() {
  if (!proc_) return;
  // A stream still open, for example after a sink's exception left drive, is closed first, because
  // closing needs the state record freed below.
  if (open_) {
    try {
      close();
    } catch (...) {
      // A sink's failure at the close has nobody left to tell.
    }
  }
  Calling calling(*this);
  routine<DIBF_FreeProcFn>(DIBF_RTN_FREE_PROC)(proc_);
}

// Returns an empty string when saving is possible. Ask before relying on save and restore, which
// skip a missing routine without an error.
std::string Session::cannotSave() const {
  for (const Routine& r : kSaveRoutines)
    if (!table_[static_cast<size_t>(r.index)])
      return std::string("the filter's routine table has no ") + r.name;
  return {};
}

int16_t Session::open(int16_t type) {
  sink_.onOpen(type);
  // Exactly the room the host promises, zeroed, so that a filter writing past
  // it is caught by the memory checkers.
  std::vector<uint8_t> info(DIBF_FILTER_INFO_BYTES, 0);
  if (options_.hostValues) {
    // Stores the address of the host values, not the values themselves, in bytes 16 to 23 of the
    // block.
    const uint64_t* values = hostValues_;
    std::memcpy(info.data() + 16, &values, sizeof values);
  }
  lastBreak_.reset();
  lineWidth_ = 0;
  lineDepth_ = 0;
  // Set before the call, so that the destructor also closes a stream whose opening ended in an
  // exception.
  open_ = true;
  const int16_t status = into([&] {
    return routine<DIBF_StreamOpenFn>(DIBF_RTN_STREAM_OPEN)(file_.file(), type, 0, info.data(), proc_);
  });
  OpenAnswer answer;
  answer.status = status;
  std::memcpy(&answer.kind, info.data(), 4);
  std::memcpy(&answer.flags, info.data() + 4, 4);
  const char* name = reinterpret_cast<const char*>(info.data() + DIBF_FILTER_INFO_NAME_OFFSET);
  const size_t room = info.size() - DIBF_FILTER_INFO_NAME_OFFSET;
  // The length is bounded by the rest of the block, so a name without a terminating zero is not
  // read past its end.
  answer.name.assign(name, strnlen(name, room));
  sink_.onOpened(answer);
  return status;
}

int16_t Session::section() {
  sink_.onSection();
  lastBreak_.reset();
  // If a sink threw, into throws here and onSectionDone is not called; read and onReadDone behave
  // alike.
  const int16_t status = into(
      [&] { return routine<DIBF_StreamFileFn>(DIBF_RTN_STREAM_SECTION)(file_.file(), proc_); });
  sink_.onSectionDone(status);
  return status;
}

int16_t Session::read() {
  sink_.onRead();
  lastBreak_.reset();
  const int16_t status =
      into([&] { return routine<DIBF_StreamFileFn>(DIBF_RTN_STREAM_READ)(file_.file(), proc_); });
  sink_.onReadDone(status);
  return status;
}

void Session::close() {
  // Cleared first, so that a close ending in an exception is not repeated by the destructor.
  open_ = false;
  sink_.onClose();
  lastBreak_.reset();
  into([&] {
    routine<DIBF_StreamCloseFn>(DIBF_RTN_STREAM_CLOSE)(file_.file(), proc_);
    // A dummy value, because into stores the result of the call and cannot store void.
    return 0;
  });
}

// Fills a caller's record, whose buffers can be reused from one save to the next. The position is
// told before the two blocks are fetched; restore goes the other way, blocks first and seek last.
void Session::save(SavedPosition& p) {
  p.data.assign(dataBytes_, 0);
  p.section.assign(sectionBytes_, 0);
  Calling calling(*this);
  if (auto tell = routine<DIBF_StreamFileFn>(DIBF_RTN_STREAM_TELL)) p.tellStatus = tell(file_.file(), proc_);
  if (auto get = routine<DIBF_GetDataFn>(DIBF_RTN_GET_DATA)) get(p.data.data(), proc_);
  if (auto get = routine<DIBF_GetDataFn>(DIBF_RTN_GET_SECTION_DATA)) get(p.section.data(), proc_);
}

SavedPosition Session::save() {
  SavedPosition p;
  save(p);
  return p;
}

// The filter gets bare pointers without lengths, so the blocks must have the sizes this filter
// reported, as those from save do. Returns -1 if there is no seek routine.
int16_t Session::restore(const SavedPosition& position) {
  Calling calling(*this);
  if (auto set = routine<DIBF_SetDataFn>(DIBF_RTN_SET_DATA)) set(position.data.data(), proc_);
  if (auto set = routine<DIBF_SetDataFn>(DIBF_RTN_SET_SECTION_DATA)) set(position.section.data(), proc_);
  auto seek = routine<DIBF_StreamFileFn>(DIBF_RTN_STREAM_SEEK);
  return seek ? seek(file_.file(), proc_) : int16_t{-1};
}

// Returns the status of the open alone; how sections and reads ended reaches only the sink. A
// failed open skips the loop but is still closed.
int16_t drive(Session& session, int16_t type) {
  const int16_t opened = session.open(type);
  bool more = opened == 0;
  while (more) {
    if (session.section() != 0 || session.lastBreak() == DIBF_BREAK_LAST_IMAGE_DONE) break;
    if (session.sink().limitReachedAtSection()) {
      session.sink().onLimit();
      break;
    }
    for (;;) {
      session.read();
      const std::optional<uint16_t> last = session.lastBreak();
      // An empty optional differs from both kinds, so a read that reported no break ends the whole
      // drive, as does any other kind of break.
      if (last != DIBF_BREAK_AFTER_LINE && last != DIBF_BREAK_IMAGE_DONE) {
        more = false;
        break;
      }
      // Checked after finished images too, so a limit reached on an image's last line stops the
      // drive before another section starts.
      if (session.sink().limitReached()) {
        session.sink().onLimit();
        more = false;
        break;
      }
      if (last == DIBF_BREAK_IMAGE_DONE) break;  // the next section
    }
  }
  session.close();
  return opened;
}

std::string driveFile(DIBF_GetRtnsFn getRtns, FileObject& file, int16_t type, Sink& sink,
                      DriveOptions options) {
  Session session(getRtns, file, sink, options);
  // Must come before drive, since a session with an error may have neither a state record nor a
  // full table.
  if (!session.error().empty()) return session.error();
  // The open status is dropped here; the sink has it from onOpened. An empty result therefore
  // means only that the session could be set up.
  drive(session, type);
  return {};
}

}  // namespace dibread
