// dibread: a file opened with dibread for the commands that want its
// pictures (convert, info): handed to the filter as the host decided (type
// and offset), through the filter library the host loaded, within the
// commands' limits. Its failures are told as the commands tell them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dibfilter/dibread.h"
#include "dibfilter/dibfilter.h"
#include "dibread/detect.h"
#include "dibread/file_object.h"
#include "dibread/limits.h"

namespace dibread {


class PictureFile {
 public:
  // The file at `path`, or `file` (which must outlive this), handed to the
  // filter whose routine table `getRtns` fills as `start` says. The open
  // runs here: see opened().
  PictureFile(DIBF_GetRtnsFn getRtns, const std::string& path, const Start& start,
              const Limits& limits);
  PictureFile(DIBF_GetRtnsFn getRtns, FileObject& file, const Start& start, const Limits& limits);
  // The file at `path`, its type given or detected, handed over at `offset`.
  PictureFile(DIBF_GetRtnsFn getRtns, const std::string& path, std::optional<int16_t> type,
              std::optional<uint64_t> offset, const Limits& limits);
  // A file the caller opened through the C interface (which stays the
  // caller's). Failures are told in the library's words (dibread_message,
  // which names the limits as the options' fields), not the commands'.
  PictureFile(dibread_file* file, const Limits& limits);
  ~PictureFile();
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  // DIBREAD_OK when the filter took the file; otherwise the open's code
  // (failure() tells it).
  int opened() const { return opened_; }
  dibread_file* file() { return file_; }
  // The filter's name for the type, and the status it refused the file or
  // an image with (0 when it did not).
  std::string typeName() const;
  int16_t filterStatus() const;

  // Image `index` (from 0): DIBREAD_OK with `info` filled,
  // DIBREAD_ERROR_NO_IMAGE after the last, or the code of a failure.
  int image(uint32_t index, dibread_image_info& info);

  // Why the most recent call failed with `code`, as the commands say it: a
  // refusal with the filter's status and its meaning, the limit on images,
  // otherwise dibread's reason (without the file's name, which the caller
  // puts first). "cannot read it: ..." when the file could not be opened.
  std::string failure(int code) const;
  // The limit the image of `info` is beyond, named with the option that
  // raises it; empty when it is beyond none.
  std::string beyondLimit(const dibread_image_info& info);

  // "image N: " for image `index` of a file of several images (or any
  // image after the first), else nothing: how the commands name an image.
  static std::string label(uint32_t index, bool multiImage);

 private:
  // A FileObject read through dibread's stream callbacks.
  struct Stream {
    FileObject* file = nullptr;
    uint64_t pos = 0;
    static int64_t read(void* context, void* buffer, size_t count);
    static int64_t seek(void* context, int64_t offset, int origin);
  };
  dibread_options options(DIBF_GetRtnsFn getRtns, const Start& start) const;

  std::string name_;
  Limits limits_;
  Stream stream_;
  dibread_file* file_ = nullptr;
  bool owned_ = true;
  bool commandWords_ = true;  // limits named as the options of dibhost
  int opened_ = DIBREAD_ERROR_MEMORY;
};

}  // namespace dibread
