#include "dibread/image_events.h"

#include <algorithm>
#include <cstring>

namespace dibread {

void Failures::add(uint32_t code) {
  if (kept.size() < DIBREAD_FAILURES_KEPT) kept.push_back(code);
  if (total != UINT32_MAX) ++total;
}

void ImageEvents::expect(SectionStart* start, Failures* failures, LineTarget target) {
  start_ = start;
  failures_ = failures;
  target_ = target;
  inPalette_ = false;
  stop_ = false;
  lines_ = 0;
}

uint16_t ImageEvents::answerLineBreak(uint32_t) {
  return stop_ || file_.failed() ? DIBF_BREAK_STOP : DIBF_BREAK_GO_ON;
}

void ImageEvents::onBreak(uint16_t kind, uint32_t, uint16_t) {
  if (kind == DIBF_BREAK_LAST_IMAGE_DONE && start_) start_->noPixels = true;
}

void ImageEvents::onFailure(uint32_t code) {
  if (failures_) failures_->add(code);
}

void ImageEvents::onBitmapHeader(const DIBF_BitmapHeaderRecord* record) {
  if (!record || !start_) return;
  std::memcpy(&start_->header, record, sizeof start_->header);
  start_->hasHeader = true;
}

void ImageEvents::onPaletteBegin() {
  if (!start_) return;
  inPalette_ = true;
  start_->palette.clear();
  start_->palette.reserve(256);
}

void ImageEvents::onPaletteEntry(uint32_t r, uint32_t g, uint32_t b) {
  if (!inPalette_ || start_->palette.size() >= 256) return;
  // The filter hands over bytes, zero-extended.
  auto byte = [](uint32_t v) { return static_cast<uint8_t>(std::min<uint32_t>(v, 255)); };
  start_->palette.push_back(dibread_rgb{byte(r), byte(g), byte(b)});
}

void ImageEvents::onScanLine(const uint8_t* line, uint64_t bytes) {
  if (start_ || !target_.line) return;
  ++lines_;
  if (target_.line(target_.context, line, bytes) != 0) stop_ = true;
}

void ImageEvents::onTagBegin(uint32_t kind, uint32_t, const void* record) {
  if (kind != DIBF_TAG_PROPERTY || !record || !start_) return;
  // The property number at offset 0, its value at offset 8.
  uint32_t property;
  uint32_t value;
  std::memcpy(&property, record, 4);
  std::memcpy(&value, static_cast<const uint8_t*>(record) + 8, 4);
  if (property == DIBF_PROPERTY_FILE_DEPTH) start_->bitCount = value;
}

void ImageEvents::onStreamInfo(uint32_t) {
  if (start_) start_->multiImage = true;
}

}  // namespace dibread
