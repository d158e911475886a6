// dibbench: how fast the filter delivers the lines of large files, next to
// other decoders and to the least a line-at-a-time decoder must do.
//
// Every file is made here (bench_files.h) and decoded from memory, in the
// same run, by:
//   stream      the filter through hostkit, the host only touching each line;
//   frame       the same, the host copying each line into a frame of the
//               whole image (allocated per image, as a decoder's is);
//   stb_image   and gdk-pixbuf, each decoding the file to its own frame;
//   line copy   copying the file, in as many line-sized pieces as the filter
//               delivers lines, into one reused buffer, each piece then
//               touched as the stream host touches a line.
// Figures are the median of repeated runs, in MB/s of file bytes (1 MB =
// 10^6 bytes). The filter is driven through its exported routine table:
// VwStreamOpen, VwStreamSection, VwStreamRead and the output routines.
//
//   dibbench [--size N] [--kinds a,b,...] [--decoders bare,stream,frame,frame-new,stb,gdk,copy]
//            [--min-time S] [--min-runs N] [--fastest]
//   dibbench --write-large PATH [--width W] [--height H]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_host.h"
#include "bench/bench_files.h"
#include "bench/peers.h"
#include "frame/exports.h"
#include "tools/hostkit/driver.h"
#include "tools/hostkit/host_file.h"

namespace {

using dibbench::Bytes;

constexpr int16_t kTypeBmp = 1500;
constexpr int16_t kTypeIcon = 1515;

// Keeps a value alive without the optimiser seeing through it.
template <typename T>
void keep(const T& v) {
  asm volatile("" : : "g"(&v) : "memory");
}

// --- The filter, through hostkit ---

// Only touches each line: the cost of the filter and of the host's calls.
class StreamSink final : public hostkit::Sink {
 public:
  void onScanLine(const uint8_t* line, uint64_t bytes) override {
    ++lines_;
    if (line != nullptr && bytes != 0) touched_ += line[0] + line[bytes - 1];
  }
  uint64_t lines() const { return lines_; }
  uint64_t touched() const { return touched_; }

 private:
  uint64_t lines_ = 0;
  uint64_t touched_ = 0;
};

// Copies each line into a frame of the whole image, one frame per section.
// A host that decodes many images keeps its frame and reuses it when the
// next image fits (`reuse`); otherwise each image gets a new frame, as each
// decode of the other decoders does.
class FrameSink final : public hostkit::Sink {
 public:
  explicit FrameSink(bool reuse) : reuse_(reuse) {}
  void onBitmapHeader(const BitmapHeaderRecord* r) override {
    if (r == nullptr) return;
    lineBytes_ = (uint64_t{r->width} * r->bitsPerPixel + 7) / 8;
    rows_ = r->height;
    row_ = 0;
    const uint64_t need = std::max<uint64_t>(lineBytes_ * rows_, 1);
    if (!reuse_ || need > capacity_) {
      // Not zeroed: every row of it is written (or the image is short).
      frame_.reset(new uint8_t[need]);
      capacity_ = need;
    }
  }
  void onScanLine(const uint8_t* line, uint64_t bytes) override {
    ++lines_;
    if (line == nullptr || row_ >= rows_) return;
    std::memcpy(frame_.get() + row_ * lineBytes_, line, std::min(bytes, lineBytes_));
    ++row_;
  }
  uint64_t lines() const { return lines_; }
  uint8_t probe() const { return frame_ ? frame_[0] : 0; }

 private:
  bool reuse_;
  std::unique_ptr<uint8_t[]> frame_;
  uint64_t capacity_ = 0;
  uint64_t lineBytes_ = 0, rows_ = 0, row_ = 0, lines_ = 0;
};

// --- The kinds of file ---

struct Kind {
  std::string name;
  int16_t type;
  const char* gdkType;  // "bmp" or "ico"
  bool stbReads;        // stb_image has no icon decoder
  std::function<Bytes(uint32_t size)> make;
};

dibbench::Uncompressed plain(uint32_t size, uint16_t bits) { return {size, size, bits}; }

std::vector<Kind> allKinds() {
  using namespace dibbench;
  auto uncompressed = [](uint16_t bits) {
    return [bits](uint32_t n) { return makeUncompressed(plain(n, bits), bits); };
  };
  return {
      {"1-bit", kTypeBmp, "bmp", true, uncompressed(1)},
      {"2-bit", kTypeBmp, "bmp", true, uncompressed(2)},
      {"4-bit", kTypeBmp, "bmp", true, uncompressed(4)},
      {"8-bit", kTypeBmp, "bmp", true, uncompressed(8)},
      {"24-bit", kTypeBmp, "bmp", true, uncompressed(24)},
      {"16-bit 565", kTypeBmp, "bmp", true,
       [](uint32_t n) {
         Uncompressed u = plain(n, 16);
         u.bitFields = true;
         u.masks[0] = 0xF800;
         u.masks[1] = 0x07E0;
         u.masks[2] = 0x001F;
         return makeUncompressed(u, 16);
       }},
      {"32-bit", kTypeBmp, "bmp", true, uncompressed(32)},
      {"RLE8", kTypeBmp, "bmp", true, [](uint32_t n) { return makeRlePicture(n, n, 8, 8); }},
      {"RLE4", kTypeBmp, "bmp", true, [](uint32_t n) { return makeRlePicture(n, n, 4, 4); }},
      // Every depth at the usual sizes, four times over: 200 images.
      {"icon", kTypeIcon, "ico", false,
       [](uint32_t) {
         const auto images =
             iconSet({16, 24, 32, 48, 64, 96, 128, 192, 255, 256}, {1, 4, 8, 24, 32}, 4);
         return makeIcon(images, 1515, MaskStyle::Round);
       }},
  };
}

// --- Timing ---

struct Timing {
  double minTime = 0.5;  // seconds of runs per decoder, at least
  int minRuns = 5;
  int maxRuns = 500;
  bool fastest = false;               // the fastest run instead of the median
  std::vector<std::string> decoders;  // empty: all
  bool runs(const char* decoder) const {
    return decoders.empty() ||
           std::find(decoders.begin(), decoders.end(), decoder) != decoders.end();
  }
};

// The median time of one run of `run`, in seconds, after one run to warm up.
double medianSeconds(const Timing& t, const std::function<void()>& run) {
  using Clock = std::chrono::steady_clock;
  run();
  std::vector<double> times;
  const auto start = Clock::now();
  for (;;) {
    const auto a = Clock::now();
    run();
    const auto b = Clock::now();
    times.push_back(std::chrono::duration<double>(b - a).count());
    const double spent = std::chrono::duration<double>(b - start).count();
    if (static_cast<int>(times.size()) >= t.maxRuns) break;
    if (static_cast<int>(times.size()) >= t.minRuns && spent >= t.minTime) break;
  }
  std::sort(times.begin(), times.end());
  if (t.fastest) return times.front();
  const size_t n = times.size();
  return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// --- One kind: every decoder ---

struct Row {
  std::string name;
  double fileMB = 0;
  uint64_t lines = 0;
  // MB/s; 0: not measured.
  double bare = 0, stream = 0, frame = 0, frameNew = 0, stb = 0, gdk = 0, copy = 0;
  std::string note;
};

double mbPerSecond(size_t bytes, double seconds) { return bytes / seconds / 1e6; }

Row measure(const Kind& kind, uint32_t size, const Timing& timing) {
  Row row;
  row.name = kind.name;
  const Bytes bytes = kind.make(size);
  row.fileMB = bytes.size() / 1e6;
  hostkit::MemoryFile file(bytes);

  // One checked drive first: the filter must deliver the image.
  StreamSink check;
  file.setPos(0);
  const std::string error = hostkit::driveFile(&VwGetRtns, file, kind.type, check);
  if (!error.empty() || check.lines() == 0) {
    row.note = "the filter delivered no lines" + (error.empty() ? "" : ": " + error);
    return row;
  }
  row.lines = check.lines();

  uint64_t touched = 0;
  if (timing.runs("stream")) row.stream = mbPerSecond(bytes.size(), medianSeconds(timing, [&] {
    StreamSink sink;
    file.setPos(0);
    hostkit::driveFile(&VwGetRtns, file, kind.type, sink);
    touched += sink.touched();
  }));
  keep(touched);

  if (timing.runs("bare")) {
    row.bare = mbPerSecond(bytes.size(), medianSeconds(timing, [&] {
      touched += dibbench::bareDrive(bytes, kind.type).touched;
    }));
  }
  keep(touched);

  uint64_t probes = 0;
  if (timing.runs("frame")) {
    FrameSink sink(true);
    row.frame = mbPerSecond(bytes.size(), medianSeconds(timing, [&] {
      file.setPos(0);
      hostkit::driveFile(&VwGetRtns, file, kind.type, sink);
      probes += sink.probe();
    }));
  }
  if (timing.runs("frame-new")) {
    row.frameNew = mbPerSecond(bytes.size(), medianSeconds(timing, [&] {
      FrameSink sink(false);
      file.setPos(0);
      hostkit::driveFile(&VwGetRtns, file, kind.type, sink);
      probes += sink.probe();
    }));
  }
  keep(probes);

  if (timing.runs("stb") && dibbench::stbAvailable() && kind.stbReads) {
    if (dibbench::stbDecode(bytes.data(), bytes.size()).ok) {
      row.stb = mbPerSecond(bytes.size(), medianSeconds(timing, [&] {
        probes += dibbench::stbDecode(bytes.data(), bytes.size()).probe;
      }));
    }
  }

  if (timing.runs("gdk") && dibbench::gdkAvailable()) {
    // gdk-pixbuf reads one image of a directory: it is given each image as
    // a directory of its own, and the time is that of all of them.
    std::vector<Bytes> pieces;
    if (kind.type == kTypeIcon)
      pieces = dibbench::splitIcon(bytes);
    else
      pieces.push_back(bytes);
    bool ok = true;
    for (const Bytes& p : pieces)
      ok = ok && dibbench::gdkDecode(p.data(), p.size(), kind.gdkType).ok;
    if (ok) {
      row.gdk = mbPerSecond(bytes.size(), medianSeconds(timing, [&] {
        for (const Bytes& p : pieces)
          probes += dibbench::gdkDecode(p.data(), p.size(), kind.gdkType).probe;
      }));
    }
  }
  keep(probes);

  // The least a line-at-a-time decoder does: one copy per line, each line
  // then touched as the stream host touches it.
  const size_t piece = (bytes.size() + row.lines - 1) / row.lines;
  std::vector<uint8_t> line(piece);
  if (timing.runs("copy")) {
    row.copy = mbPerSecond(bytes.size(), medianSeconds(timing, [&] {
      for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        std::memcpy(line.data(), bytes.data() + at, n);
        keep(line.data());
        touched += line[0] + line[n - 1];
      }
    }));
  }
  keep(touched);
  return row;
}

// --- Output ---

std::string cpuName() {
  std::ifstream in("/proc/cpuinfo");
  std::string l;
  while (std::getline(in, l)) {
    if (l.rfind("model name", 0) == 0) {
      const size_t colon = l.find(':');
      if (colon != std::string::npos) return l.substr(l.find_first_not_of(' ', colon + 1));
    }
  }
  return "unknown processor";
}

std::string figure(double v) {
  if (v <= 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

std::string ratio(double a, double b) {
  if (a <= 0 || b <= 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", a / b);
  return buf;
}

void printTable(const std::vector<Row>& rows, uint32_t size, const Timing& timing) {
  std::printf("dibbench: %u x %u files from memory; %u cores (%s); %s of at least %d runs "
              "and %.1f s per figure\n",
              size, size, std::thread::hardware_concurrency(), cpuName().c_str(),
              timing.fastest ? "fastest" : "median", timing.minRuns, timing.minTime);
  std::printf(
      "MB/s of file bytes (1 MB = 10^6 bytes); '-': the decoder does not read the kind\n\n");
  std::printf("%-11s %7s %7s %7s %7s %7s %7s %7s %7s %6s %6s %6s\n", "kind", "file MB",
              "bare", "stream", "frame", "new", "stb", "gdk", "copy", "f/peer", "n/peer", "s/copy");
  for (const Row& r : rows) {
    if (!r.note.empty()) {
      std::printf("%-11s %7.1f  %s\n", r.name.c_str(), r.fileMB, r.note.c_str());
      continue;
    }
    const double peer = std::max(r.stb, r.gdk);
    std::printf("%-11s %7.1f %7s %7s %7s %7s %7s %7s %7s %6s %6s %6s\n", r.name.c_str(), r.fileMB,
                figure(r.bare).c_str(), figure(r.stream).c_str(), figure(r.frame).c_str(),
                figure(r.frameNew).c_str(), figure(r.stb).c_str(), figure(r.gdk).c_str(),
                figure(r.copy).c_str(), ratio(r.frame, peer).c_str(),
                ratio(r.frameNew, peer).c_str(), ratio(r.stream, r.copy).c_str());
  }
  std::printf(
      "\n"
      "bare: the filter through a minimal host of plain routines; stream: through hostkit, each\n"
      "line touched; frame: through hostkit, each line copied into the host's frame (kept from\n"
      "image to image); new: the same with a new frame for every image; stb, gdk: stb_image and\n"
      "gdk-pixbuf, each to its own frame; copy: the file copied line by line into one buffer,\n"
      "each line touched as stream touches it. f/peer, n/peer: frame and new over the faster of\n"
      "stb and gdk; s/copy: stream over copy. The icon is given to gdk-pixbuf one image at a\n"
      "time (it reads one image of a directory).\n");
}

// --- Generator mode ---

int writeLarge(const std::string& path, uint32_t width, uint32_t height) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "dibbench: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  bool ok = true;
  const dibbench::Uncompressed u{width, height, 8};
  dibbench::writeUncompressed(u, 8, [&](const uint8_t* p, size_t n) {
    if (ok && std::fwrite(p, 1, n, f) != n) ok = false;
  });
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "dibbench: writing %s failed\n", path.c_str());
    return 1;
  }
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: dibbench [--size N] [--kinds a,b,...]\n"
               "                [--decoders bare,stream,frame,frame-new,stb,gdk,copy]\n"
               "                [--min-time S] [--min-runs N] [--fastest]\n"
               "       dibbench --write-large PATH [--width W] [--height H]\n");
  return 2;
}

std::optional<uint32_t> number(const char* s) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (end == s || *end != '\0' || v == 0 || v > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t size = 4096;
  uint32_t largeWidth = 20000, largeHeight = 20000;
  std::optional<std::string> largePath;
  std::vector<std::string> only;
  Timing timing;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    auto count = [&](uint32_t& into) {
      const std::optional<uint32_t> n = v ? number(v) : std::nullopt;
      if (!n) return false;
      into = *n;
      ++i;
      return true;
    };
    if (a == "--size") {
      if (!count(size)) return usage();
    } else if (a == "--width") {
      if (!count(largeWidth)) return usage();
    } else if (a == "--height") {
      if (!count(largeHeight)) return usage();
    } else if (a == "--min-runs") {
      uint32_t n;
      if (!count(n)) return usage();
      timing.minRuns = static_cast<int>(std::min<uint32_t>(n, 100000));
      timing.maxRuns = std::max(timing.maxRuns, timing.minRuns);
    } else if (a == "--min-time" && v) {
      timing.minTime = std::atof(v);
      ++i;
    } else if (a == "--fastest") {
      timing.fastest = true;
    } else if (a == "--write-large" && v) {
      largePath = v;
      ++i;
    } else if ((a == "--kinds" || a == "--decoders") && v) {
      std::vector<std::string>& into = a == "--kinds" ? only : timing.decoders;
      const std::string list = v;
      ++i;
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        into.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else {
      return usage();
    }
  }
  if (largePath) return writeLarge(*largePath, largeWidth, largeHeight);

  std::vector<Row> rows;
  for (const Kind& k : allKinds()) {
    if (!only.empty() && std::find(only.begin(), only.end(), k.name) == only.end()) continue;
    std::fprintf(stderr, "dibbench: %s ...\n", k.name.c_str());
    rows.push_back(measure(k, size, timing));
  }
  printTable(rows, size, timing);
  // A kind the filter did not deliver is a broken benchmark, not a figure.
  const bool broken =
      std::any_of(rows.begin(), rows.end(), [](const Row& r) { return !r.note.empty(); });
  return broken ? 1 : 0;
}
