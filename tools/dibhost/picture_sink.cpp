/*
 * Turns the filter's callbacks into whole pictures. onSection starts a fresh current_, the header,
 * palette and property calls fill it while inSection_ holds, and onSectionDone either refuses the
 * section or starts the picture. Scan lines pass only while running_ holds; an image-done break,
 * the next section or onClose ends the picture.
 */
#include "tools/dibhost/picture_sink.h"

#include <algorithm>
#include <cstring>

namespace hostkit {

std::string statusMeaning(int16_t status) {
  switch (status) {
    case 0: return "success";
    case 9: return "not readable as this type";
    case 13: return "no memory";
    case 14: return "header refused or no usable image in an icon directory";
    default: return "unknown status";
  }
}

// A height of 65536 has 16 zero low bits and can stand as 0 in the header; the property then tells
// it from a real 0. With a property of 300 the result stays 0.
uint32_t Picture::rows() const {
  if (header.height == 0 && heightProperty && *heightProperty != 0 &&
      (*heightProperty & 0xFFFF) == 0)
    return 0x10000;
  return header.height;
}

void PictureSink::onOpened(const OpenAnswer& answer) { opened_ = answer; }

void PictureSink::onSection() {
  if (running_) endPicture();
  current_ = Picture{};
  // Indexes start at 1, and refused sections use them up too.
  current_.index = ++sections_;
  inSection_ = true;
  inPalette_ = false;
}

void PictureSink::onSectionDone(int16_t status) {
  inSection_ = false;
  inPalette_ = false;
  current_.status = status;
  if (status != 0 || !current_.hasHeader) {
    sectionRefused(current_);
    return;
  }
  running_ = true;
  pictureStart(current_);
  // No lines will follow, so the picture ends at once and still gets its start and end calls.
  if (current_.noPixels) endPicture();
}

void PictureSink::onClose() {
  if (running_) endPicture();
}

void PictureSink::onBreak(uint16_t kind, uint32_t, uint16_t) {
  if (kind != kBreakImageDone && kind != kBreakLastImageDone) return;
  // The picture has not started yet, so the break is only noted for onSectionDone to act on.
  if (inSection_) {
    if (kind == kBreakLastImageDone) current_.noPixels = true;
    return;
  }
  if (running_) endPicture();
}

void PictureSink::onFailure(uint32_t code) { current_.failures.push_back(code); }

void PictureSink::onBitmapHeader(const BitmapHeaderRecord* record) {
  if (!record || !inSection_) return;
  std::memcpy(&current_.header, record, sizeof current_.header);
  current_.hasHeader = true;
}

void PictureSink::onPaletteBegin() {
  if (!inSection_) return;
  inPalette_ = true;
  current_.paletteSent = true;
  current_.palette.clear();
}

void PictureSink::onPaletteEntry(uint32_t red, uint32_t green, uint32_t blue) {
  if (!inPalette_) return;
  // The filter hands over bytes, zero-extended.
  auto byte = [](uint32_t v) { return static_cast<uint8_t>(std::min<uint32_t>(v, 255)); };
  // Values are capped, not cut to their low byte: 300 becomes 255, not 44.
  current_.palette.push_back(Rgb{byte(red), byte(green), byte(blue)});
}

void PictureSink::onPaletteEnd() { inPalette_ = false; }

void PictureSink::onScanLine(const uint8_t* line, uint64_t bytes) {
  if (!running_) return;
  ++current_.lines;
  pictureLine(current_, line, bytes);
}

void PictureSink::onTagBegin(uint32_t kind, uint32_t, const void* record) {
  if (kind != kPropertyTagKind || !record || !inSection_) return;
  // The property number at offset 0, its value at offset 8.
  uint32_t property;
  uint32_t value;
  // memcpy reads the fields without asking for an aligned record.
  std::memcpy(&property, record, 4);
  std::memcpy(&value, static_cast<const uint8_t*>(record) + 8, 4);
  if (property == kPropertyWidth) current_.widthProperty = value;
  if (property == kPropertyHeight) current_.heightProperty = value;
  if (property == kPropertyBitCount) current_.bitCountProperty = value;
}

void PictureSink::onStreamInfo(uint32_t) {
  if (inSection_) current_.multiImage = true;
}

void PictureSink::endPicture() {
  // Cleared first, so that a later break or onClose does not end the same picture twice.
  running_ = false;
  pictureEnd(current_);
}

}  // namespace hostkit
