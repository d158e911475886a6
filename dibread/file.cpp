/*
 * Drives a document filter over one file: finds its images in order, keeps a record of each, and
 * hands their rows to callers in the pixel format asked for. The open calls end in start(), which
 * builds the source object, the event receiver and the session and settles the type. Later calls
 * test usable(), then discover() moves the filter forward with startSection() and passLines()
 * until the wanted record is in images_. at_, atLines_ and atDone_ tell where the filter stands
 * and must follow each move of it. PNG images of an icon directory bypass the filter and are
 * recorded in between, in directory order.
 */
#include "dibread/file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "dibread/detect.h"
#include "dibread/image_buffer.h"

namespace dibread {

namespace {

std::string refusal(int16_t status) {
  return "the filter refused it: status " + std::to_string(status) + " (" + statusMeaning(status) +
         ")";
}

// A record's bytes before it is made: the most its palette and kept failure
// codes can take.
uint64_t recordBound(const Session& session) {
  // The kept failure codes count twice because a record has two lists of them, failures and
  // startFailures.
  return sizeof(ImageRecord) + session.savedBytes() + 256 * sizeof(dibread_rgb) +
         2 * DIBREAD_FAILURES_KEPT * sizeof(uint32_t);
}

// Taken once when the record is added and again after its first whole pass, because the failure
// list can grow in between.
uint64_t recordBytes(const ImageRecord& r) {
  return sizeof(ImageRecord) + r.saved.data.size() + r.saved.section.size() +
         r.start.palette.size() * sizeof(dibread_rgb) +
         (r.failures.kept.size() + r.startFailures.kept.size()) * sizeof(uint32_t);
}

// How a limit is named in messages.
const char* limitField(int code) {
  switch (code) {
    case DIBREAD_ERROR_MAX_PIXELS: return "limits.max_pixels";
    case DIBREAD_ERROR_MAX_FILE_PIXELS: return "limits.max_file_pixels";
    case DIBREAD_ERROR_MAX_LINES: return "options.max_lines";
    case DIBREAD_ERROR_MAX_IMAGES: return "limits.max_images";
    // Codes without a case of their own end up here, so a new limit needs its case above or its
    // message would name limits.max_bytes.
    default: return "limits.max_bytes";
  }
}

// With a limit of 10 images, the text "a file of more than 10 images" becomes "a file of more than
// 10 images is more than the limit of 10 (limits.max_images; raise it to read this file)".
std::string beyond(int code, const std::string& what, uint64_t limit) {
  return what + " is more than the limit of " + std::to_string(limit) + " (" + limitField(code) +
         "; raise it to read this file)";
}

}  // namespace

std::string statusMeaning(int16_t status) {
  switch (status) {
    case DIBF_STATUS_OK: return "success";
    case DIBF_STATUS_NOT_THIS_TYPE: return "not readable as this type";
    case DIBF_STATUS_NO_MEMORY: return "no memory";
    case DIBF_STATUS_REFUSED: return "header refused or no usable image in an icon directory";
    default: return "unknown status";
  }
}

// A null name is kept as an empty one, so its messages begin with the colon.
File::File(const char* name, const dibread_options& options)
    : name_(name ? name : ""), options_(options) {
  options_.name = nullptr;  // the name is ours now
}

int File::fail(int code, const std::string& what) noexcept { return fail(code, what.c_str(), ""); }

int File::fail(int code, const char* what, const char* detail) noexcept {
  // Set before the try, so that the code is right even when building the message throws.
  lastError_ = code;
  try {
    // The whole text is built as a temporary before it is assigned, so `what` may point into
    // message_ itself.
    message_ = name_ + ": " + what + detail;
    messageLost_ = false;
  } catch (...) {
    // No memory even for the message: the code still tells what happened.
    message_.clear();
    // Stays set until a later fail() manages to build its message; messageText() then answers with
    // a literal, which needs no memory.
    messageLost_ = true;
  }
  return code;
}

const char* File::messageText() const noexcept {
  return messageLost_ ? "out of memory (no room for the message)" : message_.c_str();
}

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

int File::openPath(const char* path) {
  std::string why;
  std::unique_ptr<Source> source = pathSource(path, why);
  if (!source) {
    // Kept in failure_ as well as in the message: usable() quotes it in each later call, when
    // message_ may long have changed.
    failed_ = true;
    failure_ = "cannot open it: " + why;
    return fail(DIBREAD_ERROR_OPEN, failure_);
  }
  return start(std::move(source));
}

int File::openMemory(const void* data, size_t size) {
  return start(memorySource(data, size));
}

int File::openStream(const dibread_stream& stream) {
  std::string why;
  std::unique_ptr<Source> source = streamSource(stream, why);
  if (!source) {
    failed_ = true;
    failure_ = why;
    return fail(DIBREAD_ERROR_READ, failure_);
  }
  return start(std::move(source));
}

// The object, the receiver and the session are made in the order the class declares them, so they
// are destroyed in reverse, the session before what it was built on. The source is asked for a
// failure before the result of each step is judged, so that a read error is not reported as an
// unknown type or a refused file.
int File::start(std::unique_ptr<Source> source) {
  // Marks the whole file as failed, unlike the `end` of startSection(), which merely stops the
  // search for further images.
  auto refuse = [this](int code, const std::string& why) {
    failed_ = true;
    failure_ = why;
    return fail(code, why);
  };
  object_ = std::make_unique<FileObject>(std::move(source));
  events_ = std::make_unique<ImageEvents>(*object_);
  // Without host values: the filter asks no host option.
  DriveOptions drive;
  drive.hostValues = false;
  const auto getRoutines = options_.get_routines
                               ? reinterpret_cast<DIBF_GetRtnsFn>(options_.get_routines)
                               : &VwGetRtns;
  session_ = std::make_unique<Session>(getRoutines, *object_, *events_, drive);
  if (!session_->error().empty()) return refuse(DIBREAD_ERROR_FILTER, session_->error());
  // Reading an image again rests on a saved position, so a session that cannot save is turned away
  // at the open and not in the middle of a read.
  if (const std::string why = session_->cannotSave(); !why.empty())
    return refuse(DIBREAD_ERROR_FILTER, why);

  std::optional<int16_t> given;
  // The flag lets a caller give the very number that DIBREAD_TYPE_DETECT has as a real type; any
  // other number counts as given without it.
  const bool typeGiven =
      (options_.flags & DIBREAD_OPTION_TYPE_GIVEN) != 0 || options_.type != DIBREAD_TYPE_DETECT;
  if (typeGiven) {
    // Checked before the cast to 16 bits: 32768 is refused here, where the cast would turn it into
    // -32768, another type.
    if (options_.type < INT16_MIN || options_.type > INT16_MAX)
      return refuse(DIBREAD_ERROR_ARGUMENT,
                    "type " + std::to_string(options_.type) + " is not a file-type identifier");
    given = static_cast<int16_t>(options_.type);
  }
  std::string why;
  const std::optional<Start> start =
      resolveStart(*object_, given, options_.offset, why, "give it as the type option");
  if (object_->failed()) return refuse(DIBREAD_ERROR_READ, object_->failure());
  if (!start) return refuse(DIBREAD_ERROR_UNKNOWN_TYPE, why);
  type_ = start->type;
  detected_ = !typeGiven;
  offset_ = start->offset;
  // For other types iconEntries_ stays empty, and the PNG and alpha steps that depend on it are
  // skipped.
  if (type_ == DIBF_TYPE_ICON || type_ == DIBF_TYPE_CURSOR)
    iconEntries_ = readIconDirectory(*object_, offset_, options_.limits.max_images + 1);
  // The filter reads from the object's position, so it is set right before the open.
  object_->setPos(offset_);
  const int16_t status = session_->open(static_cast<int16_t>(type_));
  typeName_ = events_->typeName();
  opened_ = true;
  if (object_->failed()) return refuse(DIBREAD_ERROR_READ, object_->failure());
  const bool pngImages = std::any_of(iconEntries_.begin(), iconEntries_.end(),
                                     [](const IconEntry& e) { return e.kind == IconEntry::Kind::kPng; });
  // The drive is marked as ended before it began: the first discover() goes straight to its branch
  // for the PNG images left over, with nextEntry_ still 0.
  if (status == DIBF_STATUS_REFUSED && pngImages) {
    // A directory of PNG images alone: the filter has none, dibread all.
    ended_ = true;
    endCode_ = DIBREAD_ERROR_NO_IMAGE;
    return DIBREAD_OK;
  }
  if (status != 0) {
    filterStatus_ = status;
    return refuse(DIBREAD_ERROR_REFUSED, refusal(status) + " as type " + std::to_string(type_));
  }
  return DIBREAD_OK;
}

// ---------------------------------------------------------------------------
// Driving
// ---------------------------------------------------------------------------

int File::usable() {
  if (!failed_) return DIBREAD_OK;
  // An empty failure_ means that poison() set failed_ with no reason. The literals go to the
  // overload that takes plain pointers, so no string is built outside the try in fail().
  if (failure_.empty())
    return fail(DIBREAD_ERROR_FILE_FAILED, "an earlier call ran out of memory or resources in the "
                                           "middle of its work; the file is unusable", "");
  return fail(DIBREAD_ERROR_FILE_FAILED, failure_ + " (an earlier call failed; the file is unusable)");
}

int File::sourceFailed() {
  failed_ = true;
  failure_ = object_->failure();
  return fail(DIBREAD_ERROR_READ, failure_);
}

std::string File::imageLabel(uint32_t index) const {
  // Counted from 1, as the reference host names its output files.
  return "image " + std::to_string(uint64_t{index} + 1) + ": ";
}

void File::countAgainstLimits(uint32_t index, ImageRecord& r) {
  // Multiplied in 64 bits: 65536 x 65536 is 4294967296, which would be 0 in 32.
  r.pixels = uint64_t{r.width()} * r.height();
  filePixels_ += r.pixels;
  fileLines_ += r.height();
  // The totals above include this image even so; a limit the caller has already noted, such as the
  // one on images, keeps its place and message.
  if (r.limit != DIBREAD_OK) return;
  const std::string size = std::to_string(r.width()) + " x " + std::to_string(r.height());
  // The first limit passed is the one noted, in the order image pixels, file pixels, file lines.
  // Reaching a limit exactly is allowed: with max_file_pixels at 1000, images of 600 and 400
  // pixels pass, while 600 and 500 mark the second, at 1100.
  if (r.pixels > options_.limits.max_pixels) {
    r.limit = DIBREAD_ERROR_MAX_PIXELS;
    r.limitMessage = imageLabel(index) +
                     beyond(r.limit, size + " pixels (" + std::to_string(r.pixels) + ")",
                            options_.limits.max_pixels);
  } else if (filePixels_ > options_.limits.max_file_pixels) {
    r.limit = DIBREAD_ERROR_MAX_FILE_PIXELS;
    r.limitMessage = imageLabel(index) +
                     beyond(r.limit,
                            "the pixels of the images up to this one (" +
                                std::to_string(filePixels_) + ")",
                            options_.limits.max_file_pixels);
  } else if (fileLines_ > maxLines()) {
    r.limit = DIBREAD_ERROR_MAX_LINES;
    r.limitMessage = imageLabel(index) +
                     beyond(r.limit,
                            "the lines of the images up to this one (" +
                                std::to_string(fileLines_) + ")",
                            maxLines());
  }
}

int File::discover(uint32_t index) {
  // Each turn takes one step and then looks at the state afresh. With one undecoded filter image
  // known and index 2 wanted, the turns go through the lines of image 0, start image 1, go through
  // its lines and start image 2.
  while (images_.size() <= index) {
    if (ended_) {
      if (endCode_ == DIBREAD_ERROR_NO_IMAGE) {
        // The filter has no more images: the PNG images after its last.
        if (nextEntry_ < iconEntries_.size()) {
          // The result need not be looked at: each call moves nextEntry_ forward, so this branch
          // is left at the latest when the directory is used up.
          addPngEntries(static_cast<uint32_t>(iconEntries_.size()));
          continue;
        }
        return fail(endCode_, "there is no image " + std::to_string(uint64_t{index} + 1) +
                                  ": the file has " + std::to_string(images_.size()));
      }
      // An end by an error is told again in the same words each time. endMessage_ already begins
      // with the name, so it is not sent through fail(), which would put the name in front twice.
      message_ = endMessage_;
      lastError_ = endCode_;
      return endCode_;
    }
    // An image beyond a limit is itself found without error, so info() can describe it; asking for
    // the one after it turns its limit into the end of the drive, which the next turn reports.
    if (!images_.empty() && images_.back().limit != DIBREAD_OK) {
      ended_ = true;
      endCode_ = images_.back().limit;
      endMessage_ = name_ + ": " + images_.back().limitMessage;
      continue;
    }
    // The filter's latest image need not be the last record, since PNG images may have been
    // recorded after it.
    if (lastFilter_ >= 0) {
      const auto last = static_cast<uint32_t>(lastFilter_);
      const ImageRecord& r = images_[last];
      // Decoded is not enough, because the filter may have been taken back since. If images 0 to 2
      // are known and image 0 was read again, at_ is 0, and image 2 must be gone through once more
      // before image 3 can be started.
      if (!r.decoded || at_ != last || !atDone_) {
        // The filter must go through its lines to reach the next image.
        if (const int code = passLines(last, {}, false); code != DIBREAD_OK) return code;
        continue;  // passLines may have ended the drive
      }
    }
    // May return DIBREAD_OK without an image from the filter, when a PNG image before it ended the
    // search; the next turn sees that.
    if (const int code = startSection(); code != DIBREAD_OK) return code;
  }
  return DIBREAD_OK;
}

std::optional<uint32_t> File::bitmapEntry(uint32_t k) const {
  uint32_t seen = 0;
  for (const IconEntry& e : iconEntries_)
    if (e.kind == IconEntry::Kind::kBitmap && seen++ == k) return e.index;
  return std::nullopt;
}

// False comes in two cases: a header that cannot be read ends the images with nothing added, while
// an image beyond a limit is added and is the last of this call.
bool File::addPngEntries(uint32_t upTo) {
  for (; nextEntry_ < upTo && nextEntry_ < iconEntries_.size(); ++nextEntry_) {
    const IconEntry& e = iconEntries_[nextEntry_];
    if (e.kind != IconEntry::Kind::kPng) continue;
    const auto index = static_cast<uint32_t>(images_.size());
    ImageRecord r;
    r.png = true;
    r.pngEntry = e.index;
    r.pngHeader = readPngEntry(*object_, e);
    if (!r.pngHeader.error.empty()) {
      // No size to describe it by: the images end here, as at a refused one.
      ended_ = true;
      endCode_ = DIBREAD_ERROR_REFUSED;
      endMessage_ = name_ + ": " + imageLabel(index) + r.pngHeader.error;
      nextEntry_ = static_cast<uint32_t>(iconEntries_.size());
      return false;
    }
    // Filled in by hand so that width(), height(), info() and the limits work as for an image of
    // the filter. The depth is 32 because the decoder's rows hold four bytes per pixel.
    r.start.hasHeader = true;
    r.start.header.size = sizeof r.start.header;
    r.start.header.width = r.pngHeader.width;
    r.start.header.height = r.pngHeader.height;
    r.start.header.bitsPerPixel = 32;
    r.start.bitCount = 32;
    r.start.multiImage = iconEntries_.size() > 1;
    // Described whole from its entry and header: its pixels are decoded when
    // they are read.
    r.decoded = true;
    r.lines = r.height();
    // Compared by subtraction, so no sum of position and length can wrap; the first test keeps the
    // difference from going below zero. With a size of 1000, an entry at 900 of 200 bytes has 100
    // left and is cut short.
    r.truncated = e.pos >= object_->size() || object_->size() - e.pos < e.bytes;
    // Here the image over the limit still gets a record, since its size is known from its header;
    // startSection() stops at the same limit without one.
    if (index >= options_.limits.max_images) {
      r.limit = DIBREAD_ERROR_MAX_IMAGES;
      r.limitMessage = beyond(DIBREAD_ERROR_MAX_IMAGES,
                              "a file of more than " + std::to_string(options_.limits.max_images) +
                                  " images",
                              options_.limits.max_images);
    }
    countAgainstLimits(index, r);
    r.heldBytes = recordBytes(r);
    heldBytes_ += r.heldBytes;
    // Noted before the move, after which r may no longer be asked.
    const bool limit = r.limit != DIBREAD_OK;
    images_.push_back(std::move(r));
    if (limit) {
      // Returning skips the loop's own increment; without this step the same entry would be
      // recorded again by the next call.
      ++nextEntry_;
      return false;
    }
  }
  return true;
}

int File::storedPng(uint32_t index, std::vector<uint8_t>& bytes) {
  if (const int code = usable(); code != DIBREAD_OK) return code;
  if (const int code = discover(index); code != DIBREAD_OK) return code;
  const ImageRecord& r = images_[index];
  if (!r.png) return fail(DIBREAD_ERROR_FORMAT, imageLabel(index) + "not a PNG image");
  if (r.limit != DIBREAD_OK) return fail(r.limit, r.limitMessage);
  const IconEntry& e = iconEntries_[r.pngEntry];
  if (r.truncated) return fail(DIBREAD_ERROR_REFUSED, imageLabel(index) + "its PNG data is cut short");
  // Decoded once, where the build can, so that nothing broken is passed on.
  std::vector<uint8_t> rgba;
  bool truncated = false;
  std::string why;
  // A build without a decoder is told by these words in the message, and the bytes are then given
  // undecoded. The wording in decodePngEntry and this search must change together.
  if (!decodePngEntry(*object_, e, r.pngHeader, rgba, truncated, why) &&
      why.find("no PNG decoder") == std::string::npos)
    return fail(DIBREAD_ERROR_REFUSED, imageLabel(index) + why);
  bytes.assign(e.bytes, 0);
  if (object_->peek(e.pos, bytes.data(), e.bytes) != e.bytes)
    return fail(DIBREAD_ERROR_READ, imageLabel(index) + "its PNG data cannot be read");
  return DIBREAD_OK;
}

// Leaves at_, atLines_ and atDone_ as they are, since the filter takes no part; callers must
// therefore not read atLines_ as the row count of a PNG image. Rows go out top first, and a stop
// by the sink returns the bare code without a message.
int File::passPng(uint32_t index, RowSink sink) {
  ImageRecord& r = images_[index];
  const IconEntry& e = iconEntries_[r.pngEntry];
  std::vector<uint8_t> rgba;
  bool truncated = false;
  std::string why = r.pngHeader.error;
  if (why.empty()) decodePngEntry(*object_, e, r.pngHeader, rgba, truncated, why);
  if (!why.empty()) return fail(DIBREAD_ERROR_REFUSED, imageLabel(index) + why);
  const size_t rowBytes = size_t{r.width()} * 4;
  for (uint32_t y = 0; y < r.height(); ++y)
    if (sink.row && sink.row(sink.context, y, rgba.data() + y * rowBytes) != 0)
      return DIBREAD_ERROR_STOPPED;
  r.truncated = r.truncated || truncated;
  return DIBREAD_OK;
}

int File::startSection() {
  // The PNG images of the directory before the filter's next image.
  if (!iconEntries_.empty()) {
    // filterImages_ counts the images started so far, so it is also the number, from 0, of the
    // next. In a directory of PNG, bitmap, PNG, the first entry becomes image 0, the filter's
    // bitmap image 1, and the last entry waits until the filter has ended.
    const std::optional<uint32_t> next = bitmapEntry(filterImages_);
    if (next) {
      if (!addPngEntries(*next)) return DIBREAD_OK;  // one reached a limit
      nextEntry_ = *next + 1;                        // the filter's own
    }
  }
  // Taken after the PNG images were added, because they move the number of the filter's image up.
  const auto index = static_cast<uint32_t>(images_.size());
  // Stops the search but leaves failed_ alone, so the images found before can still be read.
  auto end = [this](int code, const std::string& why) {
    ended_ = true;
    endCode_ = code;
    endMessage_ = name_ + ": " + why;
    return fail(code, why);
  };
  if (index >= options_.limits.max_images)
    return end(DIBREAD_ERROR_MAX_IMAGES,
               beyond(DIBREAD_ERROR_MAX_IMAGES, "a file of more than " +
                                                    std::to_string(options_.limits.max_images) +
                                                    " images",
                      options_.limits.max_images));
  // Checked against the most a record can take before the filter is moved; what it really takes is
  // added once the record is filled.
  const uint64_t bound = recordBound(*session_);
  if (heldBytes_ + bound > options_.limits.max_bytes)
    return end(DIBREAD_ERROR_MAX_BYTES,
               imageLabel(index) + beyond(DIBREAD_ERROR_MAX_BYTES,
                                          "what is kept of " + std::to_string(index + 1ull) +
                                              " images (" +
                                              std::to_string(heldBytes_ + bound) + " bytes)",
                                          options_.limits.max_bytes));

  ImageRecord r;
  // The position before the section start: reading the image again starts
  // its section afresh, so that the filter's line buffers are its own.
  session_->save(r.saved);
  // Cleared so that pastEnd() below tells of this section start and not of earlier reads.
  object_->resetPastEnd();
  at_ = index;  // the filter leaves the lines of the image before
  atLines_ = 0;
  atDone_ = false;
  // The receiver is given addresses inside the local r, so done() has to come before r is moved
  // into images_.
  events_->expect(&r.start, &r.failures, {});
  const int16_t status = session_->section();
  events_->done();
  if (object_->failed()) return sourceFailed();
  if (status != 0) {
    filterStatus_ = status;
    return end(DIBREAD_ERROR_REFUSED, imageLabel(index) + refusal(status));
  }
  if (!r.start.hasHeader)
    return end(DIBREAD_ERROR_REFUSED, imageLabel(index) + "the filter sent no bitmap header");
  r.startPastEnd = object_->pastEnd();
  // Kept apart because a pass begun anew sets failures back to this list, so that codes met in an
  // unfinished pass are not counted twice.
  r.startFailures = r.failures;
  if (r.start.noPixels) {
    r.decoded = true;
    r.last = true;
  }
  countAgainstLimits(index, r);
  // An image beyond a limit is never decoded, so its alpha is not looked for.
  if (!iconEntries_.empty() && r.limit == DIBREAD_OK) {
    // The k-th image the filter starts is the k-th usable entry's.
    const size_t k = filterImages_;
    size_t seen = 0;
    for (const IconEntry& e : iconEntries_) {
      if (e.kind != IconEntry::Kind::kBitmap) continue;
      if (seen++ == k) {
        r.alpha = iconAlphaOf(*object_, e, r.width(), r.height(), r.start.bitCount.value_or(0),
                              r.bottomUp());
        break;
      }
    }
  }
  // Raised after the search above, which needs the count as it was before this image.
  ++filterImages_;
  r.heldBytes = recordBytes(r);
  heldBytes_ += r.heldBytes;
  lastFilter_ = index;
  images_.push_back(std::move(r));
  // DIBREAD_ERROR_NO_IMAGE is the end that still lets discover() add the PNG images after the
  // filter's last.
  if (images_.back().last) {
    ended_ = true;
    endCode_ = DIBREAD_ERROR_NO_IMAGE;
  }
  return DIBREAD_OK;
}

namespace {

// Counts a pass's lines and hands those within the picture to a RowSink.
struct PassTarget {
  RowSink sink;
  uint32_t rows;
  bool bottomUp;
  uint64_t delivered;  // lines delivered in this pass so far (before it: atLines_)

  static int line(void* context, const uint8_t* line, uint64_t) {
    auto* t = static_cast<PassTarget*>(context);
    // Counted before the sink is asked, so a line at which the sink stops is counted as delivered.
    const uint64_t k = t->delivered++;
    if (!t->sink.row || k >= t->rows) return 0;  // lines past the picture go nowhere
    const auto row = static_cast<uint32_t>(t->bottomUp ? t->rows - 1 - k : k);
    return t->sink.row(t->sink.context, row, line);
  }
};

}  // namespace

int File::passLines(uint32_t index, RowSink sink, bool fromStart) {
  if (images_[index].png) return passPng(index, sink);
  ImageRecord& r = images_[index];
  if (r.start.noPixels) {
    // The section start ended the file: no lines, and the filter is at the end.
    at_ = index;
    atLines_ = 0;
    atDone_ = true;
    return DIBREAD_OK;
  }
  const bool inside = at_ == index && !atDone_;
  if (fromStart ? !(inside && atLines_ == 0) : !inside) {
    // Back to before the image's section start, and through it again: what
    // it tells is known already, and the same.
    const int16_t seek = session_->restore(r.saved);
    if (object_->failed()) return sourceFailed();
    SectionStart again;
    Failures ignored;
    // A failed seek skips the section start and is caught by the status test below.
    int16_t status = seek;
    if (seek == 0) {
      events_->expect(&again, &ignored, {});
      status = session_->section();
      events_->done();
    }
    if (object_->failed()) return sourceFailed();
    // The size, depth and palette callers work with come from the first start, so a header that
    // differs in a single byte makes the file unusable rather than have its lines read with the
    // wrong layout.
    if (status != 0 || !again.hasHeader ||
        std::memcmp(&again.header, &r.start.header, sizeof again.header) != 0) {
      failed_ = true;
      failure_ = imageLabel(index) + "the filter did not start the image again as before";
      return fail(DIBREAD_ERROR_FILTER, failure_);
    }
    at_ = index;
    atLines_ = 0;
    atDone_ = false;
  }
  if (atLines_ == 0) {
    // A pass from the first line: what it finds is counted afresh.
    object_->resetPastEnd();
    if (!r.decoded) r.failures = r.startFailures;
  }
  Failures again;  // an image decoded before has its codes already
  PassTarget target{sink, r.height(), r.bottomUp(), atLines_};
  events_->expect(nullptr, r.decoded ? &again : &r.failures, {&PassTarget::line, &target});
  session_->read();
  events_->done();
  atLines_ = target.delivered;
  if (object_->failed()) return sourceFailed();
  const std::optional<uint16_t> last = session_->lastBreak();
  // atDone_ stays false, so the filter counts as inside the image and a later pass without
  // fromStart goes on from here. An absent break does not equal this value and is taken as the end
  // of the image.
  if (last == DIBF_BREAK_AFTER_LINE) return DIBREAD_ERROR_STOPPED;  // the sink asked to stop
  atDone_ = true;
  if (!r.decoded) {
    r.decoded = true;
    r.truncated = r.startPastEnd || object_->pastEnd();
    r.lines = atLines_;
    // Anything but DIBF_BREAK_IMAGE_DONE, no break included, means that the filter has no further
    // image.
    r.last = last != DIBF_BREAK_IMAGE_DONE;
    heldBytes_ += recordBytes(r) - r.heldBytes;  // failure codes kept since the start
    r.heldBytes = recordBytes(r);
    // An image that is not the newest record has others after it, so its end does not end the
    // search.
    if (r.last && index + 1 == images_.size()) {
      ended_ = true;
      endCode_ = DIBREAD_ERROR_NO_IMAGE;
    }
  }
  return DIBREAD_OK;
}

// ---------------------------------------------------------------------------
// The calls
// ---------------------------------------------------------------------------

int File::info(uint32_t index, dibread_image_info& out) {
  if (const int code = usable(); code != DIBREAD_OK) return code;
  if (const int code = discover(index); code != DIBREAD_OK) return code;
  const ImageRecord& r = images_[index];
  out = dibread_image_info{};
  out.index = index;
  out.width = r.width();
  out.height = r.height();
  out.depth = r.depth();
  out.file_depth = r.start.bitCount.value_or(0);
  out.palette_count = static_cast<uint32_t>(r.start.palette.size());
  out.dpi_x = r.start.header.dpiX;
  out.dpi_y = r.start.header.dpiY;
  out.line_order = r.bottomUp() ? DIBREAD_ORDER_BOTTOM_UP : DIBREAD_ORDER_TOP_DOWN;
  out.filter_flags = r.start.header.flags;
  out.multi_image = r.start.multiImage ? 1 : 0;
  out.decoded = r.decoded ? 1 : 0;
  // Until a pass has ended, all that is known is whether the section start read past the end.
  out.truncated = r.decoded ? (r.truncated ? 1 : 0) : (r.startPastEnd ? 1 : 0);
  out.failure_count = static_cast<uint32_t>(r.failures.kept.size());
  out.failure_total = r.failures.total;
  // For an image not yet decoded, the lines of the pass it is in, or 0 if the filter stands
  // elsewhere.
  out.lines = r.decoded ? r.lines : (at_ == index ? atLines_ : 0);
  out.palette = r.start.palette.empty() ? nullptr : r.start.palette.data();
  // Points into the record and is not a copy; the list can still change until the image has been
  // decoded.
  out.failures = r.failures.kept.empty() ? nullptr : r.failures.kept.data();
  out.type_name = typeName_.c_str();
  out.type = type_;
  // The limit is told as a value, so the size of an image whose pixels cannot be read is still
  // available.
  out.limit = static_cast<uint32_t>(r.limit);
  out.has_alpha = r.png ? (r.pngHeader.alpha ? 1 : 0) : (r.alpha.kind != IconAlpha::Kind::kNone ? 1 : 0);
  out.compressed = r.png ? DIBREAD_COMPRESSED_PNG : 0;
  return DIBREAD_OK;
}

int File::count(uint32_t& out) {
  out = 0;
  if (const int code = usable(); code != DIBREAD_OK) return code;
  // discover() tells the end of the file through fail(), which would replace the message of an
  // earlier error; it is put back below.
  const std::string message = message_;
  const int lastError = lastError_;
  int code = discover(UINT32_MAX - 1);
  // Set whatever the code is, so a caller also learns how many images came before an error.
  out = static_cast<uint32_t>(images_.size());
  if (code == DIBREAD_ERROR_NO_IMAGE) {
    // The drive went through to the end: that is no failure of the count.
    message_ = message;
    lastError_ = lastError;
    code = DIBREAD_OK;
  }
  return code;
}

int File::checkReadable(uint32_t index, int format) {
  if (const int code = usable(); code != DIBREAD_OK) return code;
  // Checked before discover(), so a wrong argument does not move the filter.
  if (format != DIBREAD_FORMAT_DELIVERED && format != DIBREAD_FORMAT_RGB8 &&
      format != DIBREAD_FORMAT_INDEX8 && format != DIBREAD_FORMAT_RGBA8)
    return fail(DIBREAD_ERROR_ARGUMENT, "unknown pixel format " + std::to_string(format));
  if (const int code = discover(index); code != DIBREAD_OK) return code;
  const ImageRecord& r = images_[index];
  if (r.limit != DIBREAD_OK) return fail(r.limit, r.limitMessage);
  if (r.png) {
    if (format == DIBREAD_FORMAT_INDEX8)
      return fail(DIBREAD_ERROR_FORMAT,
                  imageLabel(index) + "a PNG image has no palette indices to give");
    return DIBREAD_OK;
  }
  if (!formatHolds(format, r.depth()))
    return fail(DIBREAD_ERROR_FORMAT,
                imageLabel(index) + "lines of " + std::to_string(r.depth()) +
                    " bits per pixel cannot be had in this pixel format");
  return DIBREAD_OK;
}

namespace {

// Makes the rows of one image in a pixel format: the delivered lines
// converted, and for RGBA8 the image's alpha (read from the file) beside
// the R, G, B (for 32-bit icons with alpha bytes, the R, G, B as stored:
// the delivered lines have the mask folded in).
class RowMaker {
 public:
  RowMaker(int format, const ImageRecord& r, FileObject& file)
      : format_(format),
        width_(r.width()),
        png_(r.png),
        converter_(format == DIBREAD_FORMAT_RGBA8 ? DIBREAD_FORMAT_RGB8 : format, r.width(),
                   r.depth(), r.start.palette) {
    // PNG rows arrive with their alpha beside the colours, so neither a plane nor the row buffer
    // is needed.
    if (png_ || format != DIBREAD_FORMAT_RGBA8) return;
    rgb_.resize(size_t{width_} * 3);
    if (r.alpha.kind == IconAlpha::Kind::kNone) return;
    alpha_ = alphaPlane(file, r.alpha);
    if (r.alpha.kind == IconAlpha::Kind::kAlphaBytes) stored_ = storedRgb(file, r.alpha);
  }

  size_t rowBytes() const {
    // A PNG image 10 pixels wide has rows of 30 bytes as RGB8 and 40 in the other formats it can
    // be had in.
    if (png_) return size_t{width_} * (format_ == DIBREAD_FORMAT_RGB8 ? 3 : 4);
    return format_ == DIBREAD_FORMAT_RGBA8 ? size_t{width_} * 4 : converter_.rowBytes();
  }
  // Row `row` (0 = top) from the delivered `line` (null: none delivered).
  void make(uint32_t row, const uint8_t* line, uint8_t* out) {
    if (png_) {
      // R, G, B, A as decoded (every row of a PNG image is).
      if (!line) {
        std::memset(out, 0, rowBytes());
        return;
      }
      if (format_ != DIBREAD_FORMAT_RGB8) {
        std::memcpy(out, line, size_t{width_} * 4);
        return;
      }
      for (uint32_t x = 0; x < width_; ++x) std::memcpy(out + 3 * size_t{x}, line + 4 * size_t{x}, 3);
      return;
    }
    if (format_ != DIBREAD_FORMAT_RGBA8) return converter_.convert(line, out);
    const uint8_t* rgb = rgb_.data();
    // With stored colours the delivered line is not used at all, so a row the filter never
    // delivered still gets its colours from the file.
    if (!stored_.empty())
      rgb = stored_.data() + size_t{row} * width_ * 3;
    else if (line)
      converter_.convert(line, rgb_.data());
    else
      converter_.fill(rgb_.data());
    const uint8_t* alpha = alpha_.empty() ? nullptr : alpha_.data() + size_t{row} * width_;
    for (uint32_t x = 0; x < width_; ++x) {
      out[4 * size_t{x}] = rgb[3 * size_t{x}];
      out[4 * size_t{x} + 1] = rgb[3 * size_t{x} + 1];
      out[4 * size_t{x} + 2] = rgb[3 * size_t{x} + 2];
      // Without an alpha plane each pixel is opaque.
      out[4 * size_t{x} + 3] = alpha ? alpha[x] : 255;
    }
  }
  // A row the filter did not deliver.
  void fill(uint32_t row, uint8_t* out) {
    // RGBA8 goes through make() with no line, so that the alpha plane and stored colours are still
    // used for a missing row.
    if (format_ != DIBREAD_FORMAT_RGBA8) return converter_.fill(out);
    make(row, nullptr, out);
  }

 private:
  int format_;
  uint32_t width_;
  bool png_;
  RowConverter converter_;
  std::vector<uint8_t> rgb_;     // one row of R, G, B
  std::vector<uint8_t> alpha_;   // the alpha plane, top row first
  std::vector<uint8_t> stored_;  // the stored R, G, B, top row first
};

// Converts each row into its place in the caller's buffer.
struct BufferRows {
  RowMaker& maker;
  uint8_t* buffer;
  size_t stride;

  static int row(void* context, uint32_t row, const uint8_t* line) {
    auto* b = static_cast<BufferRows*>(context);
    b->maker.make(row, line, b->buffer + size_t{row} * b->stride);
    return 0;
  }
};

// Converts each row into one row buffer and hands it to the caller; lines
// wanted as delivered are handed over as the filter handed them.
struct CallbackRows {
  RowMaker& maker;
  uint8_t* scratch;  // at least rowBytes, and at least 1
  bool asDelivered;
  dibread_line_fn fn;
  void* context;

  static int row(void* context, uint32_t row, const uint8_t* line) {
    auto* c = static_cast<CallbackRows*>(context);
    const uint8_t* pixels = line;
    // Without a line there is nothing to hand over, so the row is made in the scratch buffer even
    // when the lines are wanted as delivered.
    if (!c->asDelivered || !line) {
      c->maker.make(row, line, c->scratch);
      pixels = c->scratch;
    }
    // The callback's answer is passed back as it is; anything but 0 stops the pass.
    return c->fn(c->context, row, pixels, c->maker.rowBytes());
  }
};

// The rows of a picture of `rows` rows that a pass of `delivered` lines did
// not reach, in the order delivery would have reached them.
template <typename Each>
int missingRows(uint32_t rows, uint64_t delivered, bool bottomUp, Each each) {
  // With 5 rows, bottom-up, and 3 lines delivered, k runs over 3 and 4 and gives rows 1 and 0. If
  // more lines came than there are rows, the loop does not run.
  for (uint64_t k = delivered; k < rows; ++k) {
    const auto row = static_cast<uint32_t>(bottomUp ? rows - 1 - k : k);
    if (const int stop = each(row); stop != 0) return stop;
  }
  return 0;
}

}  // namespace

int File::readImage(uint32_t index, int format, uint8_t* buffer, size_t stride, size_t size) {
  if (const int code = checkReadable(index, format); code != DIBREAD_OK) return code;
  const ImageRecord& r = images_[index];
  RowMaker maker(format, r, *object_);
  const size_t bytes = maker.rowBytes();
  const uint32_t rows = r.height();
  if (bytes != 0 && rows != 0) {
    if (stride < bytes)
      return fail(DIBREAD_ERROR_ARGUMENT, "a stride of " + std::to_string(stride) +
                                              " bytes is less than a row of " +
                                              std::to_string(bytes));
    // stride x (rows - 1) + bytes, without wrapping.
    const bool fits = stride <= (UINT64_MAX - bytes) / rows &&
                      uint64_t{rows - 1} * stride + bytes <= size;
    if (!fits || !buffer)
      return fail(DIBREAD_ERROR_ARGUMENT,
                  imageLabel(index) + "the buffer of " + std::to_string(size) +
                      " bytes is too small for " + std::to_string(rows) + " rows of " +
                      std::to_string(bytes) + " bytes " + std::to_string(stride) + " apart");
  }
  BufferRows rowsInto{maker, buffer, stride};
  // A picture without pixels gets an empty sink and may come with a null buffer; its pass is still
  // made, so its record becomes final.
  const RowSink sink = bytes != 0 && rows != 0 ? RowSink{&BufferRows::row, &rowsInto} : RowSink{};
  // The reference r and the maker built from it outlive the pass because passLines() adds nothing
  // to images_.
  if (const int code = passLines(index, sink, true); code != DIBREAD_OK) return code;
  if (sink.row)
    missingRows(rows, r.png ? rows : atLines_, r.bottomUp(), [&](uint32_t row) {
      maker.fill(row, buffer + size_t{row} * stride);
      return 0;
    });
  return DIBREAD_OK;
}

int File::readLines(uint32_t index, int format, int order, dibread_line_fn fn, void* context) {
  if (order != DIBREAD_ORDER_TOP_DOWN && order != DIBREAD_ORDER_DELIVERED)
    return fail(DIBREAD_ERROR_ARGUMENT, "unknown line order " + std::to_string(order));
  if (const int code = checkReadable(index, format); code != DIBREAD_OK) return code;
  // No callback: the lines are decoded and dropped, no row is made.
  if (!fn) return passLines(index, {}, true);
  const ImageRecord& r = images_[index];
  RowMaker maker(format, r, *object_);
  const size_t bytes = maker.rowBytes();
  const uint32_t rows = r.height();
  auto stopped = [&] {
    return fail(DIBREAD_ERROR_STOPPED, imageLabel(index) + "the line callback stopped the read");
  };

  // The rows come in the wrong order for the caller, so they are gathered first; a single row has
  // no order and takes the direct way below.
  if (order == DIBREAD_ORDER_TOP_DOWN && r.bottomUp() && rows > 1) {
    // Held whole until its top row has come.
    const uint64_t held = uint64_t{bytes} * rows;
    if (heldBytes_ + held > options_.limits.max_bytes)
      return fail(DIBREAD_ERROR_MAX_BYTES,
                  imageLabel(index) +
                      beyond(DIBREAD_ERROR_MAX_BYTES,
                             "holding the bottom-up image (" + std::to_string(held) +
                                 " bytes) beside what is kept (" + std::to_string(heldBytes_) +
                                 ")",
                             options_.limits.max_bytes));
    const auto size = static_cast<size_t>(held);
    const std::unique_ptr<uint8_t, void (*)(void*)> image(
        static_cast<uint8_t*>(allocateImage(size)), freeImage);
    if (!image) throw std::bad_alloc();
    // Does the whole pass and fills the missing rows, so the first callback comes when the image
    // is complete.
    if (const int code = readImage(index, format, image.get(), bytes, size); code != DIBREAD_OK)
      return code;
    for (uint32_t row = 0; row < rows; ++row)
      if (fn(context, row, image.get() + size_t{row} * bytes, bytes) != 0) return stopped();
    return DIBREAD_OK;
  }

  // One row buffer for the whole read, never one per line.
  std::vector<uint8_t> scratch(std::max<size_t>(bytes, 1));
  CallbackRows each{maker, scratch.data(), format == DIBREAD_FORMAT_DELIVERED, fn, context};
  const RowSink sink{&CallbackRows::row, &each};
  const int code = passLines(index, sink, true);
  // The pass returns this code without a message; stopped() adds it.
  if (code == DIBREAD_ERROR_STOPPED) return stopped();
  if (code != DIBREAD_OK) return code;
  // Rows the filter did not deliver, filled.
  if (missingRows(rows, r.png ? rows : atLines_, r.bottomUp(), [&](uint32_t row) {
        maker.fill(row, scratch.data());
        return fn(context, row, scratch.data(), bytes);
      }) != 0)
    return stopped();
  return DIBREAD_OK;
}

}  // namespace dibread
