#include "dibread/resume_check.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "dibread/crc32.h"
#include "dibread/detect.h"
#include "dibread/session.h"

namespace dibread {

namespace {

// What is kept of a line: its length and the CRC-32 of its pixels.
struct LineRecord {
  uint64_t bytes = 0;
  uint32_t crc = 0;
  bool operator==(const LineRecord&) const = default;
};
static_assert(sizeof(LineRecord) == 16);

using SectionLines = std::vector<LineRecord>;

// The pixel bits of a line: width x depth of the most recent header record.
class LineShape {
 public:
  void onHeader(const DIBF_BitmapHeaderRecord* record) {
    if (!record) return;
    uint32_t fields[13];
    std::memcpy(fields, record, sizeof fields);
    bits_ = uint64_t{fields[2]} * fields[6];
  }
  // The record of `n` bytes at `line`: only the bits within the width count
  // (those of a last byte past the last pixel are taken as 0).
  LineRecord of(const uint8_t* line, uint64_t n) const {
    LineRecord r;
    r.bytes = n;
    const uint64_t bits = bits_ < n * 8 ? bits_ : n * 8;
    r.crc = crc32(line, static_cast<size_t>(bits / 8));
    if (bits % 8 != 0) {
      const auto last = static_cast<uint8_t>(line[bits / 8] & (0xFF00u >> (bits % 8)));
      r.crc = crc32(&last, 1, r.crc);
    }
    return r;
  }

 private:
  uint64_t bits_ = 0;
};

std::string describe(const LineRecord& l) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%llu bytes, crc32=%08x", static_cast<unsigned long long>(l.bytes),
                l.crc);
  return buf;
}

// The straight run: one record per line, per section, within the bounds.
class StraightRecorder final : public Sink {
 public:
  explicit StraightRecorder(const ResumeCheckOptions& options)
      : options_(options), limits_(options.limits) {}

  void onSection() override {
    sections.emplace_back();
    header_.reset();
  }
  void onStreamInfo(uint32_t) override { limits_.severalImages(); }
  void onBitmapHeader(const DIBF_BitmapHeaderRecord* record) override {
    shape_.onHeader(record);
    if (record) header_ = *record;
  }
  // The limits on what the file holds, from the header of each image.
  bool limitReachedAtSection() override {
    if (!bound.empty() || !header_) return !bound.empty();
    bound = limits_.check(*header_);
    return !bound.empty();
  }
  void onScanLine(const uint8_t* line, uint64_t n) override {
    if (!bound.empty()) return;
    bytes_ += n;
    if (++lines_ > options_.maxLines) {
      bound = "its lines are more than " + std::to_string(options_.maxLines) +
              " (--max-lines raises the bound)";
      return;
    }
    if (bytes_ > options_.maxLineBytes) {
      bound = "its lines exceed " + std::to_string(options_.maxLineBytes) +
              " bytes (--max-line-bytes raises the bound)";
      return;
    }
    if (!sections.empty()) sections.back().push_back(shape_.of(line, n));
  }
  uint16_t answerLineBreak(uint32_t) override { return bound.empty() ? 0 : 1; }
  bool limitReached() override { return !bound.empty(); }
  void onUserMismatch(DIBF_HostUser, DIBF_HostUser) override { userMismatch = true; }

  std::vector<SectionLines> sections;
  std::string bound;  // the bound reached, if any
  bool userMismatch = false;

 private:
  const ResumeCheckOptions& options_;
  LineShape shape_;
  uint64_t lines_ = 0;
  uint64_t bytes_ = 0;
  std::optional<DIBF_BitmapHeaderRecord> header_;  // of the section being started
  SectionLimits limits_;
};

// The stopped run: stops after every line and compares each line, as it
// comes, with the straight run's line at the place expected. Nothing of the
// line is kept, so however often a line is read again it costs nothing.
class StoppedChecker final : public Sink {
 public:
  enum class Phase { kStopping, kReadingOn, kRestored };

  StoppedChecker(const std::vector<SectionLines>& straight, ResumeCheckResult& result)
      : straight_(straight), result_(result) {}

  // The lines that come next are those of `section` from line `first` on.
  void expect(uint32_t section, uint64_t first, Phase phase, uint64_t stop) {
    section_ = section;
    next_ = first;
    phase_ = phase;
    stop_ = stop;
    taken_ = 0;
  }
  uint64_t taken() const { return taken_; }
  bool differs() const { return !result_.difference.empty(); }
  uint32_t sections() const { return sections_; }

  void onSection() override { ++sections_; }
  void onBitmapHeader(const DIBF_BitmapHeaderRecord* record) override { shape_.onHeader(record); }
  void onScanLine(const uint8_t* line, uint64_t n) override {
    if (differs()) return;
    const uint64_t at = next_++;
    ++taken_;
    if (section_ >= straight_.size() || at >= straight_[section_].size()) {
      differ(section_, at, "a line the straight run did not have");
      return;
    }
    const LineRecord have = shape_.of(line, n);
    const LineRecord& want = straight_[section_][at];
    if (!(have == want)) differ(section_, at, "have " + describe(have) + ", want " + describe(want));
  }
  uint16_t answerLineBreak(uint32_t) override { return 1; }
  bool limitReached() override { return differs(); }
  void onUserMismatch(DIBF_HostUser, DIBF_HostUser) override { userMismatch = true; }

  // Notes the first difference, at `line` of `section` in the current phase.
  void differ(uint32_t section, uint64_t line, const std::string& what) {
    if (differs()) return;
    result_.section = section;
    result_.line = line;
    result_.difference =
        "section " + std::to_string(section) + " line " + std::to_string(line) + " " + when() +
        ": " + what;
  }

  bool userMismatch = false;

 private:
  std::string when() const {
    const std::string at = "after the stop at line " + std::to_string(stop_);
    switch (phase_) {
      case Phase::kReadingOn: return "reading on " + at;
      case Phase::kRestored: return "restored " + at;
      case Phase::kStopping: break;
    }
    return "stopping after every line";
  }

  const std::vector<SectionLines>& straight_;
  ResumeCheckResult& result_;
  LineShape shape_;
  uint32_t section_ = 0;
  uint64_t next_ = 0;
  Phase phase_ = Phase::kStopping;
  uint64_t stop_ = 0;
  uint64_t taken_ = 0;
  uint32_t sections_ = 0;
};

using Phase = StoppedChecker::Phase;

// Reads on until `want` lines came, the image ends or a line differs.
void readOn(Session& s, StoppedChecker& check, uint64_t want) {
  while (check.taken() < want && !check.differs()) {
    s.read();
    if (s.lastBreak() != DIBF_BREAK_AFTER_LINE) break;
  }
}

// The second decoding, stopping, saving and restoring after every line.
void stoppedRun(Session& s, StoppedChecker& check, int16_t type, uint32_t lookahead,
                const std::vector<SectionLines>& straight, ResumeCheckResult& result) {
  check.expect(0, 0, Phase::kStopping, 0);
  if (s.open(type) != result.openStatus) {
    check.differ(0, 0, "the open answered differently from the straight run");
    return;
  }
  if (result.openStatus != 0) return;
  uint32_t section = 0;
  for (;; ++section) {
    check.expect(section, 0, Phase::kStopping, 0);
    if (s.section() != 0 || s.lastBreak() == DIBF_BREAK_LAST_IMAGE_DONE) break;
    uint64_t next = 0;
    for (;;) {
      check.expect(section, next, Phase::kStopping, 0);
      s.read();
      if (check.differs()) return;
      next += check.taken();
      if (s.lastBreak() != DIBF_BREAK_AFTER_LINE) break;
      const SavedPosition saved = s.save();
      check.expect(section, next, Phase::kReadingOn, next);
      readOn(s, check, lookahead);
      if (check.differs()) return;
      const uint64_t ahead = check.taken();
      check.expect(section, next, Phase::kRestored, next);
      if (s.restore(saved) != 0) {
        check.differ(section, next, "VwStreamSeek refused the saved position");
        return;
      }
      readOn(s, check, ahead);
      if (check.differs()) return;
      if (check.taken() < ahead) {
        check.differ(section, next + check.taken(), "the image ended early");
        return;
      }
      if (s.restore(saved) != 0) {
        check.differ(section, next, "VwStreamSeek refused the saved position again");
        return;
      }
      ++result.positions;
    }
    const uint64_t want = section < straight.size() ? straight[section].size() : 0;
    if (next != want) {
      check.expect(section, next, Phase::kStopping, 0);
      check.differ(section, next,
                   "the image ended after " + std::to_string(next) + " lines, want " +
                       std::to_string(want));
      return;
    }
    if (s.lastBreak() != DIBF_BREAK_IMAGE_DONE) break;
  }
  if (check.sections() != straight.size()) {
    check.expect(section, 0, Phase::kStopping, 0);
    check.differ(section, 0,
                 std::to_string(check.sections()) + " sections, want " +
                     std::to_string(straight.size()));
  }
}

}  // namespace

ResumeCheckResult checkResume(FileObject& file, const ResumeCheckOptions& options,
                              DIBF_GetRtnsFn getRtns) {
  ResumeCheckResult result;
  const std::optional<Start> start = resolveStart(file, options.type, options.offset, result.error);
  if (!start) return result;

  StraightRecorder straight(options);
  file.setPos(start->offset);
  {
    Session s(getRtns, file, straight);
    if (!s.error().empty()) {
      result.error = s.error();
      return result;
    }
    result.openStatus = drive(s, start->type);
  }
  if (!straight.bound.empty()) {
    result.error = "too large to check: " + straight.bound;
    return result;
  }
  result.sections = static_cast<uint32_t>(straight.sections.size());
  for (const SectionLines& lines : straight.sections) result.lines += lines.size();

  StoppedChecker stopped(straight.sections, result);
  file.setPos(start->offset);
  {
    Session s(getRtns, file, stopped);
    stoppedRun(s, stopped, start->type, options.lookahead, straight.sections, result);
  }
  if (result.difference.empty() && (straight.userMismatch || stopped.userMismatch))
    result.difference = "the filter passed user values other than the host's";
  return result;
}

}  // namespace dibread
