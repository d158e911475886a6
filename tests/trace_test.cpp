// The host side: the trace text of every event kind, the driving sequence,
// stops and limits, user-value checks, type detection and the resume check,
// pinned with a small fake filter whose routines call the host's output
// routines with known arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/exports.h"
#include "host/host_api.h"
#include "support/bytes.h"
#include "support/hostile_files.h"
#include "dibread/crc32.h"
#include "dibread/detect.h"
#include "dibread/resume_check.h"
#include "dibread/session.h"
#include "dibread/trace.h"

namespace {

using dibtest::Bytes;
using dibtest::ByteWriter;

// ---------------------------------------------------------------------------
// The fake filter. Its stream routines run the current script; its record
// keeps the bound routines, the user values and a small position block.
// ---------------------------------------------------------------------------
namespace fake {

// The filter's record as the fake sees it. The host holds it as a FilterProc pointer and self()
// turns it back. What a run changes lives here, so separate records can be driven at the same
// time.
struct Proc {
  // Indexed by routine id, so the usable ids run from 1 to 144. setSoRtn fills the slots, and a
  // slot that was never bound stays null.
  OutRoutine out[145] = {};
  // u1 and u2 come in through setUser and go back as the last two arguments of each output call.
  // The host compares them, so they must be passed on unchanged.
  HostUser u1 = 0;
  HostUser u2 = 0;
  // Points at the host's own values and is not owned by the record. It is null when the trace runs
  // with noHostValues, so scripts that can run that way test it first.
  const uint64_t* hostValues = nullptr;
  // The part that getData saves and setData restores. A script must keep its position here:
  // whatever it keeps elsewhere is not rewound when the host restores a stop.
  struct Data {
    uint32_t pos;
    uint32_t section;
    uint32_t line;
    // Unused room that brings the block to 44 bytes: 3 * 4 for the counters and 32 here.
    uint8_t rest[32];
  } data{};
};
// getData and setData copy a literal 44 bytes, so a change of the block's size has to stop the
// build before it turns into a short copy or an overrun.
static_assert(sizeof(Proc::Data) == 44);

// What one test wants the filter to do. An empty `open` falls back to defaultOpen and an empty
// `read` returns 0, but `section` must be set: streamSection calls it without a test, and calling
// an empty std::function throws.
struct Script {
  std::function<int16_t(HostFile*, int16_t, uint8_t*, Proc&)> open;
  std::function<int16_t(HostFile*, Proc&)> section;
  std::function<int16_t(HostFile*, Proc&)> read;
  bool restoreIgnored = false;  // VwSetData keeps the record as it is
};

// The script the stream routines run, not owned. It must be set before a record is opened and must
// outlive the run. Threads may share it as long as nobody assigns it while they run and the script
// keeps no changing state of its own.
const Script* gScript = nullptr;

// The reverse of the cast in allocProc, so it is valid just for records made there.
Proc& self(FilterProc* p) { return *reinterpret_cast<Proc*>(p); }

// Casts the bound routine back to its own signature and adds the user values at the end. `Fn` and
// `id` have to name the same routine, because the compiler cannot check the pair and a call
// through the wrong type is undefined. The routine must be bound, as a null slot is not caught
// here.
template <typename Fn, typename... Args>
auto call(Proc& p, int id, Args... args) {
  return reinterpret_cast<Fn>(p.out[id])(args..., p.u1, p.u2);
}

void outChar(Proc& p, uint16_t c) { call<OutCharFn>(p, kOutChar, c); }
// Hands back the host's answer. An answer of 1 to a break after a line asks the filter to return
// from its read, which the line scripts here do.
uint16_t outBreak(Proc& p, uint16_t kind, uint32_t arg = 0) {
  return call<OutBreakFn>(p, kOutBreak, kind, arg);
}
void outSectionKind(Proc& p, uint32_t a, uint32_t b, uint32_t c) {
  call<OutSectionKindFn>(p, kOutSectionKind, a, b, c);
}
void outFailure(Proc& p, uint32_t code) { call<OutFailureFn>(p, kOutFailure, code); }
// A null record is passed through as it is, because EveryEventKind needs to see how the host
// traces one.
void outHeader(Proc& p, const BitmapHeaderRecord* r) {
  call<OutBitmapHeaderFn>(p, kOutBitmapHeader, r);
}
void outPaletteBegin(Proc& p) { call<OutPaletteBeginFn>(p, kOutPaletteBegin); }
void outPaletteEntry(Proc& p, uint32_t r, uint32_t g, uint32_t b) {
  call<OutPaletteEntryFn>(p, kOutPaletteEntry, r, g, b);
}
void outPaletteEnd(Proc& p) { call<OutPaletteEndFn>(p, kOutPaletteEnd); }
// No length goes with the line. The host works it out from the last header, so the buffer must
// hold at least width * depth bits, rounded up to whole bytes.
void outLine(Proc& p, const uint8_t* line) { call<OutScanLineFn>(p, kOutScanLine, line); }
void outTagBegin(Proc& p, uint32_t kind, uint32_t id, const void* r) {
  call<OutTagBeginFn>(p, kOutTagBegin, kind, id, r);
}
void outTagEnd(Proc& p, uint32_t kind, uint32_t id) { call<OutTagEndFn>(p, kOutTagEnd, kind, id); }
void outTagAttribute(Proc& p, uint32_t a, uint32_t b, uint32_t id) {
  call<OutTagAttributeFn>(p, kOutTagAttribute, a, b, id);
}
void outTagData(Proc& p, uint16_t n, uint32_t b, const void* v) {
  call<OutTagDataFn>(p, kOutTagData, n, b, v);
}
void outStreamInfo(Proc& p, uint32_t v) { call<OutStreamInfoFn>(p, kOutStreamInfo, v); }

// The width goes in twice and the depth once; the rest is fixed. So header(3, 1, 4) is traced as
// "OutBitmapHeader 52 9 3 1 3 1 4 1 72 72 0 0 0".
BitmapHeaderRecord header(uint32_t width, uint32_t height, uint32_t depth) {
  return BitmapHeaderRecord{52, 9, width, height, width, 1, depth, 1, 72, 72, {0, 0, 0}};
}

// Writes what the trace prints after the status of the open: for "Fake" that is 4 0x00030100
// "Fake". The name is copied with its closing zero and without a length check, so it has to be
// short enough for the host's buffer. memcpy is used because a byte buffer promises no alignment
// for a uint32_t.
void fillInfo(uint8_t* info, const char* name) {
  const uint32_t kind = 4, flags = 0x30100;
  std::memcpy(info, &kind, 4);
  std::memcpy(info + 4, &flags, 4);
  std::memcpy(info + DIB_FILTER_INFO_NAME_OFFSET, name, std::strlen(name) + 1);
}

// Stands in for a script without an `open`: it fills the info and accepts the file with status 0.
int16_t defaultOpen(HostFile*, int16_t, uint8_t* info, Proc&) {
  fillInfo(info, "Fake");
  return 0;
}

// The host passes the address of its values inside the info buffer, at byte 16. It is copied out
// before the script runs, since the script writes to the same buffer.
int16_t streamOpen(HostFile* f, int16_t type, uint64_t, void* info, FilterProc* proc) {
  auto* bytes = static_cast<uint8_t*>(info);
  const uint64_t* values;
  std::memcpy(&values, bytes + 16, sizeof values);
  self(proc).hostValues = values;
  self(proc).data = {};
  return (gScript->open ? gScript->open : defaultOpen)(f, type, bytes, self(proc));
}
int16_t streamSection(HostFile* f, FilterProc* proc) { return gScript->section(f, self(proc)); }
// Without a script the read returns 0 and makes no OutBreak, which the host takes as the end of
// the drive.
int16_t streamRead(HostFile* f, FilterProc* proc) {
  return gScript->read ? gScript->read(f, self(proc)) : int16_t{0};
}
// Keeps the file position in the saved block for streamSeek. The status is 0 even if Tell fails;
// the position then stays 0xFFFFFFFF, as a failing Tell writes nothing.
int16_t streamTell(HostFile* f, FilterProc* proc) {
  uint32_t pos = 0xFFFFFFFF;
  f->Tell(f, &pos);
  self(proc).data.pos = pos;
  return 0;
}
// Goes back to the position that streamTell kept, or the one that setData restored since. The
// offset is passed as a signed 32-bit number, so positions up to 2^31 - 1 arrive unchanged, and a
// nonzero answer from Seek becomes -1.
int16_t streamSeek(HostFile* f, FilterProc* proc) {
  return f->Seek(f, kSeekSet, static_cast<int32_t>(self(proc).data.pos)) == 0 ? 0 : -1;
}
uint32_t getInfo(void*, uint16_t) { return 0; }
// Saves the position block. `area` must have room for 44 bytes, and the bound routines and user
// values are not part of what is saved.
void getData(void* area, FilterProc* proc) { std::memcpy(area, &self(proc).data, 44); }
void setData(const void* area, FilterProc* proc) {
  // With restoreIgnored the copy is dropped and the filter goes on from wherever it had got to,
  // which is the mistake ALostPositionIsNamed needs to provoke.
  if (!gScript->restoreIgnored) std::memcpy(&self(proc).data, area, 44);
}
// The fake keeps nothing per section. The area is still cleared, so that the host never holds or
// compares uninitialised bytes.
void getSectionData(void* area, FilterProc*) { std::memset(area, 0, DIB_SECTION_DATA_BYTES); }
void setSectionData(const void*, FilterProc*) {}
// Clears every bound routine as well as passing the value on. An output call after this works only
// when the host has bound the routines again through setSoRtn; otherwise it would go through a
// null pointer.
void localUp(uint64_t value, uint64_t* where, FilterProc* proc) {
  *where = value;
  for (OutRoutine& r : self(proc).out) r = nullptr;
}
void localDown(uint64_t value, uint64_t* where) { *where = value; }
// The record belongs to whoever asked for it until it is handed to freeProc. The member
// initialisers of Proc leave the routines null and the user values 0.
FilterProc* allocProc() { return reinterpret_cast<FilterProc*>(new Proc); }
// Deletes through the Proc type that `new` used; deleting the pointer as a FilterProc would be
// undefined.
void freeProc(FilterProc* proc) { delete &self(proc); }
void setUser(HostUser u1, HostUser u2, FilterProc* proc) {
  self(proc).u1 = u1;
  self(proc).u2 = u2;
}
// Ids outside 1 to 144 are dropped without a word, which keeps the index inside out[145] whatever
// ids the host offers.
void setSoRtn(int16_t id, OutRoutine r, FilterProc* proc) {
  if (id > 0 && id < 145) self(proc).out[id] = r;
}
void streamClose(HostFile*, FilterProc*) {}

// Brings functions of different signatures to the one pointer type of the table. Each must be cast
// back to its own signature before it is called.
template <typename Fn>
VwRoutine as(Fn fn) {
  return reinterpret_cast<VwRoutine>(fn);
}

// The fake's counterpart of VwGetRtns, handed to traceBytes and checkResume in its place. It
// writes the slots named here and leaves any other slot of the table as the caller had it.
void getRtns(VwRoutine* t, uint16_t) {
  t[kRtnStreamOpen] = as(&streamOpen);
  t[kRtnStreamSection] = as(&streamSection);
  t[kRtnStreamRead] = as(&streamRead);
  t[kRtnStreamTell] = as(&streamTell);
  t[kRtnStreamSeek] = as(&streamSeek);
  t[kRtnGetInfo] = as(&getInfo);
  t[kRtnGetData] = as(&getData);
  t[kRtnSetData] = as(&setData);
  t[kRtnLocalUp] = as(&localUp);
  t[kRtnLocalDown] = as(&localDown);
  t[kRtnAllocProc] = as(&allocProc);
  t[kRtnFreeProc] = as(&freeProc);
  t[kRtnSetUser] = as(&setUser);
  t[kRtnSetSoRtn] = as(&setSoRtn);
  t[kRtnStreamClose] = as(&streamClose);
  t[kRtnGetSectionData] = as(&getSectionData);
  t[kRtnSetSectionData] = as(&setSectionData);
}

// A filter of `sections` images of `height` lines, `width` 8-bit pixels each,
// that delivers lines the way the real one does: OutBreak(8) after every line
// but the last, (3) or (2) after the last. Pixel j of line l of section s is
// s * 64 + l * 8 + j.
Script lines(uint32_t sections, uint32_t height, uint32_t width = 1) {
  Script s;
  // The lambdas capture by value, because the script is used long after the arguments of lines()
  // are gone.
  s.section = [=](HostFile*, Proc& p) {
    const BitmapHeaderRecord h = header(width, height, 8);
    outHeader(p, &h);
    // The line count starts again with each image, while the section count goes on, as the pixel
    // values and the choice of the last break depend on it.
    p.data.line = 0;
    return int16_t{0};
  };
  s.read = [=](HostFile*, Proc& p) {
    // One read delivers lines until the image ends or the host answers 1 to a break. Nothing is
    // kept in locals between lines, so the next read can go on from the saved block alone.
    for (;;) {
      // Sets the widest line the fake can make: `width` may be 16 at most, which
      // BoundsCountEveryLineOnce uses in full.
      uint8_t line[16];
      for (uint32_t j = 0; j < width; ++j)
        line[j] = static_cast<uint8_t>(p.data.section * 64 + p.data.line * 8 + j);
      outLine(p, line);
      // The count moves on before the break, so a position saved after a stop names the next line
      // and none comes twice. `height` must be at least 1, since the test follows the first
      // increment.
      if (++p.data.line == height) {
        // Counted up before the comparison. With two sections the first image leaves 1, which
        // gives kBreakImageDone, and the second leaves 2, which gives kBreakLastImageDone. The
        // answer to this break is not needed, as the read returns in either case.
        ++p.data.section;
        outBreak(p, p.data.section == sections ? kBreakLastImageDone : kBreakImageDone);
        return int16_t{0};
      }
      if (outBreak(p, kBreakAfterLine) == 1) return int16_t{0};
    }
  };
  return s;
}

}  // namespace fake

// Runs the trace with `script` as the filter.
std::string traceWith(const fake::Script& script, dibread::TraceOptions options = {},
                      const Bytes& bytes = Bytes(4, 0)) {
  // The pointer is needed just while traceBytes runs, so a temporary such as fake::lines(1, 4) may
  // be passed. It must not be relied on afterwards; a test that calls the library directly sets
  // gScript itself.
  fake::gScript = &script;
  // Gives a type to callers that have none, so that the bytes need not look like any known file.
  // Tests of the detection must therefore not go through here.
  if (!options.type) options.type = 1500;
  return dibread::traceBytes(bytes, options, &fake::getRtns);
}

// Puts a newline after each line, the last one included, as the trace does. That also lets two
// pieces be joined with a plain +.
std::string joined(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\n";
  return s;
}

// Prints both texts in full beside the comparison. The streamed arguments are evaluated again, but
// only when the comparison fails, so a failing `have` that is a call runs the trace a second time.
#define EXPECT_TRACE(have, want) EXPECT_EQ(have, want) << "have:\n" << (have) << "want:\n" << (want)

// ---------------------------------------------------------------------------

TEST(Trace, EveryEventKind) {
  // Makes the output calls in a fixed order with arguments that can be told apart, so a swapped or
  // lost argument shows in the expected text.
  fake::Script s;
  s.section = [](HostFile*, fake::Proc& p) {
    // Stays 0 if the host cannot be asked, which is what the run without host values checks at the
    // end.
    uint32_t value = 0, size = 4;
    // The fourth host value is what UTGetOption takes as its first argument. The pointer is tested
    // first because it is null in the second run.
    if (p.hostValues && p.hostValues[3])
      UTGetOption(p.hostValues[3], kOptionNoImage, &value, &size);
    fake::outStreamInfo(p, value);
    fake::outChar(p, 257);
    // The trace prints the first and the third number, "235 2". The 77 between them is there to
    // show that it is left out.
    const uint32_t record[3] = {235, 77, 2};
    fake::outTagBegin(p, 0xA0010004, 0, record);
    fake::outTagBegin(p, 0xA0100000, 235, nullptr);
    fake::outTagEnd(p, 0xA0100000, 235);
    fake::outTagAttribute(p, 2, 0, 235);
    const uint32_t v = 2;
    fake::outTagData(p, 1, 0, &v);
    fake::outTagData(p, 1, 0, nullptr);
    fake::outSectionKind(p, 4, 0, 0);
    fake::outFailure(p, 461);
    const uint8_t early[1] = {0x55};
    fake::outLine(p, early);  // no header yet: the host reads nothing
    // Three pixels of 4 bits are 12 bits, so from here on a line is 2 bytes.
    const BitmapHeaderRecord h = fake::header(3, 1, 4);
    fake::outHeader(p, &h);
    fake::outHeader(p, nullptr);  // keeps the line size of the last header
    fake::outPaletteBegin(p);
    fake::outPaletteEntry(p, 1, 2, 255);
    fake::outPaletteEnd(p);
    fake::outBreak(p, 5, 7);
    return int16_t{0};
  };
  s.read = [](HostFile*, fake::Proc& p) {
    // One byte more than the header allows: the trace must show "abcd", and an "ef" would mean
    // that the host read past the line.
    const uint8_t line[3] = {0xAB, 0xCD, 0xEF};
    fake::outLine(p, line);
    fake::outBreak(p, kBreakLastImageDone);
    return int16_t{0};
  };
  dibread::TraceOptions o;
  // 0x10001 is 65537. A value above 16 bits shows that the option reaches the filter and the trace
  // without being cut.
  o.option = 0x10001;
  EXPECT_TRACE(traceWith(s, o), joined({
                                    "> VwStreamOpen 1500",
                                    "< 0 4 0x00030100 \"Fake\"",
                                    "> VwStreamSection",
                                    "UTGetOption 338781 4",
                                    "OutStreamInfo 65537",
                                    "OutChar 257",
                                    "OutTagBegin 0xa0010004 0 235 2",
                                    "OutTagBegin 0xa0100000 235 null",
                                    "OutTagEnd 0xa0100000 235",
                                    "OutTagAttribute 2 0 235",
                                    "OutTagData 1 0 2",
                                    "OutTagData 1 0 null",
                                    "OutSectionKind 4 0 0",
                                    "OutFailure 461",
                                    "OutScanLine",
                                    "OutBitmapHeader 52 9 3 1 3 1 4 1 72 72 0 0 0",
                                    "OutBitmapHeader null",
                                    "OutPaletteBegin",
                                    "OutPaletteEntry 1 2 255",
                                    "OutPaletteEnd",
                                    "OutBreak 5 7",
                                    "< 0",
                                    "> VwStreamRead",
                                    "OutScanLine abcd",
                                    "OutBreak 2 0",
                                    "< 0",
                                    "> VwStreamClose",
                                }));
  // Runs the same script with a null pointer for the host values: no UTGetOption line may appear,
  // and the stream info is the untouched 0.
  o.noHostValues = true;
  const std::string without = traceWith(s, o);
  EXPECT_EQ(without.find("UTGetOption"), std::string::npos) << without;
  EXPECT_NE(without.find("OutStreamInfo 0\n"), std::string::npos) << without;
}

// Asks for the same 4-byte option twice. With room for 4 bytes the value becomes 1; with room for
// 2 it must stay 0xAAAA, which is the 43690 in the expected text.
TEST(Trace, OptionValueIsWrittenOnlyIntoRoomForIt) {
  fake::Script s;
  s.section = [](HostFile*, fake::Proc& p) {
    for (uint32_t room : {4u, 2u}) {
      // Set afresh on each turn, so that the second question cannot pass on the 1 left by the
      // first.
      uint32_t value = 0xAAAA, size = room;
      UTGetOption(p.hostValues[3], kOptionNoImage, &value, &size);
      fake::outStreamInfo(p, value);
    }
    return int16_t{0};
  };
  dibread::TraceOptions o;
  o.option = 1;
  EXPECT_TRACE(traceWith(s, o),
               joined({"> VwStreamOpen 1500", "< 0 4 0x00030100 \"Fake\"", "> VwStreamSection",
                       "UTGetOption 338781 4", "OutStreamInfo 1", "UTGetOption 338781 2",
                       "OutStreamInfo 43690", "< 0", "> VwStreamRead", "< 0", "> VwStreamClose"}));
}

// Pins the size of a line as width * depth bits rounded up to bytes: 1 x 1 bit gives 1 byte, 3 x 4
// bits give 2, 2 x 24 bits give 6. A width or a depth of 0 gives an empty line, which the CRC
// format still prints with n=0.
TEST(Trace, ScanLineFormats) {
  struct Case {
    const char* name;
    uint32_t width, depth;
    dibread::LinesFormat format;
    const char* want;
  } cases[] = {
      {"hex, 9 bytes", 9, 8, dibread::LinesFormat::Hex, "OutScanLine 313233343536373839"},
      {"crc, 9 bytes", 9, 8, dibread::LinesFormat::Crc, "OutScanLine crc32=cbf43926 n=9"},
      {"none", 9, 8, dibread::LinesFormat::None, "OutScanLine"},
      {"hex, 0 bytes", 0, 8, dibread::LinesFormat::Hex, "OutScanLine"},
      {"crc, 0 bytes", 9, 0, dibread::LinesFormat::Crc, "OutScanLine crc32=00000000 n=0"},
      {"1 bit rounds up", 1, 1, dibread::LinesFormat::Hex, "OutScanLine 31"},
      {"3 x 4 bits", 3, 4, dibread::LinesFormat::Hex, "OutScanLine 3132"},
      {"2 x 24 bits", 2, 24, dibread::LinesFormat::Hex, "OutScanLine 313233343536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Script s;
    // Capturing `c` by reference is enough here, since the script is used and destroyed within the
    // same turn of the loop.
    s.section = [&](HostFile*, fake::Proc& p) {
      const BitmapHeaderRecord h = fake::header(c.width, 1, c.depth);
      fake::outHeader(p, &h);
      return int16_t{0};
    };
    s.read = [](HostFile*, fake::Proc& p) {
      // The longest case reads 9 bytes, which are the nine digits; the CRC of those is the
      // well-known check value cbf43926.
      static const uint8_t line[] = "123456789";
      fake::outLine(p, line);
      fake::outBreak(p, kBreakLastImageDone);
      return int16_t{0};
    };
    dibread::TraceOptions o;
    o.lines = c.format;
    const std::string have = traceWith(s, o);
    // The newline on each side makes the whole line count. Without the one at the end, the bare
    // "OutScanLine" of the None case would also be found in a line followed by bytes.
    EXPECT_NE(have.find(std::string("\n") + c.want + "\n"), std::string::npos)
        << "have:\n" << have << "want the line " << c.want;
  }
}

// Shows what moves the drive on. A nonzero status from the open or the section leads straight to
// the close, break 2 ends the file even from inside the section start, break 3 brings the next
// section, and a read that makes no break ends the drive.
TEST(Trace, DrivingSequence) {
  // Makes a section routine that returns `status`, after a last-image break if asked for one.
  auto section = [](int16_t status, bool lastBreak) {
    return [=](HostFile*, fake::Proc& p) {
      if (lastBreak) fake::outBreak(p, kBreakLastImageDone);
      return status;
    };
  };
  struct Case {
    const char* name;
    // Written out as open, section, read, restoreIgnored. A nullptr makes an empty function, so
    // `open` then falls back to defaultOpen and `read` returns 0 at once.
    fake::Script script;
    std::string want;
  } cases[] = {
      {"open refused: straight to close",
       {[](HostFile*, int16_t, uint8_t* info, fake::Proc&) {
          // Filled although the open is refused, because the trace prints the info after any
          // status: "< 9 4 0x00030100".
          fake::fillInfo(info, "Fake");
          return int16_t{9};
        },
        section(0, false), nullptr, false},
       joined({"> VwStreamOpen 1500", "< 9 4 0x00030100 \"Fake\"", "> VwStreamClose"})},
      {"section refused",
       {nullptr, section(-1, false), nullptr, false},
       joined({"> VwStreamOpen 1500", "< 0 4 0x00030100 \"Fake\"", "> VwStreamSection", "< -1",
               "> VwStreamClose"})},
      {"section ends the file",
       {nullptr, section(0, true), nullptr, false},
       joined({"> VwStreamOpen 1500", "< 0 4 0x00030100 \"Fake\"", "> VwStreamSection",
               "OutBreak 2 0", "< 0", "> VwStreamClose"})},
      {"read without a break stops",
       {nullptr, section(0, false), nullptr, false},
       joined({"> VwStreamOpen 1500", "< 0 4 0x00030100 \"Fake\"", "> VwStreamSection", "< 0",
               "> VwStreamRead", "< 0", "> VwStreamClose"})},
      {"two sections",
       fake::lines(2, 1),
       joined({"> VwStreamOpen 1500", "< 0 4 0x00030100 \"Fake\"", "> VwStreamSection",
               "OutBitmapHeader 52 9 1 1 1 1 8 1 72 72 0 0 0", "< 0", "> VwStreamRead",
               "OutScanLine 00", "OutBreak 3 0", "< 0", "> VwStreamSection",
               "OutBitmapHeader 52 9 1 1 1 1 8 1 72 72 0 0 0", "< 0", "> VwStreamRead",
               "OutScanLine 40", "OutBreak 2 0", "< 0", "> VwStreamClose"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRACE(traceWith(c.script), c.want);
  }
}

TEST(Trace, StopEveryAnswersOneOnEveryKthBreak) {
  dibread::TraceOptions o;
  o.stopEvery = 2;
  EXPECT_TRACE(traceWith(fake::lines(1, 4), o),
               joined({"> VwStreamOpen 1500", "< 0 4 0x00030100 \"Fake\"", "> VwStreamSection",
                       "OutBitmapHeader 52 9 1 4 1 1 8 1 72 72 0 0 0", "< 0", "> VwStreamRead",
                       "OutScanLine 00", "OutBreak 8 0 = 0", "OutScanLine 08", "OutBreak 8 0 = 1",
                       "< 0", "> VwStreamRead", "OutScanLine 10", "OutBreak 8 0 = 0",
                       "OutScanLine 18", "OutBreak 2 0", "< 0", "> VwStreamClose"}));
}

TEST(Trace, MaxLinesStopsTheDrive) {
  dibread::TraceOptions o;
  o.maxLines = 2;
  o.lines = dibread::LinesFormat::None;
  const char* head[] = {"> VwStreamOpen 1500", "< 0 4 0x00030100 \"Fake\"", "> VwStreamSection",
                        "OutBitmapHeader 52 9 1 5 1 1 8 1 72 72 0 0 0", "< 0", "> VwStreamRead"};
  std::string start;
  for (const char* l : head) start += std::string(l) + "\n";
  // Inside an image: the break after the limit answers 1.
  EXPECT_TRACE(traceWith(fake::lines(1, 5), o),
               start + joined({"OutScanLine", "OutBreak 8 0 = 0", "OutScanLine",
                               "OutBreak 8 0 = 1", "< 0", "! line limit", "> VwStreamClose"}));
  // At the end of an image with another to follow.
  o.maxLines = 1;
  // Each image has one line, so the limit is reached at a break of kind 3, which carries no
  // answer. The message then stands where the next section start would have been.
  EXPECT_TRACE(traceWith(fake::lines(3, 1), o),
               joined({"> VwStreamOpen 1500", "< 0 4 0x00030100 \"Fake\"", "> VwStreamSection",
                       "OutBitmapHeader 52 9 1 1 1 1 8 1 72 72 0 0 0", "< 0", "> VwStreamRead",
                       "OutScanLine", "OutBreak 3 0", "< 0", "! line limit", "> VwStreamClose"}));
  // Reaching the limit with the last line is no limit message.
  o.maxLines = 3;
  // The third line is also the last, so break 2 ends the file before the limit has anything to
  // stop.
  const std::string exact = traceWith(fake::lines(1, 3), o);
  EXPECT_EQ(exact.find("! line limit"), std::string::npos) << exact;
}

// The limits on what a file holds end the drive at the section start of the
// image beyond one, before any of its lines: a tiny header of a huge picture
// prints no line at all.
TEST(Trace, LimitsOnWhatTheFileHoldsEndTheDriveAtASectionStart) {
  // The icons hold 32 x 32 = 1024 pixels per image. With 2048 allowed, images 1 and 2 fit and
  // image 3 makes 3072, so three section starts are traced. With 4 images allowed, the fifth start
  // is the one that goes too far.
  struct Case {
    const char* name;
    Bytes bytes;
    // Null leaves the default limits in place.
    void (*limit)(dibread::Limits&);
    const char* mark;
    const char* message;
    size_t sections;  // section starts traced
  } cases[] = {
      {"a huge RLE8 picture, by default", dibtest::hugeRle8(), nullptr, "! pixel limit",
       "65532 x 65535 pixels (4294639620), above the limit of 178956970 per image (--max-pixels N "
       "raises it)", 1},
      {"pixels per file", dibtest::iconOfMany(6, 32), [](dibread::Limits& l) { l.maxFilePixels = 2048; },
       "! pixel limit", "image 3: 3072 pixels in the images up to this one", 3},
      {"images per file", dibtest::iconOfMany(6, 32), [](dibread::Limits& l) { l.maxImages = 4; },
       "! image limit", "more than 4 images, the limit per file (--max-images N raises it)", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dibread::TraceOptions o;
    o.lines = dibread::LinesFormat::None;
    if (c.limit) c.limit(o.limits);
    dibread::MemoryFile file(c.bytes);
    std::ostringstream out;
    std::string error;
    std::string limit;
    // Reaching a limit is not an error: trace still returns true, and the reason comes back in
    // `limit`, apart from `error`.
    ASSERT_TRUE(dibread::trace(file, o, &VwGetRtns, out, &error, &limit)) << error;
    const std::string text = out.str();
    // rfind with position 0 can match only at the start, so this tests for a prefix and the rest
    // of the message is left open.
    EXPECT_EQ(limit.rfind(c.message, 0), 0u) << limit;
    size_t sections = 0;
    // Counts the section starts by searching on from one character past the last hit.
    for (size_t at = text.find("> VwStreamSection"); at != std::string::npos;
         at = text.find("> VwStreamSection", at + 1))
      ++sections;
    EXPECT_EQ(sections, c.sections);
    // The mark comes right after the section start that reached the limit.
    const size_t mark = text.find(std::string("< 0\n") + c.mark + "\n> VwStreamClose\n");
    EXPECT_NE(mark, std::string::npos) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    // With a single section start the first image was already beyond the limit, so not one line
    // may have been decoded.
    if (c.sections == 1) {
      EXPECT_EQ(text.find("OutScanLine"), std::string::npos);
    }
  }
}

// u2 is wrong for the first call and put right before the second. The mark comes ahead of the
// event it belongs to, the event is still written, and the second event has no mark.
TEST(Trace, WrongUserValuesAreReported) {
  fake::Script s;
  s.section = [](HostFile*, fake::Proc& p) {
    ++p.u2;
    fake::outChar(p, 257);
    --p.u2;
    fake::outChar(p, 258);
    return int16_t{0};
  };
  EXPECT_TRACE(traceWith(s),
               joined({"> VwStreamOpen 1500", "< 0 4 0x00030100 \"Fake\"", "> VwStreamSection",
                       "! user values", "OutChar 257", "OutChar 258", "< 0", "> VwStreamRead",
                       "< 0", "> VwStreamClose"}));
}

// A sink that throws inside the filter's output call: the session answers
// the filter so that it stops after that line, hands the sink nothing more,
// and throws once the filter has returned; the record is still usable.
TEST(Session, ASinkThatThrowsStopsTheFilterAndThrowsAfterItReturns) {
  // Counts before it throws, so the line that threw is part of `lines`. The breaks are counted to
  // show which of them still reach the sink afterwards.
  struct Throwing final : dibread::Sink {
    int lines = 0;
    int breaks = 0;
    void onScanLine(const uint8_t*, uint64_t) override {
      if (++lines == 2) throw std::bad_alloc();
    }
    void onBreak(uint16_t, uint32_t, uint16_t) override { ++breaks; }
  } sink;
  // Six lines through the real filter, enough for one good line, one that throws and four for the
  // second read.
  dibread::MemoryFile file(dibtest::Bmp().size(3, 6).bits(8).build());
  dibread::Session session(&VwGetRtns, file, sink);
  ASSERT_EQ(session.error(), "");
  ASSERT_EQ(session.open(1500), 0);
  ASSERT_EQ(session.section(), 0);
  EXPECT_THROW(session.read(), std::bad_alloc);
  EXPECT_EQ(sink.lines, 2);
  EXPECT_EQ(sink.breaks, 1) << "only the break of the first line reached the sink";
  // The session notes the break after the second line although it keeps it from the sink, which is
  // why lastBreak() is set while sink.breaks is still 1.
  EXPECT_EQ(session.lastBreak(), DIBF_BREAK_AFTER_LINE) << "the filter was asked to stop";
  // The next read goes on from the line after the one that threw, to the end.
  EXPECT_EQ(session.read(), 0);
  EXPECT_EQ(sink.lines, 6);
  EXPECT_EQ(session.lastBreak(), DIBF_BREAK_LAST_IMAGE_DONE);
  session.close();
}

// A filter whose open reports the host values, the position and Tell.
fake::Script reportingOpen() {
  fake::Script s;
  s.open = [](HostFile* f, int16_t, uint8_t* info, fake::Proc& p) {
    // Prints the four host values as stream info. A null pointer is shown by OutFailure 0 instead,
    // so the two cases cannot be confused in the trace.
    if (p.hostValues) {
      for (int i = 0; i < 4; ++i) fake::outStreamInfo(p, static_cast<uint32_t>(p.hostValues[i]));
    } else {
      fake::outFailure(p, 0);
    }
    // A mark that no file here could give as a position. If Tell fails and leaves it alone, the
    // trace shows 3735928559.
    uint32_t pos = 0xDEADBEEF;
    fake::outStreamInfo(p, static_cast<uint32_t>(f->Tell(f, &pos)));
    fake::outStreamInfo(p, pos);
    fake::fillInfo(info, "Fake");
    // Refusing the open keeps the trace to the lines made in here, followed by the close.
    return int16_t{9};
  };
  return s;
}

// Tell reports the place where the filter is to begin, so an offset of 5 shows as 5. In a file of
// 8 bytes offset 8 is still accepted, while 9 is refused before the filter is opened, leaving the
// message as the whole trace.
TEST(Trace, WhatTheFilterIsHanded) {
  struct Case {
    const char* name;
    dibread::TraceOptions options;
    Bytes bytes;
    std::string want;
  } cases[] = {
      {"host values, Tell at 0", {}, Bytes(8, 0),
       joined({"> VwStreamOpen 1500", "OutStreamInfo 0", "OutStreamInfo 0", "OutStreamInfo 0",
               "OutStreamInfo 1", "OutStreamInfo 0", "OutStreamInfo 0",
               "< 9 4 0x00030100 \"Fake\"", "> VwStreamClose"})},
      {"no host values", {.noHostValues = true}, Bytes(8, 0),
       joined({"> VwStreamOpen 1500", "OutFailure 0", "OutStreamInfo 0", "OutStreamInfo 0",
               "< 9 4 0x00030100 \"Fake\"", "> VwStreamClose"})},
      {"Tell fails, writing nothing", {.noHostValues = true, .tellFails = true}, Bytes(8, 0),
       joined({"> VwStreamOpen 1500", "OutFailure 0", "OutStreamInfo 1",
               "OutStreamInfo 3735928559", "< 9 4 0x00030100 \"Fake\"", "> VwStreamClose"})},
      {"offset", {.offset = 5, .noHostValues = true}, Bytes(8, 0),
       joined({"> VwStreamOpen 1500", "OutFailure 0", "OutStreamInfo 0", "OutStreamInfo 5",
               "< 9 4 0x00030100 \"Fake\"", "> VwStreamClose"})},
      {"offset at the end", {.offset = 8, .noHostValues = true}, Bytes(8, 0),
       joined({"> VwStreamOpen 1500", "OutFailure 0", "OutStreamInfo 0", "OutStreamInfo 8",
               "< 9 4 0x00030100 \"Fake\"", "> VwStreamClose"})},
      {"offset past the end", {.offset = 9}, Bytes(8, 0),
       "! offset 9 lies past the end of the file (8 bytes)\n"},
  };
  const fake::Script s = reportingOpen();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRACE(traceWith(s, c.options, c.bytes), c.want);
  }
}

TEST(Trace, DetectedTypeAndPlace) {
  const fake::Script s = reportingOpen();
  // Set by hand, since traceWith would fill in type 1500 and the detection would never run.
  fake::gScript = &s;
  dibread::TraceOptions o;
  o.noHostValues = true;
  // 4 bytes of key and 18 more come before the words 1 and 9. The metafile proper therefore starts
  // at byte 22, which is what Tell must report.
  const Bytes placeable = ByteWriter().u32(0x9AC6CDD7).fill(18).u16(1).u16(9).fill(10).take();
  EXPECT_TRACE(dibread::traceBytes(placeable, o, &fake::getRtns),
               joined({"> VwStreamOpen 5005", "OutFailure 0", "OutStreamInfo 0",
                       "OutStreamInfo 22", "< 9 4 0x00030100 \"Fake\"", "> VwStreamClose"}));
  // Given an offset, detection looks there.
  const Bytes embedded = ByteWriter().fill(3).text("BM").fill(20).take();
  o.offset = 3;
  EXPECT_TRACE(dibread::traceBytes(embedded, o, &fake::getRtns),
               joined({"> VwStreamOpen 1500", "OutFailure 0", "OutStreamInfo 0",
                       "OutStreamInfo 3", "< 9 4 0x00030100 \"Fake\"", "> VwStreamClose"}));
  o.offset.reset();
  EXPECT_EQ(dibread::traceBytes(embedded, o, &fake::getRtns),
            "! cannot tell the file type from its first bytes; give it with --type N\n");
}

// The threads share the script and the options but only read them; counts and positions are in
// each run's own record. A stop at every third break adds many returns and new calls to each run.
TEST(Trace, SessionsOnSeparateThreadsKeepApart) {
  const fake::Script s = fake::lines(2, 40, 3);
  dibread::TraceOptions o;
  o.type = 1500;
  o.stopEvery = 3;
  fake::gScript = &s;
  const std::string want = dibread::traceBytes(Bytes(4, 0), o, &fake::getRtns);
  // Made at its full size before the threads start, so the references they hold stay valid and
  // each thread writes just its own string.
  std::vector<std::string> have(8);
  std::vector<std::thread> threads;
  for (auto& h : have)
    threads.emplace_back([&h, &o] { h = dibread::traceBytes(Bytes(4, 0), o, &fake::getRtns); });
  for (auto& t : threads) t.join();
  for (const auto& h : have) EXPECT_EQ(h, want);
  // The other traces equal `want`, so looking for a user-value mark here covers them too.
  EXPECT_EQ(want.find("! user values"), std::string::npos);
}

TEST(Trace, Crc32IsTheCommonOne) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(dibread::crc32(check, 9), 0xCBF43926u);
  EXPECT_EQ(dibread::crc32(check, 0), 0u);
  // The CRC of the first 4 bytes, given as the start value for the other 5, must equal the CRC of
  // all 9 at once.
  EXPECT_EQ(dibread::crc32(check + 4, 5, dibread::crc32(check, 4)), 0xCBF43926u);
}

// The example of the host's documentation, end to end with the real filter:
// a 2 x 1 8-bit bottom-up file with a 2-entry palette.
TEST(Trace, DocumentedExampleWithTheRealFilter) {
  // A row of 2 bytes is padded to 4 in the file. The trace shows "0001", so the padding does not
  // reach the output.
  const Bytes bmp = dibtest::Bmp()
                        .size(2, 1)
                        .bits(8)
                        .colorsUsed(2)
                        .palette({0x000000, 0xFFFFFF})
                        .pixels(Bytes{0, 1, 0, 0})
                        .build();
  std::string want = "> VwStreamOpen 1500\n< 0 4 0x00030100 \"Windows Bitmap\"\n"
                     "> VwStreamSection\nUTGetOption 338781 4\n";
  // Width, height and depth, traced as tags 235, 236 and 237 in that order.
  const uint32_t values[3] = {2, 1, 8};
  for (uint32_t i = 0; i < 3; ++i) {
    const std::string id = std::to_string(235 + i);
    want += "OutTagBegin 0xa0010004 " + std::to_string(i) + " " + id + " " +
            std::to_string(values[i]) + "\nOutTagBegin 0xa0100000 " + id + " null\n";
    for (int c = 0; c < 13; ++c) want += "OutChar 257\n";
    want += "OutTagEnd 0xa0100000 " + id + "\nOutTagAttribute 2 0 " + id + "\nOutTagData 1 0 " +
            std::to_string(values[i]) + "\nOutTagEnd 0xa0010004 " + std::to_string(i) + "\n";
  }
  want += joined({"OutSectionKind 4 0 0", "OutBitmapHeader 52 9 2 1 2 1 8 1 0 0 0 0 0",
                  "OutPaletteBegin", "OutPaletteEntry 0 0 0", "OutPaletteEntry 255 255 255",
                  "OutPaletteEnd", "< 0", "> VwStreamRead", "OutScanLine 0001", "OutBreak 2 0",
                  "< 0", "> VwStreamClose"});
  // No type is given, so the file is also recognised by its "BM". This run goes through VwGetRtns
  // and does not touch the fake's script.
  EXPECT_TRACE(dibread::traceBytes(bmp, {}, &VwGetRtns), want);
}

// ---------------------------------------------------------------------------

TEST(Detect, FirstBytes) {
  // The form name stands at byte 8. The length field says 100 while the whole piece has 20 bytes,
  // so the cases that are recognised also show that this mismatch does no harm.
  auto riff = [](const char* form) { return ByteWriter().text("RIFF").u32(100).text(form).fill(8).take(); };
  // An icon or cursor directory takes 6 bytes and 16 for each entry. One entry needs 22 bytes,
  // which the first icon has; two need 38, so the icon that claims two in 22 bytes is not
  // recognised.
  struct Case {
    const char* name;
    Bytes bytes;
    int16_t type;  // 0: cannot be told
    uint32_t offset;
  } cases[] = {
      {"BMP file", ByteWriter().text("BM").fill(30).take(), 1500, 0},
      {"icon", ByteWriter().u16(0).u16(1).u16(1).fill(16).take(), 1515, 0},
      {"cursor", ByteWriter().u16(0).u16(2).u16(2).fill(32).take(), 1516, 0},
      {"icon of no image", ByteWriter().u16(0).u16(1).u16(0).fill(16).take(), 0, 0},
      {"icon whose entries do not fit", ByteWriter().u16(0).u16(1).u16(2).fill(16).take(), 0, 0},
      {"directory of type 3", ByteWriter().u16(0).u16(3).u16(1).fill(16).take(), 0, 0},
      {"placeable metafile", ByteWriter().u32(0x9AC6CDD7).fill(30).take(), 5005, 22},
      {"metafile in memory", ByteWriter().u16(1).u16(9).u16(0x300).fill(20).take(), 5005, 0},
      {"metafile on disk", ByteWriter().u16(2).u16(9).u16(0x300).fill(20).take(), 5005, 0},
      {"metafile header of another size", ByteWriter().u16(1).u16(8).fill(20).take(), 0, 0},
      {"CorelDRAW 3", riff("CDR3"), 1521, 0},
      {"CorelDRAW 4", riff("CDR4"), 1537, 0},
      {"CorelDRAW 5", riff("cdr5"), 1541, 0},
      {"CorelDRAW 6", riff("CDR6"), 1582, 0},
      {"CorelDRAW 7", riff("CDR7"), 1583, 0},
      {"CorelDRAW 8", riff("CDR8"), 1596, 0},
      {"CorelDRAW 9", riff("cdr9"), 1598, 0},
      {"CorelDRAW of another version", riff("CDRA"), 0, 0},
      {"RIFF of another form", riff("WAVE"), 0, 0},
      {"info header", ByteWriter().u32(40).fill(36).take(), 5009, 0},
      {"core header", ByteWriter().u32(12).fill(8).take(), 5012, 0},
      {"empty", Bytes{}, 0, 0},
      {"one byte", Bytes{'B'}, 0, 0},
      {"text", ByteWriter().text("hello world").take(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto have = dibread::detectType(c.bytes, c.bytes.size());
    if (c.type == 0) {
      EXPECT_FALSE(have) << "have type " << (have ? have->type : 0) << ", want none";
    } else {
      // An assertion that leaves the test, because the next two lines look inside the result.
      ASSERT_TRUE(have) << "have none, want type " << c.type;
      EXPECT_EQ(have->type, c.type);
      EXPECT_EQ(have->offset, c.offset);
    }
  }
}

// ---------------------------------------------------------------------------

TEST(ResumeCheck, ExactResumeAtEveryLine) {
  // Two images of 3 lines make 6 lines. A stop is possible after all but the last line of each
  // image, so 2 * (3 - 1) = 4 positions are tried.
  const fake::Script s = fake::lines(2, 3, 2);
  fake::gScript = &s;
  dibread::MemoryFile file(Bytes(4, 0));
  dibread::ResumeCheckOptions o;
  o.type = 1500;
  const dibread::ResumeCheckResult r = dibread::checkResume(file, o, &fake::getRtns);
  EXPECT_TRUE(r.ok()) << r.error << r.difference;
  EXPECT_EQ(r.sections, 2u);
  EXPECT_EQ(r.lines, 6u);
  EXPECT_EQ(r.positions, 4u);  // after every line but the last of each image
}

TEST(ResumeCheck, ALostPositionIsNamed) {
  fake::Script s = fake::lines(1, 5, 2);
  s.restoreIgnored = true;
  fake::gScript = &s;
  dibread::MemoryFile file(Bytes(4, 0));
  dibread::ResumeCheckOptions o;
  o.type = 1500;
  const dibread::ResumeCheckResult r = dibread::checkResume(file, o, &fake::getRtns);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.section, 0u);
  EXPECT_EQ(r.line, 1u);
  EXPECT_NE(r.difference.find("section 0 line 1 restored after the stop at line 1"),
            std::string::npos)
      << r.difference;
}

// Lines of 3 pixels of 4 bits: 12 bits in 2 bytes. Pixel 2 (the high nibble
// of byte 1) is `lastPixel(delivery)`, the low nibble `padding(delivery)`,
// where `delivery` counts every line delivered by the fake filter.
fake::Script oddNibbleLines(uint32_t height, std::function<uint8_t(uint32_t)> lastPixel,
                            std::function<uint8_t(uint32_t)> padding) {
  fake::Script s;
  s.section = [=](HostFile*, fake::Proc& p) {
    const BitmapHeaderRecord h = fake::header(3, height, 4);
    fake::outHeader(p, &h);
    p.data.line = 0;
    return int16_t{0};
  };
  // Shared between the copies of the lambda, so the count goes on through each copy of the script.
  // It is kept out of the saved block on purpose: a restore must not rewind it, or a repeated line
  // would look the same each time.
  auto deliveries = std::make_shared<uint32_t>(0);
  s.read = [=](HostFile*, fake::Proc& p) {
    for (;;) {
      const uint32_t n = (*deliveries)++;
      // The first byte depends on the line, the second on the delivery. With a last pixel of 7 and
      // a padding of 2 the second byte is 0x72.
      const uint8_t line[2] = {static_cast<uint8_t>(0x12 + p.data.line),
                               static_cast<uint8_t>((lastPixel(n) & 15) << 4 | (padding(n) & 15))};
      fake::outLine(p, line);
      if (++p.data.line == height) {
        fake::outBreak(p, kBreakLastImageDone);
        return int16_t{0};
      }
      if (fake::outBreak(p, kBreakAfterLine) == 1) return int16_t{0};
    }
  };
  return s;
}

// The pixels of a line are compared, not the bits past its last pixel.
TEST(ResumeCheck, OnlyThePixelsOfALineCount) {
  dibread::ResumeCheckOptions o;
  o.type = 1500;
  dibread::MemoryFile file(Bytes(4, 0));
  {
    SCOPED_TRACE("padding that changes at every delivery");
    // The padding is the delivery number modulo 16, so a line read again carries other unused bits
    // than it did the first time.
    const fake::Script s = oddNibbleLines(5, [](uint32_t) { return 7; }, [](uint32_t n) { return n; });
    fake::gScript = &s;
    const dibread::ResumeCheckResult r = dibread::checkResume(file, o, &fake::getRtns);
    EXPECT_TRUE(r.ok()) << r.error << r.difference;
    EXPECT_EQ(r.positions, 4u);
  }
  {
    SCOPED_TRACE("a last pixel that changes after the straight run");
    const fake::Script s =
        oddNibbleLines(5, [](uint32_t n) { return n < 5 ? 7 : 8; }, [](uint32_t) { return 0; });
    fake::gScript = &s;
    const dibread::ResumeCheckResult r = dibread::checkResume(file, o, &fake::getRtns);
    EXPECT_EQ(r.section, 0u);
    EXPECT_EQ(r.line, 0u);
    EXPECT_NE(r.difference.find("section 0 line 0 stopping after every line: have 2 bytes, "
                                "crc32="),
              std::string::npos)
        << r.difference;
  }
}

// The bounds hold the lines of the straight run, each counted once: the
// stopped run reads most lines seven times (lookahead 3) without coming
// nearer to them.
TEST(ResumeCheck, BoundsCountEveryLineOnce) {
  // 40 * 16 = 640 bytes. A bound of exactly 640 bytes or 40 lines lets the check run, and one less
  // of either refuses it.
  const fake::Script s = fake::lines(1, 40, 16);  // 40 lines of 16 bytes
  fake::gScript = &s;
  struct Case {
    const char* name;
    uint64_t maxLineBytes, maxLines;
    std::string error;
  } cases[] = {
      {"exactly the bytes", 640, 1000, ""},
      {"exactly the lines", 100000, 40, ""},
      {"a byte fewer", 639, 1000,
       "too large to check: its lines exceed 639 bytes (--max-line-bytes raises the bound)"},
      {"a line fewer", 100000, 39,
       "too large to check: its lines are more than 39 (--max-lines raises the bound)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dibread::MemoryFile file(Bytes(4, 0));
    dibread::ResumeCheckOptions o;
    o.type = 1500;
    o.maxLineBytes = c.maxLineBytes;
    o.maxLines = c.maxLines;
    const dibread::ResumeCheckResult r = dibread::checkResume(file, o, &fake::getRtns);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.difference, "");
    // A run within the bounds tries a stop after each line but the last, 39 in all. One that goes
    // past a bound is given up before any position is tried.
    EXPECT_EQ(r.positions, c.error.empty() ? 39u : 0u);
  }
}

// A file whose lines the straight run could not hold twice over: a 4096 x
// 20000 8-bit picture, 82 MB of lines that the stopped run reads about
// 140,000 times, is checked.
TEST(ResumeCheck, TallPictureWithinTheDefaultBounds) {
  Bytes pixels(size_t{4096} * 20000);
  // 4096 modulo 251 is 80, so each row starts 80 values further on than the one before it.
  // Neighbouring rows differ, and a resume that lands one line off is noticed.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 251);
  // Moved, because the pixels alone are 82 MB. The width is a multiple of 4, so the rows need no
  // padding and the plain array is the pixel data as it stands.
  dibread::MemoryFile file(dibtest::Bmp().size(4096, 20000).bits(8).pixels(std::move(pixels)).build());
  const dibread::ResumeCheckResult r = dibread::checkResume(file, {}, &VwGetRtns);
  EXPECT_TRUE(r.ok()) << r.error << r.difference;
  EXPECT_EQ(r.lines, 20000u);
  EXPECT_EQ(r.positions, 19999u);
}

// An icon of 65,535 entries that all point at one 255 x 255 image: 4.3 GB of
// lines from a 1 MB file. By default the pixels of the file stop the check
// at the section start of the image that goes past them; without that
// limit, the number of images does, and without both the bytes of the lines
// at the first 256 MB. An image whose header is beyond a limit is not
// decoded.
TEST(ResumeCheck, HostileFilesReachALimitOrABound) {
  ByteWriter w;
  w.u16(0).u16(1).u16(0xFFFF);
  // The image follows the directory: 6 bytes and 65,535 entries of 16 bytes put it at byte
  // 1,048,566, and each entry gives this same offset.
  const uint32_t image = 6 + 16 * 0xFFFF;
  for (uint32_t i = 0; i < 0xFFFF; ++i) w.u8(255).u8(255).u8(0).u8(0).u16(1).u16(8).u32(0).u32(image);
  // The header gives 510 rows because the height in an icon counts the colour rows and the mask
  // rows together; the picture itself is 255 high.
  w.bytes(dibtest::Bmp().noFileHeader().size(255, 510).bits(8).build());
  const Bytes icon = w.take();
  // Each image has 255 * 255 = 65,025 pixels. 2752 of them make 178,948,800, still within the
  // limit of 178,956,970, and the next makes 179,013,825, so image 2753 is the one named.
  struct Case {
    const char* name;
    Bytes bytes;
    void (*limit)(dibread::Limits&);
    std::string error;
  } cases[] = {
      {"the icon", icon, nullptr,
       "too large to check: image 2753: 179013825 pixels in the images up to this one, above the "
       "limit of 178956970 per file (--max-file-pixels N raises it)"},
      {"the icon, pixels per file unlimited", icon,
       [](dibread::Limits& l) { l.maxFilePixels = DIBREAD_UNLIMITED; },
       "too large to check: more than 4096 images, the limit per file (--max-images N raises it)"},
      {"the icon, pixels per file and images unlimited", icon,
       [](dibread::Limits& l) {
         // Both limits have to go before the byte bound can be reached. At 65,025 bytes an image,
         // 4096 images take 266,342,400 bytes, just under the bound of 268,435,456, so the image
         // limit would come first.
         l.maxFilePixels = DIBREAD_UNLIMITED;
         l.maxImages = DIBREAD_UNLIMITED;
       },
       "too large to check: its lines exceed 268435456 bytes (--max-line-bytes raises the "
       "bound)"},
      {"an RLE8 picture of 65532 x 65535 in 1,080 bytes", dibtest::hugeRle8(), nullptr,
       "too large to check: 65532 x 65535 pixels (4294639620), above the limit of 178956970 per "
       "image (--max-pixels N raises it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dibread::MemoryFile file(c.bytes);
    // The type is left unset, so each file is recognised by its own first bytes.
    dibread::ResumeCheckOptions o;
    if (c.limit) c.limit(o.limits);
    const dibread::ResumeCheckResult r = dibread::checkResume(file, o, &VwGetRtns);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(ResumeCheck, RealFilterOnAPlainBitmap) {
  // Each row is 3 pixels and one padding byte, 16 bytes for the 4 rows. This is the resume check
  // on a small ordinary file with the options left at their defaults.
  const Bytes bmp = dibtest::Bmp()
                        .size(3, 4)
                        .bits(8)
                        .palette({0x000000, 0xFFFFFF})
                        .pixels(Bytes{1, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0})
                        .build();
  dibread::MemoryFile file(bmp);
  const dibread::ResumeCheckResult r = dibread::checkResume(file, {}, &VwGetRtns);
  EXPECT_TRUE(r.ok()) << r.error << r.difference;
  // An accepted open has to be checked on its own: the counts below mean something only if the
  // filter took the file. Four lines allow a stop after the first three.
  EXPECT_EQ(r.openStatus, 0);
  EXPECT_EQ(r.lines, 4u);
  EXPECT_EQ(r.positions, 3u);
}

}  // namespace
