// dibread: driving the filter the way a document host does, and printing
// every call it makes in the trace format of the reference host.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dibfilter/dibfilter.h"
#include "dibread/session.h"
#include "dibread/file_object.h"
#include "dibread/limits.h"

namespace dibread {

enum class LinesFormat { Hex, Crc, None };

struct TraceOptions {
  std::optional<int16_t> type{};  // detected from the content when absent
  // Where the file is handed over. Absent: 0, or where detection places it
  // (22 for a placeable metafile). Given without a type: detection looks at
  // the bytes from there on and its own offset is added.
  std::optional<uint32_t> offset{};
  LinesFormat lines = LinesFormat::Hex;
  uint32_t stopEvery = 0;  // OutBreak(8, 0) answers 1 on every K-th call
  uint32_t option = 0;     // the value UTGetOption writes
  bool noHostValues = false;
  bool tellFails = false;
  uint64_t maxLines = 1000000;
  // Pixels per image and per file, and images per file, checked at each
  // section start: the drive ends before a line of the image beyond one.
  Limits limits{};
};

// The sink that prints the trace: one line per event, in call order.
class TraceSink : public Sink {
 public:
  TraceSink(std::ostream& out, LinesFormat lines, uint32_t stopEvery, uint64_t maxLines,
            const Limits& limits = {});
  // The limit on what the file holds that ended the drive; empty if none.
  const std::string& limit() const { return limits_.reached(); }

  void onOpen(int16_t type) override;
  void onOpened(const OpenAnswer& answer) override;
  void onSection() override;
  void onSectionDone(int16_t status) override;
  void onRead() override;
  void onReadDone(int16_t status) override;
  void onClose() override;
  uint16_t answerLineBreak(uint32_t arg) override;
  bool limitReached() override;
  bool limitReachedAtSection() override;
  void onLimit() override;
  void onUserMismatch(DIBF_HostUser user1, DIBF_HostUser user2) override;
  void onOption(uint32_t option, const uint32_t* size) override;
  void onChar(uint16_t c) override;
  void onBreak(uint16_t kind, uint32_t arg, uint16_t answer) override;
  void onSectionKind(uint32_t a, uint32_t b, uint32_t c) override;
  void onFailure(uint32_t code) override;
  void onBitmapHeader(const DIBF_BitmapHeaderRecord* record) override;
  void onPaletteBegin() override;
  void onPaletteEntry(uint32_t red, uint32_t green, uint32_t blue) override;
  void onPaletteEnd() override;
  void onScanLine(const uint8_t* line, uint64_t bytes) override;
  void onTagBegin(uint32_t kind, uint32_t id, const void* record) override;
  void onTagEnd(uint32_t kind, uint32_t id) override;
  void onTagAttribute(uint32_t a, uint32_t b, uint32_t property) override;
  void onTagData(uint16_t count, uint32_t b, const void* value) override;
  void onStreamInfo(uint32_t value) override;

 private:
  void line(const std::string& text);
  std::ostream& out_;
  LinesFormat lines_;
  StopRules rules_;
  SectionLimits limits_;
  std::optional<DIBF_BitmapHeaderRecord> header_;  // of the section being started
};

// Drives the whole call sequence over `file` with the filter whose routine
// table `getRtns` fills, writing the trace to `out`. Returns false, with
// `error` set and nothing written, when the file cannot be driven: its type
// cannot be told, the offset lies past its end, or the filter is unusable.
// When a limit on what the file holds ended the drive, `limit` receives its
// message.
bool trace(FileObject& file, const TraceOptions& options, DIBF_GetRtnsFn getRtns, std::ostream& out,
           std::string* error = nullptr, std::string* limit = nullptr);

// The same over bytes in memory, returning the trace text (or, when the
// bytes cannot be driven, the single line "! " and the reason).
std::string traceBytes(const std::vector<uint8_t>& bytes, const TraceOptions& options,
                       DIBF_GetRtnsFn getRtns);

}  // namespace dibread
