/*
 * Collects what the filter reports during a call into the places that expect named for it. Header,
 * palette, bit count and the several-images mark go to start_, failure codes to failures_, and
 * with no place set they are dropped. Palette entries gather in palette_ first and reach the
 * section start when the palette ends or the next expect comes.
 */
#include "dibread/image_events.h"

#include <algorithm>
#include <cstring>

namespace dibread {

void Failures::add(uint32_t code) {
  if (kept.size() < DIBREAD_FAILURES_KEPT) kept.push_back(code);
  // Counting goes on once kept is full, and stops at UINT32_MAX instead of wrapping to 0.
  if (total != UINT32_MAX) ++total;
}

void ImageEvents::expect(SectionStart* start, Failures* failures, LineTarget target) {
  // Must come before start_ is replaced, since endPalette writes into the old section start.
  if (inPalette_) endPalette();  // a palette the call did not end
  start_ = start;
  failures_ = failures;
  target_ = target;
  inPalette_ = false;
  stop_ = false;
  lines_ = 0;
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
  paletteCount_ = 0;
  start_->palette.clear();
}

void ImageEvents::endPalette() {
  if (inPalette_ && start_) start_->palette.assign(palette_, palette_ + paletteCount_);
  inPalette_ = false;
  paletteCount_ = 0;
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
