#include "dibread/convert.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "dibread/file.h"
#include "dibread/held_picture.h"
#include "dibread/os_files.h"
#include "dibread/picture_file.h"
#include "dibread/png_writer.h"
#include "dibread/work_crew.h"

namespace dibread {

namespace {

constexpr uint32_t kRgbDepth = 24;

// Pixels per metre of a resolution in dots per inch, rounded: dpi / 0.0254.
uint32_t pixelsPerMetre(uint32_t dpi) {
  return static_cast<uint32_t>((uint64_t{dpi} * 10000 + 127) / 254);
}

// The PNG palette of an indexed picture: the filter's entries, or a grey
// ramp over the delivered depth when it sent none, cut or padded with black
// to the 2^depth entries the PNG depth allows, so that every index is valid.
std::vector<Rgb> pngPalette(const dibread_image_info& info, uint8_t pngDepth) {
  std::vector<Rgb> palette;
  for (uint32_t i = 0; i < info.palette_count; ++i)
    palette.push_back(Rgb{info.palette[i].r, info.palette[i].g, info.palette[i].b});
  if (palette.empty()) {
    const uint32_t levels = 1u << std::min<uint32_t>(info.depth, 8);
    for (uint32_t i = 0; i < levels; ++i) {
      const auto v = static_cast<uint8_t>(levels > 1 ? i * 255 / (levels - 1) : 0);
      palette.push_back(Rgb{v, v, v});
    }
  }
  palette.resize(size_t{1} << pngDepth, Rgb{});
  return palette;
}

// How a picture becomes PNG rows: the PNG's format, and the pixel format in
// which dibread hands over rows of it (B, G, R become R, G, B; indices of
// 1, 2, 4 and 8 bits stay packed as they are; those of other depths below 8
// come one per byte, widened to 8 bits). False with `error` for lines that
// no PNG row can hold.
// Rows of an indexed image with transparent pixels: its indices, the
// transparent ones moved to an index of their own (tRNS), written whole.
constexpr int kIndexedWithAlpha = -1;

// The smallest PNG depth of 1, 2, 4 and 8 bits that holds `entries` indices
// and is at least `least`; 0 when none does.
uint8_t pngDepthFor(uint32_t entries, uint8_t least) {
  for (const uint8_t d : {1, 2, 4, 8})
    if (d >= least && (1u << d) >= entries) return d;
  return 0;
}

bool planPng(const dibread_image_info& info, bool withAlpha, PngFormat& format, int& rowFormat,
             std::string& error) {
  const uint32_t depth = info.depth;
  if (info.width == 0 || info.height == 0) {
    error = "the picture is empty (" + std::to_string(info.width) + " x " +
            std::to_string(info.height) + " pixels)";
    return false;
  }
  format.width = info.width;
  format.height = info.height;
  const bool alpha = withAlpha && info.has_alpha != 0;
  const uint32_t entries =
      info.palette_count != 0 ? info.palette_count : 1u << std::min<uint32_t>(depth, 8);
  if (alpha && (depth == kRgbDepth || entries >= 256)) {
    // R, G, B, A: a palette with no room for a transparent entry, or none.
    format.indexed = false;
    format.alpha = true;
    format.bitDepth = 8;
    rowFormat = DIBREAD_FORMAT_RGBA8;
  } else if (alpha && depth >= 1 && depth <= 8) {
    // The palette and one transparent entry after it: nothing is lost.
    const bool pngDepth = depth == 1 || depth == 2 || depth == 4 || depth == 8;
    format.indexed = true;
    format.bitDepth = pngDepthFor(entries + 1, pngDepth ? static_cast<uint8_t>(depth) : 8);
    rowFormat = kIndexedWithAlpha;
    format.palette = pngPalette(info, format.bitDepth);
    format.palette[entries] = Rgb{};
    format.transparency.assign(entries + 1, 255);
    format.transparency[entries] = 0;
  } else if (depth == kRgbDepth) {
    format.indexed = false;
    format.bitDepth = 8;
    rowFormat = DIBREAD_FORMAT_RGB8;
  } else if (depth >= 1 && depth <= 8) {
    format.indexed = true;
    const bool pngDepth = depth == 1 || depth == 2 || depth == 4 || depth == 8;
    format.bitDepth = pngDepth ? static_cast<uint8_t>(depth) : 8;
    rowFormat = pngDepth ? DIBREAD_FORMAT_DELIVERED : DIBREAD_FORMAT_INDEX8;
    format.palette = pngPalette(info, format.bitDepth);
  } else {
    error = "lines of " + std::to_string(depth) + " bits per pixel cannot be written as PNG";
    return false;
  }
  if (info.dpi_x != 0 && info.dpi_y != 0) {
    format.pixelsPerMetreX = pixelsPerMetre(info.dpi_x);
    format.pixelsPerMetreY = pixelsPerMetre(info.dpi_y);
  }
  return true;
}

// Writes the images of one file, one PNG at a time.
class FileConverter {
 public:
  FileConverter(const ConvertOptions& options, std::string name, uint64_t memoryBudget,
                const OutputCheck& check)
      : options_(options), name_(std::move(name)), memoryBudget_(memoryBudget), check_(check) {}

  const std::string& error() const { return error_; }
  int code() const { return code_; }

  // Converts the images of `pictures` in order, up to the first failure.
  void run(PictureFile& pictures);
  // Writes image `index` to the file `path`, or to `out` when `path` is empty.
  void one(PictureFile& pictures, uint32_t index, const std::string& path, std::FILE* out);
  // Once the file has been driven: puts the complete PNG files under their
  // names, unless anything failed (then none).
  void publish(ConvertResult& result);

 private:
  // The picture being written.
  struct Output {
    std::string path;  // the final name; empty for the caller's stream
    std::string label;
    std::unique_ptr<PendingFile> file;
    std::FILE* stream = nullptr;
    PngFormat format;
    PngWriter writer;
    std::unique_ptr<HeldPicture> held;  // bottom-up pictures the writer streams
    uint32_t rowsWritten = 0;
  };

  bool failed() const { return !error_.empty(); }
  void fail(const std::string& why, int code = DIBREAD_ERROR_WRITE) {
    if (error_.empty()) {
      error_ = why;
      code_ = code;
    }
    out_.reset();
  }
  bool image(PictureFile& pictures, uint32_t index, dibread_image_info& info);
  bool convertImage(PictureFile& pictures, const dibread_image_info& info, const std::string& path,
                    std::FILE* out);
  bool writeRow(const uint8_t* row);
  int writeIndexedWithAlpha(PictureFile& pictures, const dibread_image_info& info);
  bool copyStoredPng(PictureFile& pictures, const dibread_image_info& info, const std::string& path,
                     std::FILE* stream);
  std::string cannotWrite(const Output& o) const {
    return "cannot write " + (o.path.empty() ? std::string("the PNG stream") : o.path) + ": " +
           o.writer.error();
  }
  // Receives each row from dibread: `row` counts from the top.
  static int takeRow(void* context, uint32_t row, const uint8_t* pixels, size_t bytes);

  const ConvertOptions& options_;
  std::string name_;
  uint64_t memoryBudget_;
  const OutputCheck& check_;
  std::unique_ptr<Output> out_;
  std::vector<std::unique_ptr<PendingFile>> complete_;  // not yet published
  std::vector<std::string> warnings_;
  std::string error_;
  int code_ = DIBREAD_OK;
};

// Image `index`'s info, or a failure; false also after the last image
// (error() then empty).
bool FileConverter::image(PictureFile& pictures, uint32_t index, dibread_image_info& info) {
  const int code = pictures.image(index, info);
  if (code == DIBREAD_ERROR_NO_IMAGE) return false;
  if (code == DIBREAD_ERROR_MAX_IMAGES) {
    fail(pictures.failure(code), code);
    return false;
  }
  const std::string label = PictureFile::label(index, code == DIBREAD_OK && info.multi_image);
  if (code != DIBREAD_OK) {
    fail(label + pictures.failure(code), code);
    return false;
  }
  if (info.limit != 0) {
    fail(label + pictures.beyondLimit(info), static_cast<int>(info.limit));
    return false;
  }
  return true;
}

void FileConverter::run(PictureFile& pictures) {
  for (uint32_t i = 0;; ++i) {
    dibread_image_info info{};
    if (!image(pictures, i, info)) return;
    const std::string path =
        outputPath(options_.outputDir, name_, info.multi_image != 0, info.index + 1);
    if (check_) {
      if (const std::string why = check_(path); !why.empty()) return fail(why, DIBREAD_ERROR_STOPPED);
    }
    if (!convertImage(pictures, info, path, nullptr)) return;
  }
}

void FileConverter::one(PictureFile& pictures, uint32_t index, const std::string& path,
                        std::FILE* out) {
  dibread_image_info info{};
  if (!image(pictures, index, info)) {
    if (!failed()) fail(pictures.failure(DIBREAD_ERROR_NO_IMAGE), DIBREAD_ERROR_NO_IMAGE);
    return;
  }
  convertImage(pictures, info, path, out);
}

bool FileConverter::convertImage(PictureFile& pictures, const dibread_image_info& info,
                                 const std::string& path, std::FILE* stream) {
  auto out = std::make_unique<Output>();
  const uint32_t index = info.index;
  out->label = PictureFile::label(index, info.multi_image);
  out->path = path;
  std::string why;
  if (info.compressed == DIBREAD_COMPRESSED_PNG) return copyStoredPng(pictures, info, path, stream);
  int rowFormat = DIBREAD_FORMAT_DELIVERED;
  if (!planPng(info, !options_.opaque, out->format, rowFormat, why)) {
    fail(out->label + why, DIBREAD_ERROR_FORMAT);
    return false;
  }
  if (!path.empty() && !options_.force && pathExists(out->path)) {
    fail(out->path + " exists (" + options_.replaceHint + ")");
    return false;
  }
  if (info.decoded && info.lines == 0) {
    // The section start ended the file: no line will come.
    fail(out->label + "the filter delivered no lines", DIBREAD_ERROR_REFUSED);
    return false;
  }
  const PngSettings settings{options_.level, memoryBudget_, options_.crew};
  if (info.line_order == DIBREAD_ORDER_BOTTOM_UP && rowFormat != kIndexedWithAlpha &&
      !PngWriter::holdsWhole(out->format, settings)) {
    bool limit = false;
    const std::string scratchDir =
        path.empty() ? std::filesystem::temp_directory_path().string() : options_.outputDir;
    out->held = HeldPicture::create(out->format.height, pngRowBytes(out->format), memoryBudget_,
                                    scratchDir, options_.limits, why, limit);
    if (!out->held) {
      fail(out->label + why, limit ? DIBREAD_ERROR_MAX_BYTES : DIBREAD_ERROR_WRITE);
      return false;
    }
  }
  if (!path.empty()) {
    out->file = PendingFile::create(out->path, why);
    if (!out->file) {
      fail(why);
      return false;
    }
    out->stream = out->file->stream();
  } else {
    out->stream = stream;
  }
  out_ = std::move(out);
  Output& o = *out_;
  if (!o.writer.begin(o.stream, o.format, settings)) {
    fail(cannotWrite(o));
    return false;
  }

  const int code = rowFormat == kIndexedWithAlpha
                       ? writeIndexedWithAlpha(pictures, info)
                       : dibread_read_lines(pictures.file(), index, rowFormat,
                                            DIBREAD_ORDER_DELIVERED, &FileConverter::takeRow, this);
  if (failed()) return false;  // a row could not be written (the read stopped there)
  if (code != DIBREAD_OK) {
    fail(o.label + pictures.failure(code), code);
    return false;
  }
  dibread_image_info done{};
  if (pictures.image(index, done) != DIBREAD_OK || done.lines == 0) {
    fail(o.label + "the filter delivered no lines", DIBREAD_ERROR_REFUSED);
    return false;
  }
  if (done.truncated) {
    const std::string cut = o.label + "the file ends before the image does";
    if (options_.strict) {
      fail(cut + " (strict: not converted)", DIBREAD_ERROR_READ);
      return false;
    }
    warnings_.push_back(cut + "; its missing rows are black (index 0)");
  }
  if (o.held) {
    std::vector<uint8_t> row(pngRowBytes(o.format));
    for (uint32_t r = 0; r < o.format.height; ++r) {
      if (!o.held->get(r, row.data(), why)) {
        fail(o.label + why);
        return false;
      }
      if (!writeRow(row.data())) return false;
    }
    o.held.reset();
  }
  if (!o.writer.finish()) {
    fail(cannotWrite(o));
    return false;
  }
  if (o.file) {
    if (!o.file->finish(why)) {
      fail(why);
      return false;
    }
    complete_.push_back(std::move(o.file));
  }
  out_.reset();
  return true;
}

bool FileConverter::copyStoredPng(PictureFile& pictures, const dibread_image_info& info,
                                  const std::string& path, std::FILE* stream) {
  // A PNG image of an icon is a PNG file already: its bytes as stored.
  const std::string label = PictureFile::label(info.index, info.multi_image);
  std::vector<uint8_t> bytes;
  if (const int code = pictures.file()->file.storedPng(info.index, bytes); code != DIBREAD_OK) {
    fail(label + pictures.failure(code), code);
    return false;
  }
  std::string why;
  if (!path.empty() && !options_.force && pathExists(path)) {
    fail(path + " exists (" + options_.replaceHint + ")");
    return false;
  }
  std::unique_ptr<PendingFile> file;
  if (!path.empty()) {
    file = PendingFile::create(path, why);
    if (!file) {
      fail(why);
      return false;
    }
    stream = file->stream();
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() || std::fflush(stream) != 0) {
    fail("cannot write " + (path.empty() ? std::string("the PNG stream") : path) + ": " +
         lastSystemError());
    return false;
  }
  if (file) {
    if (!file->finish(why)) {
      fail(why);
      return false;
    }
    complete_.push_back(std::move(file));
  }
  return true;
}

int FileConverter::writeIndexedWithAlpha(PictureFile& pictures, const dibread_image_info& info) {
  // An icon image: at most 256 x 256 pixels, read whole twice (its indices,
  // its alpha).
  const uint32_t w = info.width;
  const uint32_t h = info.height;
  std::vector<uint8_t> indices(size_t{w} * h);
  std::vector<uint8_t> rgba(size_t{w} * h * 4);
  if (const int code = dibread_read_image(pictures.file(), info.index, DIBREAD_FORMAT_INDEX8,
                                          indices.data(), w, indices.size());
      code != DIBREAD_OK)
    return code;
  if (const int code = dibread_read_image(pictures.file(), info.index, DIBREAD_FORMAT_RGBA8,
                                          rgba.data(), size_t{w} * 4, rgba.size());
      code != DIBREAD_OK)
    return code;
  Output& o = *out_;
  const auto transparent = static_cast<uint8_t>(o.format.transparency.size() - 1);
  const uint8_t bits = o.format.bitDepth;
  std::vector<uint8_t> row(pngRowBytes(o.format));
  for (uint32_t y = 0; y < h; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t x = 0; x < w; ++x) {
      const size_t at = size_t{y} * w + x;
      const uint8_t v = rgba[4 * at + 3] == 0 ? transparent : indices[at];
      const uint32_t bit = x * bits;
      row[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
    }
    if (!writeRow(row.data())) return DIBREAD_ERROR_WRITE;
  }
  return DIBREAD_OK;
}

bool FileConverter::writeRow(const uint8_t* row) {
  if (out_->writer.writeRow(row)) {
    ++out_->rowsWritten;
    return true;
  }
  fail(cannotWrite(*out_));
  return false;
}

int FileConverter::takeRow(void* context, uint32_t row, const uint8_t* pixels, size_t) {
  auto* c = static_cast<FileConverter*>(context);
  Output& o = *c->out_;
  if (o.writer.holdsWholePicture()) {
    if (o.writer.putRow(row, pixels)) return 0;
    c->fail(c->cannotWrite(o));
    return 1;
  }
  if (!o.held) return c->writeRow(pixels) ? 0 : 1;  // top-down: the rows come in order
  std::string why;
  if (o.held->put(row, pixels, why)) return 0;
  c->fail(o.label + why);
  return 1;
}

void FileConverter::publish(ConvertResult& result) {
  out_.reset();
  if (failed()) complete_.clear();  // a file that fails publishes nothing
  for (std::unique_ptr<PendingFile>& file : complete_) {
    std::string why;
    if (!file->publish(options_.force, why)) {
      // Made meanwhile by someone else: kept.
      if (!options_.force && pathExists(file->finalPath()))
        why = file->finalPath() + " exists (" + options_.replaceHint + ")";
      // Those published before it go too: the file's images stand together.
      for (const std::string& p : result.written) removeFile(p);
      result.written.clear();
      result.sizes.clear();
      fail(why);
      break;
    }
    result.written.push_back(file->finalPath());
    result.sizes.push_back(file->bytes());
  }
  complete_.clear();
  result.error = error_;
  result.code = code_;
  if (error_.empty()) result.warnings = warnings_;
}

}  // namespace

ConvertResult convertImages(PictureFile& pictures, const std::string& name,
                            const ConvertOptions& options, uint64_t memoryBudget,
                            const OutputCheck& check) {
  ConvertResult result;
  FileConverter converter(options, name, memoryBudget, check);
  converter.run(pictures);
  converter.publish(result);
  if (result.ok() && result.written.empty()) {
    result.error = "the filter delivered no image";
    result.code = DIBREAD_ERROR_NO_IMAGE;
  }
  return result;
}

ConvertResult writeImage(PictureFile& pictures, uint32_t index, const std::string& path,
                         std::FILE* out, const ConvertOptions& options, uint64_t memoryBudget) {
  ConvertResult result;
  const OutputCheck none;
  FileConverter converter(options, {}, memoryBudget, none);
  converter.one(pictures, index, path, out);
  converter.publish(result);
  return result;
}

namespace {

ConvertResult convertPlanned(DIBF_GetRtnsFn getRtns, const OutputPlan& plan,
                             const ConvertOptions& options, uint64_t memoryBudget,
                             OutputClaims& claims) {
  ConvertResult result;
  result.input = plan.input;
  if (!plan.ok()) {
    result.error = plan.error;
    return result;
  }
  PictureFile pictures(getRtns, plan.input, options.type, options.offset, options.limits);
  if (pictures.opened() != DIBREAD_OK) {
    result.error = pictures.failure(pictures.opened());
    result.code = pictures.opened();
    return result;
  }
  const OutputCheck check = [&](const std::string& path) { return claims.check(path); };
  result = convertImages(pictures, plan.name, options, memoryBudget, check);
  result.input = plan.input;
  claims.claim(result.written, plan.input);
  return result;
}

}  // namespace

ConvertResult convertPath(DIBF_GetRtnsFn getRtns, const std::string& path,
                          const ConvertOptions& options, uint64_t memoryBudget) {
  const std::vector<OutputPlan> plans = planOutputs({path});
  OutputClaims claims({path});
  return convertPlanned(getRtns, plans.front(), options, memoryBudget, claims);
}

std::vector<ConvertResult> convertBatch(DIBF_GetRtnsFn getRtns, const std::vector<std::string>& paths,
                                        const ConvertOptions& options, BatchObserver* observer) {
  std::vector<ConvertResult> results(paths.size());
  std::error_code ignored;
  std::filesystem::create_directories(options.outputDir, ignored);

  const std::vector<OutputPlan> plans = planOutputs(paths);
  OutputClaims claims(paths);
  // The work: each group's inputs in order, groups in the order of their
  // first input.
  std::vector<std::vector<size_t>> groups;
  {
    std::vector<size_t> slot(paths.size(), SIZE_MAX);
    for (size_t i = 0; i < plans.size(); ++i) {
      size_t& s = slot[plans[i].group];
      if (s == SIZE_MAX) {
        s = groups.size();
        groups.emplace_back();
      }
      groups[s].push_back(i);
    }
  }

  // The memory is shared by the files converted at a time; threads beyond
  // the files only help to compress the pictures of the others.
  const unsigned threads = std::max(options.jobs, 1u);
  const size_t jobs = std::clamp<size_t>(threads, 1, std::max<size_t>(paths.size(), 1));
  const uint64_t budget = options.maxMemory / jobs;
  WorkCrew crew;
  ConvertOptions jobOptions = options;
  if (threads > 1) jobOptions.crew = &crew;
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
  std::mutex report;
  size_t done = 0;
  auto work = [&] {
    for (;;) {
      const size_t g = next.fetch_add(1);
      if (g >= groups.size()) break;
      for (const size_t i : groups[g]) {
        try {
          results[i] = convertPlanned(getRtns, plans[i], jobOptions, budget, claims);
        } catch (const std::bad_alloc&) {
          results[i] = ConvertResult{};
          results[i].input = paths[i];
          results[i].error = "out of memory";
          results[i].code = DIBREAD_ERROR_MEMORY;
        }
        {
          std::lock_guard<std::mutex> lock(report);
          ++done;
          if (observer) observer->fileDone(results[i], done, paths.size());
        }
        finished.fetch_add(1);
        crew.wake();
      }
    }
    // No file left to start: lend a hand until the others are done.
    crew.helpUntil([&] { return finished.load() == paths.size(); });
  };
  if (threads == 1) {
    work();
  } else {
    // As many threads as the system gives, up to `threads`; with none, the
    // calling thread does the work alone.
    std::vector<std::thread> pool;
    try {
      for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
      if (pool.empty()) work();
    }
    for (std::thread& t : pool) t.join();
  }
  sweepPendingFiles();
  return results;
}

}  // namespace dibread
