// The C interface: each routine checks its arguments, hands over to File and
// turns anything thrown into a code; nothing is thrown across it.
#include <new>
#include <string>

#include "dibfilter/dibread.h"
#include "dibread/file.h"
#include "dibread/image_buffer.h"

namespace {

using dibread::File;

// Runs `body` on the file, turning an exception into a code and a message.
template <typename Body>
int guarded(dibread_file* file, Body body) {
  // A null file has nowhere to keep a message, so it gets the bare code.
  if (!file) return DIBREAD_ERROR_ARGUMENT;
  try {
    return body(file->file);
  } catch (const std::bad_alloc&) {
    // fail() stores the code and the text in the file, where dibread_last_error and
    // dibread_message find them after the call.
    return file->file.fail(DIBREAD_ERROR_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return file->file.fail(DIBREAD_ERROR_MEMORY, std::string("out of memory: ") + e.what());
  }
}

// The shared path of the three open calls: it allocates the handle, publishes it through *out and
// then runs `start` on its File under guarded(). A start that fails still leaves the handle in
// *out, so the caller can read its message and has to close it.
template <typename Start>
int open(const dibread_options* options, const char* defaultName, dibread_file** out,
         Start start) {
  if (!out) return DIBREAD_ERROR_ARGUMENT;
  *out = nullptr;
  dibread_options o;
  dibread_default_options(&o);
  // The caller's record replaces the defaults whole, not field by field: a limit left at zero
  // there stays zero. A caller who wants to change one field begins with dibread_default_options.
  if (options) o = *options;
  dibread_file* file = nullptr;
  try {
    file = new dibread_file(o.name ? o.name : defaultName, o);
  } catch (...) {
    // *out stays null here; dibread_message and dibread_last_error answer a null file with out of
    // memory to match.
    return DIBREAD_ERROR_MEMORY;
  }
  *out = file;
  return guarded(file, start);
}

}  // namespace

extern "C" {

DIBREAD_API uint32_t dibread_version(void) {
  // Version 2.5 would give 2005; versions compare in order as long as the minor number stays below
  // 1000.
  return DIBREAD_VERSION_MAJOR * 1000 + DIBREAD_VERSION_MINOR;
}

DIBREAD_API int dibread_is_limit(int code) {
  // A range test: the limit codes must stay next to each other, with MAX_PIXELS lowest and
  // MAX_BYTES highest.
  return code >= DIBREAD_ERROR_MAX_PIXELS && code <= DIBREAD_ERROR_MAX_BYTES;
}

DIBREAD_API const char* dibread_strerror(int code) {
  switch (code) {
    case DIBREAD_OK: return "success";
    case DIBREAD_ERROR_ARGUMENT: return "invalid argument";
    case DIBREAD_ERROR_MEMORY: return "out of memory";
    case DIBREAD_ERROR_OPEN: return "cannot open the file";
    case DIBREAD_ERROR_READ: return "reading the file failed";
    case DIBREAD_ERROR_UNKNOWN_TYPE: return "the file type cannot be told";
    case DIBREAD_ERROR_REFUSED: return "the filter refused the file";
    case DIBREAD_ERROR_NO_IMAGE: return "no such image";
    case DIBREAD_ERROR_FORMAT: return "the pixel format cannot hold the image";
    case DIBREAD_ERROR_STOPPED: return "stopped by the line callback";
    case DIBREAD_ERROR_FILTER: return "the filter library is unusable";
    case DIBREAD_ERROR_MAX_PIXELS: return "too many pixels in one image";
    case DIBREAD_ERROR_MAX_FILE_PIXELS: return "too many pixels in the file";
    case DIBREAD_ERROR_MAX_IMAGES: return "too many images in the file";
    case DIBREAD_ERROR_MAX_BYTES: return "more memory needed than allowed";
    case DIBREAD_ERROR_FILE_FAILED: return "the file failed earlier";
    default: return "unknown error";
  }
}

DIBREAD_API void dibread_default_limits(dibread_limits* limits) {
  if (!limits) return;
  limits->max_pixels = DIBREAD_DEFAULT_MAX_PIXELS;
  limits->max_file_pixels = DIBREAD_DEFAULT_MAX_FILE_PIXELS;
  limits->max_images = DIBREAD_DEFAULT_MAX_IMAGES;
  limits->max_bytes = DIBREAD_DEFAULT_MAX_BYTES;
}

DIBREAD_API void dibread_default_options(dibread_options* options) {
  if (!options) return;
  *options = dibread_options{};
  // Set after the zeroing above, which leaves no name, no get_routines and offset 0.
  options->type = DIBREAD_TYPE_DETECT;
  dibread_default_limits(&options->limits);
}

DIBREAD_API int dibread_open_path(const char* path, const dibread_options* options,
                                  dibread_file** file) {
  // The path doubles as the name used in messages when the options give none, so it is checked
  // before open() takes it.
  if (!path) return DIBREAD_ERROR_ARGUMENT;
  return open(options, path, file, [path](File& f) { return f.openPath(path); });
}

DIBREAD_API int dibread_open_memory(const void* data, size_t size, const dibread_options* options,
                                    dibread_file** file) {
  if (!data && size != 0) return DIBREAD_ERROR_ARGUMENT;
  // Empty input may come as null with size 0. The address of this static byte takes its place, so
  // that File gets a non-null pointer that stays valid while the program runs.
  static const uint8_t kNothing = 0;
  const void* bytes = data ? data : &kNothing;
  return open(options, "<memory>", file, [bytes, size](File& f) { return f.openMemory(bytes, size); });
}

DIBREAD_API int dibread_open_stream(const dibread_stream* stream, const dibread_options* options,
                                    dibread_file** file) {
  if (!stream || !stream->read || !stream->seek) return DIBREAD_ERROR_ARGUMENT;
  const dibread_stream copy = *stream;
  return open(options, "<stream>", file, [copy](File& f) { return f.openStream(copy); });
}

// Deleting null does nothing, so a handle left null by a failed open may be passed here.
DIBREAD_API void dibread_close(dibread_file* file) { delete file; }

DIBREAD_API const char* dibread_message(const dibread_file* file) {
  // The text belongs to the file: a later call that sets a message, or the close, can end the life
  // of this pointer, so a caller who wants to keep it copies it.
  return file ? file->file.message().c_str() : "out of memory";
}

DIBREAD_API int dibread_last_error(const dibread_file* file) {
  return file ? file->file.lastError() : DIBREAD_ERROR_MEMORY;
}

DIBREAD_API int dibread_filter_status(const dibread_file* file) {
  return file ? file->file.filterStatus() : 0;
}

DIBREAD_API int32_t dibread_file_type(const dibread_file* file) {
  return file ? file->file.type() : 0;
}

DIBREAD_API int dibread_file_type_detected(const dibread_file* file) {
  return file && file->file.typeDetected() ? 1 : 0;
}

DIBREAD_API const char* dibread_file_type_name(const dibread_file* file) {
  return file ? file->file.typeName().c_str() : "";
}

DIBREAD_API uint64_t dibread_file_offset(const dibread_file* file) {
  return file ? file->file.offset() : 0;
}

DIBREAD_API int dibread_image_info_get(dibread_file* file, uint32_t index,
                                       dibread_image_info* info) {
  // Tested before guarded(), because the lambda dereferences info.
  if (!info) return file ? file->file.fail(DIBREAD_ERROR_ARGUMENT, "no info record") : DIBREAD_ERROR_ARGUMENT;
  return guarded(file, [&](File& f) { return f.info(index, *info); });
}

DIBREAD_API int dibread_image_count(dibread_file* file, uint32_t* count) {
  if (!count) return file ? file->file.fail(DIBREAD_ERROR_ARGUMENT, "no count") : DIBREAD_ERROR_ARGUMENT;
  *count = 0;
  return guarded(file, [&](File& f) { return f.count(*count); });
}

DIBREAD_API size_t dibread_min_stride(const dibread_image_info* info, int format) {
  return info ? dibread::rowBytes(format, info->width, info->depth) : 0;
}

DIBREAD_API int dibread_read_image(dibread_file* file, uint32_t index, int format, void* buffer,
                                   size_t stride, size_t size) {
  // A null buffer is not refused here: File::readImage accepts it for a picture without pixels and
  // refuses it for others.
  return guarded(file, [&](File& f) {
    return f.readImage(index, format, static_cast<uint8_t*>(buffer), stride, size);
  });
}

DIBREAD_API int dibread_read_lines(dibread_file* file, uint32_t index, int format, int order,
                                   dibread_line_fn fn, void* context) {
  return guarded(file, [&](File& f) { return f.readLines(index, format, order, fn, context); });
}

// Memory from here goes back through dibread_buffer_free, since allocateImage and freeImage form a
// pair.
DIBREAD_API void* dibread_buffer_alloc(size_t size) { return dibread::allocateImage(size); }

DIBREAD_API void dibread_buffer_free(void* buffer) { dibread::freeImage(buffer); }

}  // extern "C"
