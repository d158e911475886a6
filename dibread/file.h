// dibread: an open file, as the C interface's dibread_file: the source, the
// filter's session over it, what is known of each image so far, and where
// the filter stands.
//
// The filter goes through a file front to back. Images are discovered in
// that order, each with the filter's position saved before its section
// start; an image read again is started afresh from there (so that the
// filter holds the line buffers of that image), and discovery goes on from
// the last image found.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dibfilter/dibread.h"
#include "dibread/pixels.h"
#include "dibread/file_object.h"
#include "dibread/icon_alpha.h"
#include "dibread/png_entry.h"
#include "dibread/image_events.h"
#include "dibread/session.h"

namespace dibread {

// What a status of VwStreamOpen or VwStreamSection means, in a few words.
std::string statusMeaning(int16_t status);

struct ImageRecord {
  SectionStart start;
  Failures failures;
  Failures startFailures;  // those of the section start
  SavedPosition saved;  // before its section start
  uint64_t pixels = 0;  // width x height
  // A limit this image is beyond (0 if none), and its message: its lines
  // are never decoded, and no image after it is reached.
  int limit = DIBREAD_OK;
  std::string limitMessage;
  bool startPastEnd = false;  // the section start read past the end of the file
  bool decoded = false;       // a pass over its lines has ended: what follows is final
  bool truncated = false;
  bool last = false;          // no image follows it
  uint64_t lines = 0;
  uint64_t heldBytes = 0;     // counted against limits.max_bytes
  IconAlpha alpha;            // where an icon image's alpha lies in the file
  // A PNG image of the directory (not the filter's): its entry and header.
  bool png = false;
  uint32_t pngEntry = 0;
  PngEntry pngHeader;

  uint32_t width() const { return start.header.width; }
  uint32_t height() const { return start.header.height; }
  uint32_t depth() const { return start.header.bitsPerPixel; }
  bool bottomUp() const { return (start.header.flags & DIBF_IMAGE_BOTTOM_UP) != 0; }
  // Bytes of a delivered line, as the filter's header record tells them.
  uint64_t lineBytes() const { return (uint64_t{width()} * depth() + 7) / 8; }
};

// Receives the rows of one pass: `row` is the row's place (0 = top).
struct RowSink {
  int (*row)(void* context, uint32_t row, const uint8_t* line) = nullptr;
  void* context = nullptr;
};

class File {
 public:
  File(const char* name, const dibread_options& options);

  // The steps of an open; each returns a code (and sets the message).
  int openPath(const char* path);
  int openMemory(const void* data, size_t size);
  int openStream(const dibread_stream& stream);

  int info(uint32_t index, dibread_image_info& out);
  int count(uint32_t& out);
  int readImage(uint32_t index, int format, uint8_t* buffer, size_t stride, size_t size);
  int readLines(uint32_t index, int format, int order, dibread_line_fn fn, void* context);

  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }
  int lastError() const { return lastError_; }
  int filterStatus() const { return filterStatus_; }
  int32_t type() const { return type_; }
  bool typeDetected() const { return detected_; }
  const std::string& typeName() const { return typeName_; }
  uint64_t offset() const { return offset_; }

  // Sets the message "NAME: what" and the code; returns the code. Nothing
  // is thrown: without memory for the message, messageText() says so.
  int fail(int code, const std::string& what) noexcept;
  int fail(int code, const char* what, const char* detail) noexcept;
  const char* messageText() const noexcept;
  // A call was cut short by an exception: what the file knows of where the
  // filter stands may be wrong, so nothing more is done with it.
  void poison() noexcept { failed_ = true; }

  // The PNG files of the last dibread_convert, and their bytes.
  std::vector<std::string> outputs;
  std::vector<uint64_t> outputSizes;

 private:
  int start(std::unique_ptr<Source> source);
  int usable();
  int sourceFailed();
  // Makes sure image `index` has been discovered.
  int discover(uint32_t index);
  int startSection();
  // A pass over the lines of image `index`, its rows to `sink` (none: the
  // lines are dropped). From the image's first line, unless the filter
  // stands inside this image already and `fromStart` is false.
  int passLines(uint32_t index, RowSink sink, bool fromStart);
  int checkReadable(uint32_t index, int format);
  std::string imageLabel(uint32_t index) const;

  std::string name_;
  dibread_options options_;
  std::string message_;
  bool messageLost_ = false;
  int lastError_ = DIBREAD_OK;
  int filterStatus_ = 0;
  int32_t type_ = 0;
  bool detected_ = false;
  std::string typeName_;
  uint64_t offset_ = 0;

  std::unique_ptr<FileObject> object_;
  std::unique_ptr<ImageEvents> events_;
  std::unique_ptr<Session> session_;
  bool opened_ = false;
  // Once the source failed in the middle of a drive, or the open failed,
  // nothing more is done: the code and message of that failure.
  bool failed_ = false;
  std::string failure_;

  std::vector<ImageRecord> images_;
  uint64_t heldBytes_ = 0;
  uint64_t filePixels_ = 0;
  uint64_t fileLines_ = 0;
  // An icon or cursor directory's entries, and the images the filter started.
  std::vector<IconEntry> iconEntries_;
  uint32_t filterImages_ = 0;
  // The entries whose PNG images are recorded come before nextEntry_; the
  // filter's latest image (-1 before the first).
  uint32_t nextEntry_ = 0;
  int64_t lastFilter_ = -1;
  // The entry of the k-th image the filter delivers.
  std::optional<uint32_t> bitmapEntry(uint32_t k) const;
  // Records the PNG images of the entries from nextEntry_ to `upTo`, each
  // within the limits; false when one reached a limit (it is the last).
  bool addPngEntries(uint32_t upTo);
  int passPng(uint32_t index, RowSink sink);

 public:
  // The stored bytes of image `index` when it is a PNG image of the
  // directory whose data is whole (and, where libpng is built in, decodes);
  // DIBREAD_ERROR_FORMAT for any other image.
  int storedPng(uint32_t index, std::vector<uint8_t>& bytes);

 private:
  // Adds image `index` to the pixels and lines of the file, and notes in
  // `r` the first limit on them it is beyond.
  void countAgainstLimits(uint32_t index, ImageRecord& r);
  uint64_t maxLines() const {
    return options_.max_lines ? options_.max_lines : DIBREAD_DEFAULT_MAX_LINES;
  }
  // No image follows the last one discovered: why (DIBREAD_ERROR_NO_IMAGE,
  // or the error that ended the drive) and the message of an error.
  bool ended_ = false;
  int endCode_ = DIBREAD_OK;
  std::string endMessage_;
  // Where the filter stands: inside (or at the end of) the lines of image
  // `at_`, `atLines_` delivered in this pass; -1 before the first image.
  int64_t at_ = -1;
  uint64_t atLines_ = 0;
  bool atDone_ = false;
};

}  // namespace dibread

struct dibread_file {
  explicit dibread_file(const char* name, const dibread_options& options) : file(name, options) {}
  dibread::File file;
};
