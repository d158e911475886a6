/*
 * Decodes a file twice over the same FileObject and compares the lines. checkResume first drives a
 * straight run, whose LineRecorder groups the lines by section and so becomes the reference.
 * stoppedRun then takes the calls one by one on a second session, and Checker holds each batch of
 * lines against the reference. The first difference is written into the result and ends the second
 * run.
 */
#include "tools/dibhost/resume_check.h"

#include <cstdio>
#include <vector>

#include "tools/dibhost/crc32.h"
#include "tools/dibhost/detect.h"
#include "tools/dibhost/driver.h"

namespace hostkit {

namespace {

using Line = std::vector<uint8_t>;

// Collects the lines of each call into `taken`, and for the straight run the
// lines of each section.
class LineRecorder : public Sink {
 public:
  LineRecorder(bool stopEveryLine, uint64_t maxBytes)
      : stopEveryLine_(stopEveryLine), maxBytes_(maxBytes) {}

  void onSection() override { sections.emplace_back(); }
  // The line that takes the total past maxBytes_ is counted but not kept. With a bound of 100 and
  // lines of 40 bytes, the third makes 120 and sets tooLarge.
  void onScanLine(const uint8_t* line, uint64_t n) override {
    bytes_ += n;
    if (bytes_ > maxBytes_) {
      tooLarge = true;
      return;
    }
    Line l(line, line + n);
    if (keepSections && !sections.empty()) sections.back().push_back(l);
    taken.push_back(std::move(l));
  }
  // Answering 1 makes the read return after this line; the straight run does so only once its
  // bound is passed.
  uint16_t answerLineBreak(uint32_t) override { return stopEveryLine_ || tooLarge ? 1 : 0; }
  bool limitReached() override { return tooLarge; }
  void onUserMismatch(HostUser, HostUser) override { userMismatch = true; }

  bool keepSections = false;
  std::vector<std::vector<Line>> sections;
  std::vector<Line> taken;
  bool tooLarge = false;
  bool userMismatch = false;

 private:
  bool stopEveryLine_;
  uint64_t maxBytes_;
  uint64_t bytes_ = 0;
};

std::string describe(const Line& l) {
  // The longest text is 20 digits, 14 fixed characters and 8 hex digits, 42 in all, so 48 bytes
  // hold it with its terminator.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%zu bytes, crc32=%08x", l.size(), crc32(l.data(), l.size()));
  return buf;
}

class Checker {
 public:
  Checker(const std::vector<std::vector<Line>>& straight, ResumeCheckResult& result)
      : straight_(straight), result_(result) {}

  // Compares `got` with the straight run's lines of section `section` from
  // line `first` on; false (and the difference noted) at the first mismatch.
  bool same(const std::vector<Line>& got, uint32_t section, uint64_t first, const char* when) {
    for (size_t i = 0; i < got.size(); ++i) {
      const uint64_t line = first + i;
      if (section >= straight_.size() || line >= straight_[section].size())
        return differ(section, line, when, "a line the straight run did not have");
      const Line& want = straight_[section][line];
      if (got[i] != want)
        return differ(section, line, when,
                      "have " + describe(got[i]) + ", want " + describe(want));
    }
    return true;
  }

  // Always answers false, so that same() can return the call directly.
  bool differ(uint32_t section, uint64_t line, const std::string& when, const std::string& what) {
    result_.section = section;
    result_.line = line;
    result_.difference = "section " + std::to_string(section) + " line " + std::to_string(line) +
                         " " + when + ": " + what;
    return false;
  }

 private:
  const std::vector<std::vector<Line>>& straight_;
  ResumeCheckResult& result_;
};

// One VwStreamRead; the lines it delivered.
std::vector<Line> readOnce(Session& s, LineRecorder& rec) {
  // The previous call moved the vector out, so clearing it gives a known empty state before new
  // lines are added.
  rec.taken.clear();
  s.read();
  return std::move(rec.taken);
}

// Reads on until `want` lines came or the image ends.
std::vector<Line> readOn(Session& s, LineRecorder& rec, uint64_t want) {
  std::vector<Line> lines;
  // A `want` of 0 reads nothing. Any break other than the one after a line means that the image
  // cannot go on, so fewer lines may come back.
  while (lines.size() < want) {
    std::vector<Line> got = readOnce(s, rec);
    for (Line& l : got) lines.push_back(std::move(l));
    if (s.lastBreak() != kBreakAfterLine) break;
  }
  return lines;
}

// The second decoding, stopping, saving and restoring after every line.
void stoppedRun(Session& s, LineRecorder& rec, int16_t type, uint32_t lookahead,
                const std::vector<std::vector<Line>>& straight, ResumeCheckResult& result) {
  Checker check(straight, result);
  // Two equal refusals count as agreement: the run then ends below with no difference noted.
  if (s.open(type) != result.openStatus) {
    check.differ(0, 0, "at open", "the open answered differently from the straight run");
    return;
  }
  if (result.openStatus != 0) return;
  uint32_t section = 0;
  for (;; ++section) {
    if (s.section() != 0 || s.lastBreak() == kBreakLastImageDone) break;
    uint64_t next = 0;
    for (;;) {
      const std::vector<Line> got = readOnce(s, rec);
      if (!check.same(got, section, next, "stopping after every line")) return;
      next += got.size();
      if (s.lastBreak() != kBreakAfterLine) break;
      const std::string at = "after the stop at line " + std::to_string(next);
      const SavedPosition saved = s.save();
      const std::vector<Line> ahead = readOn(s, rec, lookahead);
      if (!check.same(ahead, section, next, ("reading on " + at).c_str())) return;
      if (s.restore(saved) != 0) {
        check.differ(section, next, at, "VwStreamSeek refused the saved position");
        return;
      }
      // Asks for as many lines as the first reading gave, not for the full lookahead, so that a
      // stop near the end of the image does not demand lines that are not there.
      const std::vector<Line> again = readOn(s, rec, ahead.size());
      if (!check.same(again, section, next, ("restored " + at).c_str())) return;
      if (again.size() != ahead.size()) {
        check.differ(section, next + again.size(), "restored " + at,
                     "the image ended early");
        return;
      }
      // Undoes the second reading too; without it the next pass would compare lines from further
      // on with line `next`. It also shows that one saved position can be used twice.
      if (s.restore(saved) != 0) {
        check.differ(section, next, at, "VwStreamSeek refused the saved position again");
        return;
      }
      ++result.positions;
    }
    // same() cannot notice lines missing at the end, so the total is compared here. A section the
    // straight run did not have wants 0 lines.
    const uint64_t want = section < straight.size() ? straight[section].size() : 0;
    if (next != want) {
      check.differ(section, next, "stopping after every line",
                   "the image ended after " + std::to_string(next) + " lines, want " +
                       std::to_string(want));
      return;
    }
    if (s.lastBreak() != kBreakImageDone) break;
  }
  // Both counts come from onSection, so they are alike in what they take for a section.
  const uint64_t sections = rec.sections.size();
  if (sections != straight.size())
    check.differ(section, 0, "stopping after every line",
                 std::to_string(sections) + " sections, want " + std::to_string(straight.size()));
}

}  // namespace

ResumeCheckResult checkResume(FileObject& file, const ResumeCheckOptions& options,
                              VwGetRtnsFn getRtns) {
  ResumeCheckResult result;
  const std::optional<Start> start = resolveStart(file, options.type, options.offset, result.error);
  if (!start) return result;

  LineRecorder straight(false, options.maxBytes);
  straight.keepSections = true;
  // Both runs must begin at the same offset, so the position is set before each session. The block
  // ends the first session before the second one uses the file.
  file.setPos(start->offset);
  {
    Session s(getRtns, file, straight);
    if (!s.error().empty()) {
      result.error = s.error();
      return result;
    }
    result.openStatus = drive(s, start->type);
  }
  // A reference cut short by the bound would show false differences, so the check ends with an
  // error instead.
  if (straight.tooLarge) {
    result.error = "the decoded lines exceed " + std::to_string(options.maxBytes) +
                   " bytes; too large to check";
    return result;
  }
  result.sections = static_cast<uint32_t>(straight.sections.size());
  for (const auto& lines : straight.sections) result.lines += lines.size();

  LineRecorder stopped(true, options.maxBytes * 2);
  file.setPos(start->offset);
  {
    Session s(getRtns, file, stopped);
    stoppedRun(s, stopped, start->type, options.lookahead, straight.sections, result);
  }
  // There is room for one difference only, and a line mismatch, which has a place in the file,
  // takes precedence.
  if (result.difference.empty() && (straight.userMismatch || stopped.userMismatch))
    result.difference = "the filter passed user values other than the host's";
  return result;
}

}  // namespace hostkit
