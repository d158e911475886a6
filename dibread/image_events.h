// dibread: the sink that gathers what the filter tells of whole images: the
// section start of each image (header record, palette, the file's bit
// count, whether the file holds several images), the failure codes, and the
// scan lines, handed on one plain call each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dibfilter/dibfilter.h"
#include "dibfilter/dibread.h"
#include "dibread/file_object.h"
#include "dibread/session.h"

namespace dibread {

// The failure codes of one image: the first DIBREAD_FAILURES_KEPT, and how
// many there were.
struct Failures {
  std::vector<uint32_t> kept;
  uint32_t total = 0;  // saturates
  void add(uint32_t code);
};

// What a section start told of its image.
struct SectionStart {
  bool hasHeader = false;
  DIBF_BitmapHeaderRecord header{};   // the last one handed over
  std::optional<uint32_t> bitCount;   // property 237: bits per pixel in the file
  bool multiImage = false;            // OutStreamInfo came with it
  std::vector<dibread_rgb> palette;   // of the last palette sent
  bool noPixels = false;              // it ended the file (OutBreak 2)
};

// Where the lines of a read go: one plain call per line. `line` may be null
// (the filter handed none); `bytes` is (width x depth + 7) / 8 of the
// section's header. A nonzero answer stops the read after that line.
struct LineTarget {
  int (*line)(void* context, const uint8_t* line, uint64_t bytes) = nullptr;
  void* context = nullptr;
};

class ImageEvents final : public Sink {
 public:
  explicit ImageEvents(FileObject& file) : file_(file) {}

  // What the next call into the filter reports to: a section start into
  // `start` (null outside one), failure codes into `failures` (may be null),
  // lines to `target`. Cleared by done().
  void expect(SectionStart* start, Failures* failures, LineTarget target);
  void done() { expect(nullptr, nullptr, {}); }

  const std::string& typeName() const { return typeName_; }
  // Lines delivered since the last expect().
  uint64_t lines() const { return lines_; }

  void onOpened(const OpenAnswer& answer) override { typeName_ = answer.name; }
  // Values that are not the session's lead nowhere.
  bool takesMismatchedCalls() const override { return false; }
  uint16_t answerLineBreak(uint32_t) override {
    return stop_ || file_.failed() ? DIBF_BREAK_STOP : DIBF_BREAK_GO_ON;
  }
  void onBreak(uint16_t kind, uint32_t, uint16_t) override {
    if (kind == DIBF_BREAK_LAST_IMAGE_DONE && start_) start_->noPixels = true;
  }
  void onFailure(uint32_t code) override;
  void onBitmapHeader(const DIBF_BitmapHeaderRecord* record) override;
  void onPaletteBegin() override;
  void onPaletteEntry(uint32_t red, uint32_t green, uint32_t blue) override {
    paletteEntry(red, green, blue);
  }
  void onPaletteEnd() override { endPalette(); }
  // What onPaletteEntry does, for the session to call without the virtual
  // call (an image's 256 entries come one call each).
  void paletteEntry(uint32_t red, uint32_t green, uint32_t blue) noexcept {
    if (!inPalette_ || paletteCount_ >= 256) return;
    // The filter hands over bytes, zero-extended.
    dibread_rgb& e = palette_[paletteCount_++];
    e.r = static_cast<uint8_t>(red > 255 ? 255 : red);
    e.g = static_cast<uint8_t>(green > 255 ? 255 : green);
    e.b = static_cast<uint8_t>(blue > 255 ? 255 : blue);
  }
  void onScanLine(const uint8_t* line, uint64_t bytes) override {
    if (start_ || !target_.line) return;
    ++lines_;
    if (target_.line(target_.context, line, bytes) != 0) stop_ = true;
  }
  void onTagBegin(uint32_t kind, uint32_t id, const void* record) override;
  void onStreamInfo(uint32_t value) override;

 private:
  FileObject& file_;
  std::string typeName_;
  SectionStart* start_ = nullptr;
  Failures* failures_ = nullptr;
  LineTarget target_;
  // The entries of the palette being sent, moved to start_->palette at its
  // end (or at the end of the call, if it never came).
  void endPalette();
  dibread_rgb palette_[256];
  uint32_t paletteCount_ = 0;
  bool inPalette_ = false;
  bool stop_ = false;
  uint64_t lines_ = 0;
};

}  // namespace dibread
