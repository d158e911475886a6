#include "tools/dibhost/convert.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "tools/dibhost/driver.h"
#include "tools/dibhost/image_buffer.h"
#include "tools/dibhost/os_files.h"
#include "tools/dibhost/picture_sink.h"
#include "tools/dibhost/png_writer.h"
#include "tools/dibhost/work_crew.h"

namespace hostkit {

namespace {

constexpr uint32_t kRgbDepth = 24;

// Pixels per metre of a resolution in dots per inch, rounded: dpi / 0.0254.
uint32_t pixelsPerMetre(uint32_t dpi) {
  return static_cast<uint32_t>((uint64_t{dpi} * 10000 + 127) / 254);
}

// The PNG palette of an indexed picture: the filter's entries, or a grey
// ramp over the delivered depth when it sent none, cut or padded with black
// to the 2^depth entries the PNG depth allows, so that every index is valid.
std::vector<Rgb> pngPalette(const Picture& picture, uint8_t pngDepth) {
  std::vector<Rgb> palette = picture.palette;
  if (palette.empty()) {
    const uint32_t levels = 1u << std::min<uint32_t>(picture.depth(), 8);
    for (uint32_t i = 0; i < levels; ++i) {
      const auto v = static_cast<uint8_t>(levels > 1 ? i * 255 / (levels - 1) : 0);
      palette.push_back(Rgb{v, v, v});
    }
  }
  palette.resize(size_t{1} << pngDepth, Rgb{});
  return palette;
}

// How a picture's lines become PNG rows; false with `error` for lines that
// no PNG row can hold.
bool planPng(const Picture& picture, PngFormat& format, std::string& error) {
  const uint32_t depth = picture.depth();
  if (picture.width() == 0 || picture.rows() == 0) {
    error = "the picture is empty (" + std::to_string(picture.width()) + " x " +
            std::to_string(picture.rows()) + " pixels)";
    return false;
  }
  format.width = picture.width();
  format.height = picture.rows();
  if (depth == kRgbDepth) {
    format.indexed = false;
    format.bitDepth = 8;
  } else if (depth >= 1 && depth <= 8) {
    format.indexed = true;
    // 1, 2, 4 and 8 bits stay as they are; other depths are widened to 8.
    format.bitDepth = (depth == 1 || depth == 2 || depth == 4) ? static_cast<uint8_t>(depth) : 8;
    format.palette = pngPalette(picture, format.bitDepth);
  } else {
    error = "lines of " + std::to_string(depth) + " bits per pixel cannot be written as PNG";
    return false;
  }
  if (picture.header.dpiX != 0 && picture.header.dpiY != 0) {
    format.pixelsPerMetreX = pixelsPerMetre(picture.header.dpiX);
    format.pixelsPerMetreY = pixelsPerMetre(picture.header.dpiY);
  }
  return true;
}

// One delivered line as a PNG row of `row.size()` bytes.
void toPngRow(const Picture& picture, const PngFormat& format, const uint8_t* line,
              uint64_t bytes, std::vector<uint8_t>& row) {
  std::fill(row.begin(), row.end(), 0);
  if (!line) return;
  const uint32_t depth = picture.depth();
  const uint32_t width = format.width;
  if (!format.indexed) {
    // The filter delivers blue, green, red.
    const uint64_t pixels = std::min<uint64_t>(width, bytes / 3);
    for (uint64_t i = 0; i < pixels; ++i) {
      row[3 * i] = line[3 * i + 2];
      row[3 * i + 1] = line[3 * i + 1];
      row[3 * i + 2] = line[3 * i];
    }
  } else if (format.bitDepth == depth) {
    std::copy_n(line, std::min<uint64_t>(bytes, row.size()), row.begin());
  } else {
    // Pixels of `depth` bits packed from the top bit down, one byte each.
    for (uint32_t i = 0; i < width; ++i) {
      uint32_t v = 0;
      for (uint32_t k = 0; k < depth; ++k) {
        const uint64_t bit = uint64_t{i} * depth + k;
        const uint32_t b = bit / 8 < bytes ? (line[bit / 8] >> (7 - bit % 8)) & 1u : 0u;
        v = v << 1 | b;
      }
      row[i] = static_cast<uint8_t>(v);
    }
  }
}

// Writes every section of one file, one PNG at a time.
class ConvertSink final : public PictureSink {
 public:
  ConvertSink(const ConvertOptions& options, const OutputPlan& plan, uint64_t memoryBudget)
      : options_(options), plan_(plan), name_(outputName(plan.input)),
        memoryBudget_(memoryBudget) {}

  const std::string& error() const { return error_; }
  const std::vector<std::string>& written() const { return written_; }
  bool anySection() const { return anySection_; }

  // Once the drive has ended: puts the complete PNG files under their names
  // (none after a limit was reached).
  void publish();

  // Once a file failed, the drive stops after the line in progress.
  uint16_t answerLineBreak(uint32_t) override { return failed() ? 1 : 0; }
  bool limitReached() override { return failed(); }

  void onOpened(const OpenAnswer& answer) override {
    PictureSink::onOpened(answer);
    if (answer.status != 0)
      fail("the filter refused it: status " + std::to_string(answer.status) + " (" +
           statusMeaning(answer.status) + ")");
  }

 protected:
  void pictureStart(const Picture& picture) override;
  void pictureLine(const Picture& picture, const uint8_t* line, uint64_t bytes) override;
  void pictureEnd(const Picture& picture) override;
  void sectionRefused(const Picture& picture) override {
    anySection_ = true;
    if (picture.status != 0)
      fail(label(picture) + "the filter refused it: status " + std::to_string(picture.status) +
           " (" + statusMeaning(picture.status) + ")");
    else
      fail(label(picture) + "the filter sent no bitmap header");
  }

 private:
  // The picture being written.
  struct Output {
    std::string path;  // the final name
    std::unique_ptr<PendingFile> file;
    PngFormat format;
    PngWriter writer;
    std::unique_ptr<ImageBuffer> held;  // bottom-up pictures the writer streams
    std::vector<uint8_t> row;
    uint32_t rowsWritten = 0;
  };

  bool failed() const { return !error_.empty(); }
  void fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    out_.reset();
  }
  // A limit was reached: nothing of the file is published.
  void failAtLimit(const std::string& why) {
    if (error_.empty()) limitReached_ = true;
    fail(why);
  }
  // "image N: " for a directory of several images, else nothing.
  static std::string label(const Picture& picture) {
    return picture.multiImage || picture.index > 1 ? "image " + std::to_string(picture.index) + ": "
                                                   : "";
  }
  bool writeRow(const uint8_t* row);

  const ConvertOptions& options_;
  const OutputPlan& plan_;
  std::string name_;
  uint64_t memoryBudget_;
  std::unique_ptr<Output> out_;
  std::vector<std::unique_ptr<PendingFile>> complete_;  // not yet published
  std::vector<std::string> written_;
  std::string error_;
  bool limitReached_ = false;
  bool anySection_ = false;
};

void ConvertSink::pictureStart(const Picture& picture) {
  anySection_ = true;
  if (failed()) return;
  auto out = std::make_unique<Output>();
  out->path = outputPath(options_.outputDir, name_, picture.multiImage, picture.index);
  // Only the names planned for this file are written.
  if (picture.index > plan_.outputs.size() || plan_.outputs[picture.index - 1] != out->path)
    return fail(label(picture) + "the file holds more images than it did when the batch began");
  std::string why;
  if (!planPng(picture, out->format, why)) return fail(label(picture) + why);
  if (!options_.force && pathExists(out->path))
    return fail(out->path + " exists (--force replaces it)");
  out->row.assign(pngRowBytes(out->format), 0);
  const PngSettings settings{options_.level, memoryBudget_, options_.crew};
  if (picture.bottomUp() && !PngWriter::holdsWhole(out->format, settings)) {
    bool limit = false;
    out->held = ImageBuffer::create(out->format.height, out->row.size(), memoryBudget_,
                                    options_.outputDir, options_.limits, why, limit);
    if (!out->held) return limit ? failAtLimit(label(picture) + why) : fail(label(picture) + why);
  }
  out->file = PendingFile::create(out->path, why);
  if (!out->file) return fail(why);
  out_ = std::move(out);
  Output& o = *out_;
  if (!o.writer.begin(o.file->stream(), o.format, settings))
    return fail("cannot write " + o.path + ": " + o.writer.error());
}

bool ConvertSink::writeRow(const uint8_t* row) {
  if (out_->writer.writeRow(row)) {
    ++out_->rowsWritten;
    return true;
  }
  fail("cannot write " + out_->path + ": " + out_->writer.error());
  return false;
}

void ConvertSink::pictureLine(const Picture& picture, const uint8_t* line, uint64_t bytes) {
  if (failed() || !out_) return;
  Output& o = *out_;
  // Lines past the picture's rows have nowhere to go.
  const uint64_t k = picture.lines - 1;
  if (k >= o.format.height) return;
  toPngRow(picture, o.format, line, bytes, o.row);
  if (o.writer.holdsWholePicture()) {
    // Bottom-up: the first line delivered is the bottom row.
    const auto y = static_cast<uint32_t>(picture.bottomUp() ? o.format.height - 1 - k : k);
    if (!o.writer.putRow(y, o.row.data())) fail("cannot write " + o.path + ": " + o.writer.error());
    return;
  }
  if (!o.held) {
    writeRow(o.row.data());
    return;
  }
  // Bottom-up: the first line delivered is the bottom row.
  std::string why;
  if (!o.held->put(o.format.height - 1 - static_cast<uint32_t>(k), o.row.data(), why))
    fail(label(picture) + why);
}

void ConvertSink::pictureEnd(const Picture& picture) {
  if (failed() || !out_) return;
  Output& o = *out_;
  if (picture.lines == 0) return fail(label(picture) + "the filter delivered no lines");
  if (o.held) {
    std::string why;
    for (uint32_t r = 0; r < o.format.height; ++r) {
      if (!o.held->get(r, o.row.data(), why)) return fail(label(picture) + why);
      if (!writeRow(o.row.data())) return;
    }
    o.held.reset();
  } else if (!o.writer.holdsWholePicture()) {
    // Rows the filter did not deliver stay black (index 0), as they do in a
    // picture held whole.
    std::fill(o.row.begin(), o.row.end(), 0);
    while (o.rowsWritten < o.format.height)
      if (!writeRow(o.row.data())) return;
  }
  if (!o.writer.finish()) return fail("cannot write " + o.path + ": " + o.writer.error());
  std::string why;
  if (!o.file->finish(why)) return fail(why);
  complete_.push_back(std::move(o.file));
  out_.reset();
}

void ConvertSink::publish() {
  out_.reset();
  if (limitReached_) complete_.clear();
  for (std::unique_ptr<PendingFile>& file : complete_) {
    std::string why;
    if (!file->publish(options_.force, why)) {
      if (error_.empty()) error_ = why;
      break;
    }
    written_.push_back(file->finalPath());
  }
  complete_.clear();
}

}  // namespace

ConvertResult convertFile(VwGetRtnsFn getRtns, FileObject& file, const OutputPlan& plan,
                          const ConvertOptions& options, uint64_t memoryBudget) {
  ConvertResult result;
  result.input = plan.input;
  if (!plan.ok() || !plan.start) {
    result.error = plan.ok() ? "no start planned for it" : plan.error;
    return result;
  }
  const Start& start = *plan.start;
  if (!file.setPos(start.offset)) {
    result.error = "offset " + std::to_string(start.offset) + " lies past the end of the file";
    return result;
  }
  ConvertSink sink(options, plan, memoryBudget);
  const std::string sessionError = driveFile(getRtns, file, start.type, sink);
  sink.publish();
  result.written = sink.written();
  if (!sessionError.empty())
    result.error = sessionError;
  else if (!sink.error().empty())
    result.error = sink.error();
  else if (result.written.empty())
    result.error = "the filter delivered no image";
  return result;
}

ConvertResult convertPlanned(VwGetRtnsFn getRtns, const OutputPlan& plan,
                             const ConvertOptions& options, uint64_t memoryBudget) {
  ConvertResult result;
  result.input = plan.input;
  if (!plan.ok()) {
    result.error = plan.error;
    return result;
  }
  std::string why;
  std::unique_ptr<DiskFile> file = DiskFile::open(plan.input, why);
  if (!file) {
    result.error = "cannot read it: " + why;
    return result;
  }
  return convertFile(getRtns, *file, plan, options, memoryBudget);
}

ConvertResult convertPath(VwGetRtnsFn getRtns, const std::string& path,
                          const ConvertOptions& options, uint64_t memoryBudget) {
  const std::vector<OutputPlan> plans = planOutputs({path}, options.outputDir, options.type);
  return convertPlanned(getRtns, plans.front(), options, memoryBudget);
}

std::vector<ConvertResult> convertBatch(VwGetRtnsFn getRtns, const std::vector<std::string>& paths,
                                        const ConvertOptions& options, BatchObserver* observer) {
  std::vector<ConvertResult> results(paths.size());
  std::error_code ignored;
  std::filesystem::create_directories(options.outputDir, ignored);

  const std::vector<OutputPlan> plans = planOutputs(paths, options.outputDir, options.type);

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
      const size_t i = next.fetch_add(1);
      if (i >= paths.size()) break;
      try {
        results[i] = convertPlanned(getRtns, plans[i], jobOptions, budget);
      } catch (const std::bad_alloc&) {
        results[i].input = paths[i];
        results[i].error = "out of memory";
      }
      {
        std::lock_guard<std::mutex> lock(report);
        ++done;
        if (observer) observer->fileDone(results[i], done, paths.size());
      }
      finished.fetch_add(1);
      crew.wake();
    }
    // No file left to start: lend a hand until the others are done.
    crew.helpUntil([&] { return finished.load() == paths.size(); });
  };
  if (threads == 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
  }
  sweepPendingFiles();
  return results;
}

}  // namespace hostkit
