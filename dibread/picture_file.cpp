/*
 * Wraps one handle of the dibread C interface. Each constructor either opens a file, by path or
 * through stream callbacks, or adopts a handle, and leaves the result in opened_. The queries pass
 * through to that handle, and failure turns a code into words, mostly from the message the handle
 * holds. That message belongs to the latest call, so failure has to be asked before another call
 * is made on the handle.
 */
#include "dibread/picture_file.h"

#include <algorithm>

#include "dibread/file.h"

namespace dibread {

int64_t PictureFile::Stream::read(void* context, void* buffer, size_t count) {
  auto* s = static_cast<Stream*>(context);
  // The count is cut to 32 bits, so a huge request may come back short; the position advances only
  // by what peek returned.
  const auto n = s->file->peek(s->pos, buffer, static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX)));
  s->pos += n;
  return n;
}

int64_t PictureFile::Stream::seek(void* context, int64_t offset, int origin) {
  auto* s = static_cast<Stream*>(context);
  // An origin other than SET or CUR counts from the end of the file.
  const int64_t base = origin == DIBREAD_SEEK_SET   ? 0
                       : origin == DIBREAD_SEEK_CUR ? static_cast<int64_t>(s->pos)
                                                    : static_cast<int64_t>(s->file->size());
  // Refuses a target before the start and leaves the position as it was: with base 10, offset -11
  // fails and -10 gives 0. A target past the end is accepted.
  if (offset < -base) return -1;
  s->pos = static_cast<uint64_t>(base + offset);
  return static_cast<int64_t>(s->pos);
}

dibread_options PictureFile::options(DIBF_GetRtnsFn getRtns, const Start& start) const {
  dibread_options o;
  dibread_default_options(&o);
  o.type = start.type;
  o.flags |= DIBREAD_OPTION_TYPE_GIVEN;
  o.offset = start.offset;
  // Points into name_, so the options must not outlive this object.
  o.name = name_.c_str();
  o.limits = dibreadLimits(limits_);
  o.max_lines = limits_.maxLines;
  o.get_routines = getRtns;
  return o;
}

PictureFile::PictureFile(DIBF_GetRtnsFn getRtns, const std::string& path, const Start& start,
                         const Limits& limits)
    : name_(path), limits_(limits) {
  const dibread_options o = options(getRtns, start);
  opened_ = dibread_open_path(path.c_str(), &o, &file_);
}

PictureFile::PictureFile(DIBF_GetRtnsFn getRtns, FileObject& file, const Start& start,
                         const Limits& limits)
    : limits_(limits) {
  stream_.file = &file;
  const dibread_options o = options(getRtns, start);
  // The context is the address of a member, which stays valid because the class can be neither
  // copied nor moved.
  const dibread_stream callbacks{&stream_, &Stream::read, &Stream::seek};
  opened_ = dibread_open_stream(&callbacks, &o, &file_);
}

PictureFile::PictureFile(DIBF_GetRtnsFn getRtns, const std::string& path,
                         std::optional<int16_t> type, std::optional<uint64_t> offset,
                         const Limits& limits)
    : name_(path), limits_(limits) {
  dibread_options o = options(getRtns, Start{type.value_or(0), offset.value_or(0)});
  // The 0 that stood in for a missing type must not count as a given one, so both the type and its
  // flag are reset.
  if (!type) {
    o.type = DIBREAD_TYPE_DETECT;
    o.flags &= ~DIBREAD_OPTION_TYPE_GIVEN;
  }
  opened_ = dibread_open_path(path.c_str(), &o, &file_);
}

// A null handle is reported through opened() as an argument error. An adopted handle is not closed
// by the destructor.
PictureFile::PictureFile(dibread_file* file, const Limits& limits)
    : name_(file ? file->file.name() : ""), limits_(limits), file_(file), owned_(false),
      commandWords_(false), opened_(file ? DIBREAD_OK : DIBREAD_ERROR_ARGUMENT) {}

PictureFile::~PictureFile() {
  // A failed open keeps file_ until here too, because failure() reads its message from it.
  if (owned_) dibread_close(file_);
}

std::string PictureFile::typeName() const { return dibread_file_type_name(file_); }

int16_t PictureFile::filterStatus() const {
  return static_cast<int16_t>(dibread_filter_status(file_));
}

int PictureFile::image(uint32_t index, dibread_image_info& info) {
  return dibread_image_info_get(file_, index, &info);
}

std::string PictureFile::label(uint32_t index, bool multiImage) {
  // Widened before adding 1, so the highest index does not wrap to "image 0".
  return multiImage || index > 0 ? "image " + std::to_string(uint64_t{index} + 1) + ": " : "";
}

std::string PictureFile::failure(int code) const {
  if (!commandWords_) {
    std::string reason = dibread_message(file_);
    // The 2 covers the ": " after the name: "a.bmp: bad header" becomes "bad header".
    if (reason.compare(0, name_.size() + 2, name_ + ": ") == 0) reason.erase(0, name_.size() + 2);
    return reason;
  }
  if (code == DIBREAD_ERROR_REFUSED) {
    const int16_t status = filterStatus();
    // With status 0 there is nothing to explain, so the refusal falls through to dibread's own
    // reason.
    if (status != 0)
      return "the filter refused it: status " + std::to_string(status) + " (" +
           statusMeaning(status) + ")";
  }
  if (code == DIBREAD_ERROR_MAX_IMAGES) return imageLimitReached(limits_.maxImages);
  if (code == DIBREAD_ERROR_MEMORY) return "out of memory";
  // dibread's message is "NAME: reason".
  std::string reason = dibread_message(file_);
  if (reason.compare(0, name_.size() + 2, name_ + ": ") == 0) reason.erase(0, name_.size() + 2);
  if (code == DIBREAD_ERROR_UNKNOWN_TYPE) {
    // Detection's own words, with the way a command gives a type.
    const std::string library = "give it as the type option";
    const size_t at = reason.rfind(library);
    if (at != std::string::npos) reason.replace(at, library.size(), "give it with --type N");
  }
  if (code == DIBREAD_ERROR_OPEN) {
    const std::string opening = "cannot open it: ";
    // Dropped so that the result does not read "cannot read it: cannot open it: ...".
    if (reason.compare(0, opening.size(), opening) == 0) reason.erase(0, opening.size());
    return "cannot read it: " + reason;
  }
  return reason;
}

std::string PictureFile::beyondLimit(const dibread_image_info& info) {
  if (!commandWords_) {
    // Reading the image fails at its limit, with the library's message.
    const int code = dibread_read_image(file_, info.index, DIBREAD_FORMAT_DELIVERED, nullptr, 0, 0);
    return failure(code);
  }
  if (info.limit == DIBREAD_ERROR_MAX_PIXELS)
    return pixelLimitReached(info.width, info.height, limits_.maxPixels);
  if (info.limit == DIBREAD_ERROR_MAX_LINES) {
    // The line limit runs over the whole file, so the heights of earlier images are added: 100 and
    // 200 before an image of 300 report 600. An earlier image that cannot be described adds
    // nothing.
    uint64_t lines = info.height;
    for (uint32_t i = 0; i < info.index; ++i) {
      dibread_image_info before{};
      if (image(i, before) == DIBREAD_OK) lines += before.height;
    }
    return lineLimitReached(lines, limits_.maxLines);
  }
  if (info.limit != DIBREAD_ERROR_MAX_FILE_PIXELS) return {};
  // The images before it were described on the way to it.
  uint64_t pixels = uint64_t{info.width} * info.height;
  // Sums in 64 bits, as one image's product can already pass 32: 640x480 before a 100x100 image
  // gives 307200 + 10000 = 317200.
  for (uint32_t i = 0; i < info.index; ++i) {
    dibread_image_info before{};
    if (image(i, before) == DIBREAD_OK) pixels += uint64_t{before.width} * before.height;
  }
  return filePixelLimitReached(pixels, limits_.maxFilePixels);
}

}  // namespace dibread
