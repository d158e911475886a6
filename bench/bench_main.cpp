// dibbench: how fast whole images come out of the filter, like for like
// with other decoders, and what the filter's own lines cost.
//
// Every file is made here (bench_files.h) and decoded, in the same run, by:
//   rgb         dibread: each image top row first as R,G,B bytes into a
//               fresh frame from dibread_buffer_alloc, as the peers give
//               their images (the headline: like for like);
//   rgb-heap    the same into a fresh frame from the heap (new[]);
//   stb, gdk    stb_image and gdk-pixbuf from memory, each to its own frame;
//   pil         Pillow from memory, timed in its interpreter
//               (bench/peer_pillow.py under /usr/bin/python3);
//   im          ImageMagick from the file to R,G,B, the whole process;
//   bare        the filter through a minimal host, each line touched;
//   stream      the filter through dibread's session, each line touched;
//   frame       through dibread's session, each line copied as delivered (indices,
//               bottom-up, B,G,R) into a frame kept from image to image;
//   copy        the file copied in as many pieces as there are lines into
//               one buffer, each piece touched as stream touches a line;
//   fill        each image's fresh R,G,B frame from dibread_buffer_alloc,
//               written once with memset: the least any decoder to fresh
//               frames does.
// Each round runs every decoder once on every kind, the decoders in an order
// rotated from round to round, so that a shared machine's drift falls on all
// of them alike. Figures are medians over the rounds, in MB/s of file bytes
// (1 MB = 10^6 bytes); ratios are taken within each round and given as
// median [min..max].
//
//   dibbench [--size N] [--kinds a,b,...] [--decoders rgb,rgb-heap,stb,gdk,pil,im,...]
//            [--rounds N] [--slot S] [--fastest]
//   dibbench --write-large PATH [--width W] [--height H]
//   dibbench --equal [--kinds a,b,...] [--sizes 16,256,1x65535,...] [--columns malloc,huge]
//            [--decoders stb,wuffs,gdk,pil,cv2,py,pycv2] [--rounds N] [--slot S]
//     every contender on equal terms (bench/equal_terms.cpp)
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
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
#include "bench/equal_terms.h"
#include "bench/peers.h"
#include "bench/process_peers.h"
#include "dibfilter/dibread.h"
#include "frame/exports.h"
#include "dibread/session.h"
#include "dibread/file_object.h"

namespace {

using dibbench::Bytes;

constexpr int16_t kTypeBmp = 1500;
constexpr int16_t kTypeIcon = 1515;

// Keeps a value alive without the optimiser seeing through it.
template <typename T>
void keep(const T& v) {
  asm volatile("" : : "g"(&v) : "memory");
}

// --- The filter, through dibread's session ---

// Only touches each line: the cost of the filter and of the host's calls.
class StreamSink final : public dibread::Sink {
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
class FrameSink final : public dibread::Sink {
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

// --- dibread: whole images as the peers give them ---

// Every image of the file, top row first in R,G,B, each into a fresh frame
// freed before the next: from dibread_buffer_alloc (`bufferAlloc`) or the
// heap. 0 when an image could not be read; otherwise a byte of each frame
// summed (at least 1).
uint64_t dibreadRgb(const Bytes& bytes, int16_t type, bool bufferAlloc) {
  dibread_options options;
  dibread_default_options(&options);
  options.type = type;
  dibread_file* file = nullptr;
  uint64_t probe = 1;
  if (dibread_open_memory(bytes.data(), bytes.size(), &options, &file) != DIBREAD_OK) probe = 0;
  for (uint32_t i = 0; probe != 0; ++i) {
    dibread_image_info info;
    const int code = dibread_image_info_get(file, i, &info);
    if (code == DIBREAD_ERROR_NO_IMAGE) break;
    const size_t stride = dibread_min_stride(&info, DIBREAD_FORMAT_RGB8);
    const size_t size = std::max<size_t>(stride * info.height, 1);
    uint8_t* frame = bufferAlloc ? static_cast<uint8_t*>(dibread_buffer_alloc(size))
                                 : new (std::nothrow) uint8_t[size];
    if (code != DIBREAD_OK || frame == nullptr ||
        dibread_read_image(file, i, DIBREAD_FORMAT_RGB8, frame, stride, size) != DIBREAD_OK)
      probe = 0;
    else
      probe += frame[size / 2];
    if (bufferAlloc)
      dibread_buffer_free(frame);
    else
      delete[] frame;
  }
  dibread_close(file);
  return probe;
}

// --- Decoders and rounds ---

struct Options {
  int rounds = 7;
  double slot = 0.05;                 // seconds a decoder runs in a round, at least
  bool fastest = false;               // figures from the fastest round, not the median
  std::vector<std::string> decoders;  // empty: all
  bool runs(const char* decoder) const {
    return decoders.empty() ||
           std::find(decoders.begin(), decoders.end(), decoder) != decoders.end();
  }
};

// The columns, in the order of the tables.
constexpr std::array kDecoders{"rgb",  "rgb-heap", "stb",   "gdk",  "pil", "im",
                               "bare", "stream",   "frame", "copy", "fill"};
constexpr size_t kPeersFrom = 2, kPeersTo = 6;  // stb .. im: the peers
constexpr size_t kColumn(const char* name) {
  for (size_t i = 0; i < kDecoders.size(); ++i)
    if (std::string_view(kDecoders[i]) == name) return i;
  return kDecoders.size();
}

// One decoder of one kind: `run`(n) decodes the file n times and gives the
// seconds, or nothing when it failed.
struct Decoder {
  size_t column;
  std::function<std::optional<double>(int)> run;
  int reps = 1;  // decodes per slot
};

// Seconds of `n` runs of `once`, which answers false when it failed.
std::optional<double> timed(int n, const std::function<bool()>& once) {
  using Clock = std::chrono::steady_clock;
  const auto a = Clock::now();
  for (int k = 0; k < n; ++k)
    if (!once()) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - a).count();
}

// What a kind's rounds gave: per decoder the seconds of a decode in each
// round (empty: not measured).
struct Row {
  std::string name;
  double fileMB = 0;
  uint64_t lines = 0;
  std::array<std::vector<double>, kDecoders.size()> seconds;
  std::string note;
};

// The shared pieces the decoders need, set up once.
struct Peers {
  dibbench::PillowPeer* pillow = nullptr;
  std::string imageMagick;
  std::string scratch;  // a directory for the files the process peers read
};

bool writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

Row measure(const Kind& kind, uint32_t size, const Options& options, const Peers& peers) {
  Row row;
  row.name = kind.name;
  const Bytes bytes = kind.make(size);
  row.fileMB = bytes.size() / 1e6;
  dibread::MemoryFile file(bytes);

  // One checked drive first: the filter must deliver the image.
  StreamSink check;
  file.setPos(0);
  const std::string error = dibread::driveFile(&VwGetRtns, file, kind.type, check);
  if (!error.empty() || check.lines() == 0) {
    row.note = "the filter delivered no lines" + (error.empty() ? "" : ": " + error);
    return row;
  }
  row.lines = check.lines();
  if (dibreadRgb(bytes, kind.type, true) == 0) {
    row.note = "dibread could not read every image";
    return row;
  }

  uint64_t touched = 0;
  std::vector<Decoder> decoders;
  auto add = [&](const char* name, std::function<std::optional<double>(int)> run) {
    if (options.runs(name)) decoders.push_back({kColumn(name), std::move(run)});
  };
  add("rgb", [&](int n) {
    return timed(n, [&] { return (touched += dibreadRgb(bytes, kind.type, true)) != 0; });
  });
  add("rgb-heap", [&](int n) {
    return timed(n, [&] { return (touched += dibreadRgb(bytes, kind.type, false)) != 0; });
  });
  if (dibbench::stbAvailable() && kind.stbReads &&
      dibbench::stbDecode(bytes.data(), bytes.size()).ok)
    add("stb", [&](int n) {
      return timed(n, [&] {
        const dibbench::PeerResult r = dibbench::stbDecode(bytes.data(), bytes.size());
        touched += r.probe;
        return r.ok;
      });
    });
  // gdk-pixbuf reads one image of a directory: it is given each image as a
  // directory of its own, and the time is that of all of them.
  std::vector<Bytes> pieces;
  if (kind.type == kTypeIcon)
    pieces = dibbench::splitIcon(bytes);
  else
    pieces.push_back(bytes);
  bool gdkReads = dibbench::gdkAvailable();
  for (const Bytes& p : pieces)
    gdkReads = gdkReads && dibbench::gdkDecode(p.data(), p.size(), kind.gdkType).ok;
  if (gdkReads)
    add("gdk", [&](int n) {
      return timed(n, [&] {
        bool ok = true;
        for (const Bytes& p : pieces) {
          const dibbench::PeerResult r = dibbench::gdkDecode(p.data(), p.size(), kind.gdkType);
          touched += r.probe;
          ok = ok && r.ok;
        }
        return ok;
      });
    });
  const std::string path = peers.scratch + "/" + std::to_string(kind.type) + "." + kind.gdkType;
  const bool written = (peers.pillow || !peers.imageMagick.empty()) && writeBytes(path, bytes);
  if (written && peers.pillow && peers.pillow->load(path, kind.gdkType))
    add("pil", [&](int n) { return peers.pillow->time(n); });
  if (written && !peers.imageMagick.empty() && dibbench::imageMagickDecode(peers.imageMagick, path))
    add("im", [&](int n) {
      double total = 0;
      for (int k = 0; k < n; ++k) {
        const std::optional<double> s = dibbench::imageMagickDecode(peers.imageMagick, path);
        if (!s) return std::optional<double>();
        total += *s;
      }
      return std::optional<double>(total);
    });
  add("bare", [&](int n) {
    return timed(n, [&] { return (touched += dibbench::bareDrive(bytes, kind.type).lines) != 0; });
  });
  add("stream", [&](int n) {
    return timed(n, [&] {
      StreamSink sink;
      file.setPos(0);
      dibread::driveFile(&VwGetRtns, file, kind.type, sink);
      touched += sink.touched();
      return sink.lines() != 0;
    });
  });
  FrameSink kept(true);
  add("frame", [&](int n) {
    return timed(n, [&] {
      file.setPos(0);
      dibread::driveFile(&VwGetRtns, file, kind.type, kept);
      touched += kept.probe();
      return true;
    });
  });
  // The least a line-at-a-time decoder does: one copy per line, each line
  // then touched as the stream host touches it.
  const size_t piece = (bytes.size() + row.lines - 1) / row.lines;
  std::vector<uint8_t> line(piece);
  add("copy", [&](int n) {
    return timed(n, [&] {
      for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t k = std::min(piece, bytes.size() - at);
        std::memcpy(line.data(), bytes.data() + at, k);
        keep(line.data());
        touched += line[0] + line[k - 1];
      }
      return true;
    });
  });

  // The least any decoder to fresh R,G,B frames does: each image's frame
  // from dibread_buffer_alloc, written once with memset.
  std::vector<size_t> frames;
  if (options.runs("fill")) {
    dibread_options o;
    dibread_default_options(&o);
    o.type = kind.type;
    dibread_file* f = nullptr;
    if (dibread_open_memory(bytes.data(), bytes.size(), &o, &f) == DIBREAD_OK) {
      dibread_image_info info;
      for (uint32_t i = 0; dibread_image_info_get(f, i, &info) == DIBREAD_OK; ++i)
        frames.push_back(dibread_min_stride(&info, DIBREAD_FORMAT_RGB8) * info.height);
    }
    dibread_close(f);
  }
  if (!frames.empty())
    add("fill", [&](int n) {
      return timed(n, [&] {
        for (const size_t frameBytes : frames) {
          auto* frame = static_cast<uint8_t*>(dibread_buffer_alloc(frameBytes));
          if (!frame) return false;
          std::memset(frame, static_cast<int>(touched & 0xFF), frameBytes);
          keep(frame);
          touched += frame[frameBytes / 2];
          dibread_buffer_free(frame);
        }
        return true;
      });
    });

  // A first run of each, to warm it up and to learn how many decodes fill a
  // slot.
  for (Decoder& d : decoders) {
    const std::optional<double> s = d.run(1);
    if (!s) {
      row.note = std::string(kDecoders[d.column]) + " failed";
      return row;
    }
    d.reps = static_cast<int>(std::clamp(options.slot / std::max(*s, 1e-6), 1.0, 200.0));
  }
  for (int round = 0; round < options.rounds; ++round) {
    for (size_t k = 0; k < decoders.size(); ++k) {
      Decoder& d = decoders[(k + static_cast<size_t>(round)) % decoders.size()];
      const std::optional<double> s = d.run(d.reps);
      if (!s) {
        row.note =
            std::string(kDecoders[d.column]) + " failed in round " + std::to_string(round + 1);
        return row;
      }
      row.seconds[d.column].push_back(*s / d.reps);
    }
  }
  keep(touched);
  if (written) std::remove(path.c_str());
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

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

unsigned coresAllowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// MB/s of the median decode (or the fastest); "-" when not measured.
std::string speed(const Row& r, size_t column, bool fastest) {
  const std::vector<double>& s = r.seconds[column];
  if (s.empty()) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f",
                r.fileMB / (fastest ? *std::min_element(s.begin(), s.end()) : median(s)));
  return buf;
}

// Within each round: the time of `over` divided by that of `of` (how many
// times faster `of` is); median [min..max] over the rounds.
std::string ratio(const std::vector<double>& of, const std::vector<double>& over) {
  if (of.empty() || over.size() != of.size()) return "-";
  std::vector<double> q;
  for (size_t i = 0; i < of.size(); ++i) q.push_back(over[i] / of[i]);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f [%.2f..%.2f]", median(q),
                *std::min_element(q.begin(), q.end()), *std::max_element(q.begin(), q.end()));
  return buf;
}

// The fastest peer's time in each round, and which peer was fastest most
// often.
std::vector<double> bestPeer(const Row& r, std::string& name) {
  std::vector<double> best;
  std::array<int, kDecoders.size()> wins{};
  for (size_t round = 0;; ++round) {
    double t = 0;
    size_t who = 0;
    bool any = false;
    for (size_t c = kPeersFrom; c < kPeersTo; ++c) {
      if (round >= r.seconds[c].size()) continue;
      if (!any || r.seconds[c][round] < t) {
        t = r.seconds[c][round];
        who = c;
      }
      any = true;
    }
    if (!any) break;
    best.push_back(t);
    ++wins[who];
  }
  name = best.empty() ? "-"
                      : kDecoders[static_cast<size_t>(std::max_element(wins.begin(), wins.end()) -
                                                      wins.begin())];
  return best;
}

void printTables(const std::vector<Row>& rows, uint32_t size, const Options& options,
                 const std::string& loadBefore) {
  std::printf(
      "dibbench: %u x %u files; %s; %u cores, this run allowed %u; load average %s "
      "before, %s after; %d rounds, decoders rotated\n",
      size, size, cpuName().c_str(), std::thread::hardware_concurrency(), coresAllowed(),
      loadBefore.c_str(), loadAverage().c_str(), options.rounds);
  std::printf(
      "MB/s of file bytes (1 MB = 10^6 bytes), %s; '-': not measured, or the "
      "decoder does not read the kind\n\n",
      options.fastest ? "the fastest round" : "medians over the rounds");
  std::printf("Whole images, top row first in R,G,B, a fresh frame per image:\n");
  std::printf("%-11s %7s %6s %6s %6s %6s %6s %6s  %-4s %-20s %-20s\n", "kind", "file MB", "rgb",
              "heap", "stb", "gdk", "pil", "im", "best", "rgb / best peer", "heap / best peer");
  for (const Row& r : rows) {
    if (!r.note.empty()) {
      std::printf("%-11s %7.1f  %s\n", r.name.c_str(), r.fileMB, r.note.c_str());
      continue;
    }
    std::string best;
    const std::vector<double> peer = bestPeer(r, best);
    std::printf("%-11s %7.1f %6s %6s %6s %6s %6s %6s  %-4s %-20s %-20s\n", r.name.c_str(), r.fileMB,
                speed(r, kColumn("rgb"), options.fastest).c_str(),
                speed(r, kColumn("rgb-heap"), options.fastest).c_str(),
                speed(r, kColumn("stb"), options.fastest).c_str(),
                speed(r, kColumn("gdk"), options.fastest).c_str(),
                speed(r, kColumn("pil"), options.fastest).c_str(),
                speed(r, kColumn("im"), options.fastest).c_str(), best.c_str(),
                ratio(r.seconds[kColumn("rgb")], peer).c_str(),
                ratio(r.seconds[kColumn("rgb-heap")], peer).c_str());
  }
  std::printf("\nThe filter's own cost, lines as delivered:\n");
  std::printf("%-11s %7s %6s %6s %6s %6s %6s  %-20s %-20s\n", "kind", "lines", "bare", "stream",
              "frame", "copy", "fill", "stream / copy", "rgb / fill");
  for (const Row& r : rows) {
    if (!r.note.empty()) continue;
    // The speed of stream over that of copy: copy's time over stream's.
    std::printf("%-11s %7" PRIu64 " %6s %6s %6s %6s %6s  %-20s %-20s\n", r.name.c_str(), r.lines,
                speed(r, kColumn("bare"), options.fastest).c_str(),
                speed(r, kColumn("stream"), options.fastest).c_str(),
                speed(r, kColumn("frame"), options.fastest).c_str(),
                speed(r, kColumn("copy"), options.fastest).c_str(),
                speed(r, kColumn("fill"), options.fastest).c_str(),
                ratio(r.seconds[kColumn("stream")], r.seconds[kColumn("copy")]).c_str(),
                ratio(r.seconds[kColumn("rgb")], r.seconds[kColumn("fill")]).c_str());
  }
  std::printf(
      "\n"
      "rgb: dibread, every image into a fresh frame from dibread_buffer_alloc (huge pages where\n"
      "offered); heap: the same into frames from new[]; stb, gdk: stb_image and gdk-pixbuf from\n"
      "memory; pil: Pillow from memory in its interpreter (palette images converted to RGB);\n"
      "im: ImageMagick to 8-bit R,G,B, the whole process. best: the peer fastest in most rounds;\n"
      "x / best peer: the fastest peer's time in a round over x's, median [min..max] of the\n"
      "rounds (above 1: x is faster). bare: the filter through a minimal host; stream: through\n"
      "dibread's session, each line touched; frame: each line copied as delivered into a frame kept from\n"
      "image to image; copy: the file copied line by line into one buffer; fill: each image's\n"
      "fresh frame from dibread_buffer_alloc written once with memset, the least a decoder to\n"
      "fresh frames does. stream / copy: copy's time over stream's in a round; rgb / fill: fill's\n"
      "time over rgb's (1 would be rgb at the cost of its frames alone). The icon (200 images)\n"
      "is given to gdk-pixbuf one image at a time; Pillow and ImageMagick decode every image of\n"
      "it.\n");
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
  std::fprintf(
      stderr,
      "usage: dibbench [--size N] [--kinds a,b,...] [--rounds N] [--slot S] [--fastest]\n"
      "                [--decoders rgb,rgb-heap,stb,gdk,pil,im,bare,stream,frame,copy,fill]\n"
      "       dibbench --write-large PATH [--width W] [--height H]\n"
      "       dibbench --equal [--kinds a,b,...] [--sizes 16,256,1x65535,...]\n"
      "                [--columns malloc,huge] [--decoders stb,wuffs,gdk,pil,cv2,py,pycv2]\n"
      "                [--rounds N] [--slot S]\n");
  return 2;
}

std::optional<uint32_t> number(const char* s) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (end == s || *end != '\0' || v == 0 || v > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Pillow's side of the Pillow peer, in the source tree.
std::string scriptPath() {
#ifdef DIB_BENCH_SCRIPT
  return DIB_BENCH_SCRIPT;
#else
  return "bench/peer_pillow.py";
#endif
}

// The Python contenders of --equal, and where they find the package and
// this build's libdibread.
std::string pythonScriptPath() {
#ifdef DIB_BENCH_PYTHON_SCRIPT
  return DIB_BENCH_PYTHON_SCRIPT;
#else
  return "bench/peer_python.py";
#endif
}

void pythonEnvironment() {
#ifdef DIB_BENCH_PYTHON_DIR
  const char* old = std::getenv("PYTHONPATH");
  std::string path = DIB_BENCH_PYTHON_DIR;
  if (old && *old) path += std::string(":") + old;
  setenv("PYTHONPATH", path.c_str(), 1);
#endif
#ifdef DIB_BENCH_DIBREAD_LIBRARY
  if (!std::getenv("DIBFILTER_LIBRARY")) setenv("DIBFILTER_LIBRARY", DIB_BENCH_DIBREAD_LIBRARY, 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t size = 4096;
  uint32_t largeWidth = 20000, largeHeight = 20000;
  std::optional<std::string> largePath;
  std::vector<std::string> only;
  Options options;
  bool equal = false;
  bool slotGiven = false;
  dibbench::EqualOptions equalOptions;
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
    } else if (a == "--rounds") {
      uint32_t n;
      if (!count(n)) return usage();
      options.rounds = static_cast<int>(std::min<uint32_t>(n, 10000));
    } else if (a == "--slot" && v) {
      options.slot = std::max(0.0, std::atof(v));
      slotGiven = true;
      ++i;
    } else if (a == "--equal") {
      equal = true;
    } else if ((a == "--sizes" || a == "--columns") && v) {
      std::vector<std::string>& into = a == "--sizes" ? equalOptions.sizes : equalOptions.columns;
      const std::string list = v;
      ++i;
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        into.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else if (a == "--fastest") {
      options.fastest = true;
    } else if (a == "--write-large" && v) {
      largePath = v;
      ++i;
    } else if ((a == "--kinds" || a == "--decoders") && v) {
      std::vector<std::string>& into = a == "--kinds" ? only : options.decoders;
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
  if (equal) {
    std::signal(SIGPIPE, SIG_IGN);
    setenv("OMP_NUM_THREADS", "1", 1);
    pythonEnvironment();
    equalOptions.rounds = options.rounds;
    if (slotGiven) equalOptions.slot = options.slot;
    equalOptions.kinds = only;
    equalOptions.decoders = options.decoders;
    equalOptions.python = "/usr/bin/python3";
    equalOptions.script = pythonScriptPath();
    return dibbench::runEqualTerms(equalOptions);
  }
  for (const std::string& d : options.decoders)
    if (kColumn(d.c_str()) == kDecoders.size()) return usage();

  // A peer process that ends early must not end this one.
  std::signal(SIGPIPE, SIG_IGN);
  // The peers on one thread each, as the filter is.
  setenv("MAGICK_THREAD_LIMIT", "1", 1);
  setenv("OMP_NUM_THREADS", "1", 1);
  const std::string loadBefore = loadAverage();
  std::optional<dibbench::PillowPeer> pillow;
  if (options.runs("pil")) pillow.emplace("/usr/bin/python3", scriptPath());
  Peers peers;
  if (pillow && pillow->running()) peers.pillow = &*pillow;
  if (options.runs("im")) peers.imageMagick = dibbench::imageMagickCommand();
  char scratch[] = "/tmp/dibbench.XXXXXX";
  if (peers.pillow || !peers.imageMagick.empty()) {
    if (!mkdtemp(scratch)) {
      std::fprintf(stderr, "dibbench: cannot make a scratch directory: %s\n", std::strerror(errno));
      return 1;
    }
    peers.scratch = scratch;
  }

  std::vector<Row> rows;
  for (const Kind& k : allKinds()) {
    if (!only.empty() && std::find(only.begin(), only.end(), k.name) == only.end()) continue;
    std::fprintf(stderr, "dibbench: %s ...\n", k.name.c_str());
    rows.push_back(measure(k, size, options, peers));
  }
  if (!peers.scratch.empty()) rmdir(peers.scratch.c_str());
  printTables(rows, size, options, loadBefore);
  // A kind the filter did not deliver is a broken benchmark, not a figure.
  const bool broken =
      std::any_of(rows.begin(), rows.end(), [](const Row& r) { return !r.note.empty(); });
  return broken ? 1 : 0;
}
