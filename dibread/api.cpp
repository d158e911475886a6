// The C interface: each routine checks its arguments, hands over to File and
// turns anything thrown into a code; nothing is thrown across it.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "dibfilter/dibread.h"
#include "dibread/convert.h"
#include "dibread/file.h"
#include "dibread/image_buffer.h"
#include "dibread/os_files.h"
#include "dibread/picture_file.h"

namespace {

using dibread::ConvertOptions;
using dibread::ConvertResult;
using dibread::File;
using dibread::OutputCheck;
using dibread::PictureFile;

// Runs `body` on the file, turning an exception into a code and a message.
template <typename Body>
int guarded(dibread_file* file, Body body) {
  // Entry points that go through here need no null check of their own: with no file there is
  // nothing to hold a message, so the code alone is returned.
  if (!file) return DIBREAD_ERROR_ARGUMENT;
  try {
    return body(file->file);
  } catch (...) {
    // Cut short in the middle: the file is not used again.
    file->file.poison();
    // Rethrowing inside the outer handler lets one poison() call serve every kind of exception
    // before they are told apart. The order of the handlers matters: bad_alloc and system_error
    // both derive from std::exception and would be swallowed by its handler if that came first.
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return file->file.fail(DIBREAD_ERROR_MEMORY, "out of memory", "");
    } catch (const std::system_error& e) {
      // A thread or a lock the system would not give.
      return file->file.fail(DIBREAD_ERROR_MEMORY, "out of resources: ", e.what());
    } catch (const std::exception& e) {
      return file->file.fail(DIBREAD_ERROR_FILTER, "internal error: ", e.what());
    } catch (...) {
      return file->file.fail(DIBREAD_ERROR_FILTER, "internal error", "");
    }
  }
}

// The PNG options of a call, `given` or the defaults, checked.
int pngOptions(File& f, const dibread_png_options* given, dibread_png_options& o) {
  // The caller's record replaces the defaults as a whole, not member by member. A caller who wants
  // to change one member must start from dibread_default_png_options, since a zeroed record means
  // level 0 and a memory budget of 0, not the defaults.
  dibread_default_png_options(&o);
  if (given) o = *given;
  if (o.level < 0 || o.level > 9)
    return f.fail(DIBREAD_ERROR_ARGUMENT,
                  "deflate level " + std::to_string(o.level) + " is not between 0 and 9");
  return DIBREAD_OK;
}

dibread::Limits limitsOf(const File&, const dibread_png_options& o) {
  dibread::Limits limits;
  limits.maxScratchBytes = o.max_scratch;
  return limits;
}

// The flags are separate bits and combine freely. Opaque makes planPng ignore the alpha of a
// picture; without force an existing output file ends the conversion.
ConvertOptions convertOptions(const dibread_png_options& o, const std::string& dir) {
  ConvertOptions c;
  c.outputDir = dir;
  c.force = (o.flags & DIBREAD_PNG_REPLACE) != 0;
  c.opaque = (o.flags & DIBREAD_PNG_OPAQUE) != 0;
  // Ends up in parentheses in the converter's message, as in "a.png exists (kept: replacing was
  // not asked for)".
  c.replaceHint = "kept: replacing was not asked for";
  c.level = o.level;
  // convertImages and writeImage take their budget as an argument of its own, so the callers below
  // pass o.max_memory there as well.
  c.maxMemory = o.max_memory;
  return c;
}

// The common part of the three ways to open. The handle is stored in *out before `start` runs, so
// a file that fails to open still reaches the caller, who can ask it for the message and must
// close it. *out stays null only when the handle itself could not be made.
template <typename Start>
int open(const dibread_options* options, const char* defaultName, dibread_file** out,
         Start start) {
  if (!out) return DIBREAD_ERROR_ARGUMENT;
  *out = nullptr;
  dibread_options o;
  dibread_default_options(&o);
  if (options) o = *options;
  dibread_file* file = nullptr;
  try {
    file = new dibread_file(o.name ? o.name : defaultName, o);
  } catch (...) {
    // No handle exists to carry a message, which is why dibread_message and dibread_last_error
    // answer a null file with the out-of-memory text and code.
    return DIBREAD_ERROR_MEMORY;
  }
  *out = file;
  return guarded(file, start);
}

}  // namespace

extern "C" {

DIBREAD_API uint32_t dibread_version(void) {
  // A major version of 2 and a minor of 5 give 2005. Numbers compare in version order as long as
  // the minor stays below 1000.
  return DIBREAD_VERSION_MAJOR * 1000 + DIBREAD_VERSION_MINOR;
}

DIBREAD_API int dibread_is_limit(int code) {
  // Any code whose value lies between the two ends counts as a limit, so the numbering of the
  // codes matters here: one added inside that range becomes a limit too. The line limit is tested
  // by itself.
  return (code >= DIBREAD_ERROR_MAX_PIXELS && code <= DIBREAD_ERROR_MAX_BYTES) ||
         code == DIBREAD_ERROR_MAX_LINES;
}

// The strings are literals: they last as long as the library is loaded and must not be freed. An
// unknown code gets a text too, never null.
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
    case DIBREAD_ERROR_WRITE: return "an output file could not be written";
    case DIBREAD_ERROR_MAX_LINES: return "too many lines in the file";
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
  // Clearing the record leaves the name null, which makes open() fall back on the path, "<memory>"
  // or "<stream>".
  options->type = DIBREAD_TYPE_DETECT;
  dibread_default_limits(&options->limits);
}

DIBREAD_API int dibread_open_path(const char* path, const dibread_options* options,
                                  dibread_file** file) {
  // Refused before open() runs, so *file keeps whatever value the caller gave it.
  if (!path) return DIBREAD_ERROR_ARGUMENT;
  return open(options, path, file, [path](File& f) { return f.openPath(path); });
}

DIBREAD_API int dibread_open_memory(const void* data, size_t size, const dibread_options* options,
                                    dibread_file** file) {
  // Null with a size of 0 is accepted as empty content; null with any other size is refused.
  if (!data && size != 0) return DIBREAD_ERROR_ARGUMENT;
  // Gives empty content a real address, so that openMemory is not handed a null pointer. Being
  // static, the byte outlives this call.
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

// Deleting null does nothing, so this may follow an open that left no handle.
DIBREAD_API void dibread_close(dibread_file* file) { delete file; }

DIBREAD_API const char* dibread_message(const dibread_file* file) {
  return file ? file->file.messageText() : "out of memory";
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
  // Reported through the file when there is one, so that dibread_message can explain the code.
  if (!info) return file ? file->file.fail(DIBREAD_ERROR_ARGUMENT, "no info record", "") : DIBREAD_ERROR_ARGUMENT;
  return guarded(file, [&](File& f) { return f.info(index, *info); });
}

DIBREAD_API int dibread_image_count(dibread_file* file, uint32_t* count) {
  if (!count) return file ? file->file.fail(DIBREAD_ERROR_ARGUMENT, "no count", "") : DIBREAD_ERROR_ARGUMENT;
  *count = 0;
  return guarded(file, [&](File& f) { return f.count(*count); });
}

DIBREAD_API size_t dibread_min_stride(const dibread_image_info* info, int format) {
  if (!info) return 0;
  // For a width of 10 this gives 30 bytes for RGB8 and 40 for RGBA8 or the delivered format. Other
  // formats give 0, meaning that no row can be asked for in them.
  if (info->compressed == DIBREAD_COMPRESSED_PNG) {
    // R, G, B, A as delivered; no palette indices.
    if (format == DIBREAD_FORMAT_RGB8) return size_t{info->width} * 3;
    if (format == DIBREAD_FORMAT_RGBA8 || format == DIBREAD_FORMAT_DELIVERED)
      return size_t{info->width} * 4;
    return 0;
  }
  return dibread::rowBytes(format, info->width, info->depth);
}

DIBREAD_API int dibread_read_image(dibread_file* file, uint32_t index, int format, void* buffer,
                                   size_t stride, size_t size) {
  return guarded(file, [&](File& f) {
    return f.readImage(index, format, static_cast<uint8_t*>(buffer), stride, size);
  });
}

DIBREAD_API int dibread_read_lines(dibread_file* file, uint32_t index, int format, int order,
                                   dibread_line_fn fn, void* context) {
  // The converter calls this on the same handle while dibread_convert or a PNG write is running,
  // so guarded() can be nested. An exception in the inner call poisons the file and reaches the
  // converter as a code, not as an exception.
  return guarded(file, [&](File& f) { return f.readLines(index, format, order, fn, context); });
}

// Memory from here goes back through dibread_buffer_free.
DIBREAD_API void* dibread_buffer_alloc(size_t size) { return dibread::allocateImage(size); }

DIBREAD_API void dibread_default_png_options(dibread_png_options* options) {
  if (!options) return;
  *options = dibread_png_options{};
  options->level = DIBREAD_PNG_DEFAULT_LEVEL;
  options->max_memory = DIBREAD_PNG_DEFAULT_MAX_MEMORY;
  options->max_scratch = DIBREAD_PNG_DEFAULT_MAX_SCRATCH;
}

DIBREAD_API int dibread_write_png(dibread_file* file, uint32_t index, const char* path,
                                  const dibread_png_options* options) {
  return guarded(file, [&](File& f) {
    // The check must come before writeImage: to the converter an empty path means "write to the
    // stream", and the stream passed below is null.
    if (!path || !*path) return f.fail(DIBREAD_ERROR_ARGUMENT, "no path to write the PNG file to");
    dibread_png_options o;
    if (const int code = pngOptions(f, options, o); code != DIBREAD_OK) return code;
    PictureFile pictures(file, limitsOf(f, o));
    const ConvertResult r = dibread::writeImage(pictures, index, path, nullptr, convertOptions(o, ""),
                                       o.max_memory);
    // A failure that carries no code of its own is reported as a write error.
    return r.ok() ? DIBREAD_OK : f.fail(r.code ? r.code : DIBREAD_ERROR_WRITE, r.error);
  });
}

DIBREAD_API int dibread_write_png_stream(dibread_file* file, uint32_t index, dibread_write_fn write,
                                         void* context, const dibread_png_options* options) {
  return guarded(file, [&](File& f) {
    if (!write) return f.fail(DIBREAD_ERROR_ARGUMENT, "no write callback");
    dibread_png_options o;
    if (const int code = pngOptions(f, options, o); code != DIBREAD_OK) return code;
    // Written whole first, so that nothing reaches the caller of an image
    // that fails.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> held(std::tmpfile(), &std::fclose);
    // tmpfile gives null on failure, and the unique_ptr then skips fclose. Otherwise closing the
    // file on any way out also deletes it.
    if (!held) return f.fail(DIBREAD_ERROR_WRITE, "cannot make a temporary file: " + dibread::lastSystemError());
    PictureFile pictures(file, limitsOf(f, o));
    const ConvertResult r = dibread::writeImage(pictures, index, {}, held.get(), convertOptions(o, ""),
                                       o.max_memory);
    if (!r.ok()) return f.fail(r.code ? r.code : DIBREAD_ERROR_WRITE, r.error);
    // C requires repositioning between writing a stream and reading it. Rewinding also clears the
    // error indicator, so the ferror test after the loop speaks of the reading alone.
    std::rewind(held.get());
    // A PNG of 150000 bytes reaches the callback in pieces of 65536, 65536 and 18928 bytes.
    std::vector<uint8_t> block(64 * 1024);
    for (;;) {
      const size_t n = std::fread(block.data(), 1, block.size(), held.get());
      // A count of 0 means either the end or a read error; ferror tells them apart after the loop.
      if (n == 0) break;
      // Pieces accepted before a refusal have already been handed over and are not taken back.
      if (write(context, block.data(), n) != 0)
        return f.fail(DIBREAD_ERROR_WRITE, "the write callback refused the PNG bytes");
    }
    if (std::ferror(held.get()))
      return f.fail(DIBREAD_ERROR_WRITE, "cannot read the temporary file back: " + dibread::lastSystemError());
    return DIBREAD_OK;
  });
}

DIBREAD_API int dibread_convert(dibread_file* file, const char* dir, const char* name,
                                const dibread_png_options* options, uint32_t* written) {
  // Set before anything can fail, so the count is 0 after a failed call, even one with a null
  // file.
  if (written) *written = 0;
  return guarded(file, [&](File& f) {
    // Emptied before the arguments are checked, so a failed call does not leave the previous
    // call's outputs to be listed. Pointers obtained earlier from dibread_output_path end here.
    f.outputs.clear();
    f.outputSizes.clear();
    if (!dir || !*dir) return f.fail(DIBREAD_ERROR_ARGUMENT, "no folder to write the PNG files in");
    if (!name || !*name) return f.fail(DIBREAD_ERROR_ARGUMENT, "no name for the PNG files");
    // A name, not a path: the files stay in `dir`.
    const std::string n = name;
    // "." and ".." hold no separator and need their own test. Both separators are refused on every
    // platform, while a name such as "a..b" passes.
    if (n == "." || n == ".." || n.find('/') != std::string::npos ||
        n.find('\\') != std::string::npos)
      return f.fail(DIBREAD_ERROR_ARGUMENT, "the name of the PNG files \"" + n +
                                                "\" is not a file name (it holds a folder)");
    dibread_png_options o;
    if (const int code = pngOptions(f, options, o); code != DIBREAD_OK) return code;
    PictureFile pictures(file, limitsOf(f, o));
    OutputCheck check;
    if (o.check_output) {
      // Called with each output path before that image is converted; 0 accepts it. A refusal stops
      // the run with DIBREAD_ERROR_STOPPED and discards the images already finished, since nothing
      // is published until all have succeeded. Capturing `o` by reference holds because the check
      // is used only during convertImages below.
      check = [&o](const std::string& path) -> std::string {
        if (o.check_output(o.check_context, path.c_str()) == 0) return {};
        return "the caller refused " + path;
      };
    }
    ConvertResult r = dibread::convertImages(pictures, name, convertOptions(o, dir), o.max_memory, check);
    if (!r.ok()) return f.fail(r.code ? r.code : DIBREAD_ERROR_WRITE, r.error);
    // Paths and sizes were appended in pairs by publish(), so index k means the same file in both
    // lists.
    f.outputs = std::move(r.written);
    f.outputSizes = std::move(r.sizes);
    if (written) *written = static_cast<uint32_t>(f.outputs.size());
    return DIBREAD_OK;
  });
}

DIBREAD_API const char* dibread_output_path(const dibread_file* file, uint32_t k) {
  // Null past the last output lets a caller loop until it appears. The text belongs to the file
  // and lasts until the next dibread_convert or dibread_close.
  if (!file || k >= file->file.outputs.size()) return nullptr;
  return file->file.outputs[k].c_str();
}

DIBREAD_API uint64_t dibread_output_size(const dibread_file* file, uint32_t k) {
  if (!file || k >= file->file.outputSizes.size()) return 0;
  return file->file.outputSizes[k];
}

DIBREAD_API void dibread_buffer_free(void* buffer) { dibread::freeImage(buffer); }

}  // extern "C"
