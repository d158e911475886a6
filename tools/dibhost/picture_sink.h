// hostkit: a sink that gathers the events of a drive into pictures: what
// each section start told the host (header record, size properties,
// palette), then the scan lines of that section, then its end. The converter
// and the info report are built on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "tools/dibhost/driver.h"
#include "tools/dibhost/png_writer.h"

namespace hostkit {

// The outer tag of a size property.
constexpr uint32_t kPropertyTagKind = 0xA0010004;
constexpr uint32_t kPropertyWidth = 235;
constexpr uint32_t kPropertyHeight = 236;
constexpr uint32_t kPropertyBitCount = 237;

// What a status of VwStreamOpen or VwStreamSection means, in a few words.
std::string statusMeaning(int16_t status);

// One section of a file, as the host saw it.
struct Picture {
  uint32_t index = 0;       // 1 for the first section of the file
  bool multiImage = false;  // OutStreamInfo came with its section start
  int16_t status = 0;       // VwStreamSection's answer
  bool hasHeader = false;
  BitmapHeaderRecord header{};  // the last one handed over
  std::optional<uint32_t> widthProperty;     // 235
  std::optional<uint32_t> heightProperty;    // 236
  std::optional<uint32_t> bitCountProperty;  // 237: the bit count in the file
  bool paletteSent = false;
  std::vector<Rgb> palette;
  std::vector<uint32_t> failures;  // OutFailure codes, in order
  bool noPixels = false;           // the section start ended the file (OutBreak 2)
  uint64_t lines = 0;              // scan lines delivered

  uint32_t width() const { return header.width; }
  uint32_t depth() const { return header.bitsPerPixel; }
  bool bottomUp() const { return (header.flags & kImageBottomUp) != 0; }
  // The rows the lines fill: the header's height, except that a header
  // height of 0 with a height property that is a nonzero multiple of 65,536
  // stands for 65,536 rows (the filter counts its lines in 16 bits).
  uint32_t rows() const;
};

class PictureSink : public Sink {
 public:
  // The answer of VwStreamOpen, once it came.
  const std::optional<OpenAnswer>& opened() const { return opened_; }

  void onOpened(const OpenAnswer& answer) override;
  void onSection() override;
  void onSectionDone(int16_t status) override;
  void onClose() override;
  void onBreak(uint16_t kind, uint32_t arg, uint16_t answer) override;
  void onFailure(uint32_t code) override;
  void onBitmapHeader(const BitmapHeaderRecord* record) override;
  void onPaletteBegin() override;
  void onPaletteEntry(uint32_t red, uint32_t green, uint32_t blue) override;
  void onPaletteEnd() override;
  void onScanLine(const uint8_t* line, uint64_t bytes) override;
  void onTagBegin(uint32_t kind, uint32_t id, const void* record) override;
  void onStreamInfo(uint32_t value) override;

 protected:
  // A section start that answered 0 and handed over a header; its lines
  // follow.
  virtual void pictureStart(const Picture& /*picture*/) {}
  // Line number picture.lines - 1 of the picture, in delivery order; `bytes`
  // as the driver computed them from the header.
  virtual void pictureLine(const Picture& /*picture*/, const uint8_t* /*line*/,
                           uint64_t /*bytes*/) {}
  // The picture has ended: its last line came, the drive ended, or another
  // section began.
  virtual void pictureEnd(const Picture& /*picture*/) {}
  // A section start that answered nonzero or handed over no header.
  virtual void sectionRefused(const Picture& /*picture*/) {}

 private:
  void endPicture();
  std::optional<OpenAnswer> opened_;
  Picture current_;
  uint32_t sections_ = 0;
  bool inSection_ = false;  // between onSection and onSectionDone
  bool running_ = false;    // between pictureStart and pictureEnd
  bool inPalette_ = false;
};

}  // namespace hostkit
