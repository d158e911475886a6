/*
 * Prints the events of a drive as text lines and runs such drives over a file or bytes in memory.
 * trace() settles the type and offset, places the file, then lets a Session call the TraceSink,
 * whose event methods each build a text and hand it to line(). The sink also steers the drive:
 * onScanLine feeds the count that answerLineBreak and limitReached go by, and onBitmapHeader keeps
 * the header that limitReachedAtSection checks.
 */
#include "dibread/trace.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "dibread/crc32.h"
#include "dibread/detect.h"

namespace dibread {

namespace {

std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string dec(uint64_t v) { return std::to_string(v); }

// The memcpy allows an unaligned address and takes the value in the machine's own byte order. The
// caller must know that offset + 4 bytes are there.
uint32_t u32At(const void* p, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + offset, sizeof v);
  return v;
}

}  // namespace

TraceSink::TraceSink(std::ostream& out, LinesFormat lines, uint32_t stopEvery, uint64_t maxLines,
                     const Limits& limits)
    : out_(out), lines_(lines), rules_(stopEvery, maxLines), limits_(limits) {}

void TraceSink::line(const std::string& text) {
  out_ << text << '\n';
}

void TraceSink::onOpen(int16_t type) { line("> VwStreamOpen " + std::to_string(type)); }

void TraceSink::onOpened(const OpenAnswer& a) {
  line("< " + std::to_string(a.status) + " " + dec(a.kind) + " " + hex8(a.flags) + " \"" + a.name +
       "\"");
}

void TraceSink::onSection() {
  line("> VwStreamSection");
  // Drops the previous section's header, so that limitReachedAtSection judges only one delivered
  // during this section's start. A section that brings none would otherwise be checked against the
  // old image.
  header_.reset();
}
void TraceSink::onSectionDone(int16_t status) { line("< " + std::to_string(status)); }
void TraceSink::onRead() { line("> VwStreamRead"); }
void TraceSink::onReadDone(int16_t status) { line("< " + std::to_string(status)); }
void TraceSink::onClose() { line("> VwStreamClose"); }

uint16_t TraceSink::answerLineBreak(uint32_t) { return rules_.answerLineBreak(); }
bool TraceSink::limitReached() { return rules_.limitReached(); }
bool TraceSink::limitReachedAtSection() {
  return header_ && !limits_.check(*header_).empty();
}
// An empty reached() means no limit on the file's content was hit, so it was maxLines that ended
// the drive.
void TraceSink::onLimit() {
  line(limits_.reached().empty() ? std::string("! line limit")
                                 : std::string("! ") + limits_.reachedKind() + " limit");
}
void TraceSink::onUserMismatch(DIBF_HostUser, DIBF_HostUser) { line("! user values"); }

void TraceSink::onOption(uint32_t option, const uint32_t* size) {
  line("UTGetOption " + dec(option) + " " + (size ? dec(*size) : std::string("null")));
}

void TraceSink::onChar(uint16_t c) { line("OutChar " + dec(c)); }

// The answer is printed for line breaks only: kind 8, arg 0, answer 1 gives "OutBreak 8 0 = 1".
void TraceSink::onBreak(uint16_t kind, uint32_t arg, uint16_t answer) {
  std::string text = "OutBreak " + dec(kind) + " " + dec(arg);
  if (kind == DIBF_BREAK_AFTER_LINE) text += " = " + dec(answer);
  line(text);
}

void TraceSink::onSectionKind(uint32_t a, uint32_t b, uint32_t c) {
  line("OutSectionKind " + dec(a) + " " + dec(b) + " " + dec(c));
}

void TraceSink::onFailure(uint32_t code) { line("OutFailure " + dec(code)); }

void TraceSink::onBitmapHeader(const DIBF_BitmapHeaderRecord* record) {
  std::string text = "OutBitmapHeader";
  if (!record) {
    line(text + " null");
    return;
  }
  // The record is printed as consecutive u32 words in memory order, so a change to its layout
  // changes the trace.
  for (size_t i = 0; i < sizeof(DIBF_BitmapHeaderRecord) / 4; ++i) text += " " + dec(u32At(record, 4 * i));
  line(text);
  header_ = *record;
}

void TraceSink::onPaletteBegin() { line("OutPaletteBegin"); }

void TraceSink::onPaletteEntry(uint32_t red, uint32_t green, uint32_t blue) {
  line("OutPaletteEntry " + dec(red) + " " + dec(green) + " " + dec(blue));
}

void TraceSink::onPaletteEnd() { line("OutPaletteEnd"); }

void TraceSink::onScanLine(const uint8_t* bytes, uint64_t n) {
  // Counted before the format is chosen, so maxLines acts alike in all formats. The break that
  // follows relies on it: with maxLines 2, the one after the second line answers 1.
  rules_.countLine();
  switch (lines_) {
    case LinesFormat::None:
      line("OutScanLine");
      return;
    case LinesFormat::Crc: {
      char buf[64];
      // With n = 0 the pointer may be null, so crc32() is not called and the line reads
      // crc32=00000000 n=0. The longest text, with a 20-digit n, takes 50 bytes.
      std::snprintf(buf, sizeof buf, "OutScanLine crc32=%08x n=%llu",
                    n ? crc32(bytes, n) : 0u, static_cast<unsigned long long>(n));
      line(buf);
      return;
    }
    case LinesFormat::Hex: {
      if (n == 0) {
        line("OutScanLine");
        return;
      }
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string text = "OutScanLine ";
      text.reserve(text.size() + 2 * n);
      // High half first: 0x3f becomes "3f".
      for (uint64_t i = 0; i < n; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
      }
      line(text);
      return;
    }
  }
}

// Reads the words at 0 and 8, hence the 12 bytes a non-null record must have; the word at 4 is not
// printed.
void TraceSink::onTagBegin(uint32_t kind, uint32_t id, const void* record) {
  std::string text = "OutTagBegin " + hex8(kind) + " " + dec(id);
  if (record)
    text += " " + dec(u32At(record, 0)) + " " + dec(u32At(record, 8));
  else
    text += " null";
  line(text);
}

void TraceSink::onTagEnd(uint32_t kind, uint32_t id) {
  line("OutTagEnd " + hex8(kind) + " " + dec(id));
}

void TraceSink::onTagAttribute(uint32_t a, uint32_t b, uint32_t property) {
  line("OutTagAttribute " + dec(a) + " " + dec(b) + " " + dec(property));
}

void TraceSink::onTagData(uint16_t count, uint32_t b, const void* value) {
  line("OutTagData " + dec(count) + " " + dec(b) + " " +
       (value ? dec(u32At(value, 0)) : std::string("null")));
}

void TraceSink::onStreamInfo(uint32_t value) {
  limits_.severalImages();
  line("OutStreamInfo " + dec(value));
}

bool trace(FileObject& file, const TraceOptions& options, DIBF_GetRtnsFn getRtns, std::ostream& out,
           std::string* error, std::string* limit) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string why;
  const std::optional<Start> start = resolveStart(file, options.type, options.offset, why);
  if (!start) return fail(why);
  // Must come before the drive, which opens the file where it stands.
  file.setPos(start->offset);
  file.setTellFails(options.tellFails);
  TraceSink sink(out, options.lines, options.stopEvery, options.maxLines, options.limits);
  DriveOptions drive;
  drive.hostValues = !options.noHostValues;
  drive.optionValue = options.option;
  // Declared after the sink and so destroyed before it, since the session holds a reference to it.
  Session session(getRtns, file, sink, drive);
  if (!session.error().empty()) return fail(session.error());
  // Qualified because the local `drive` hides the function. A refused open still counts as a
  // trace: its status is in the text and the result is true.
  dibread::drive(session, start->type);
  if (limit) *limit = sink.limit();
  return true;
}

std::string traceBytes(const std::vector<uint8_t>& bytes, const TraceOptions& options,
                       DIBF_GetRtnsFn getRtns) {
  MemoryFile file(bytes);
  std::ostringstream out;
  std::string error;
  if (!trace(file, options, getRtns, out, &error)) return "! " + error + "\n";
  return out.str();
}

}  // namespace dibread
