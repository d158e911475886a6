// dibbench --equal: dibread against the other decoders on equal terms.
//
// Every contender turns the same file into the same output, R,G,B bytes top
// row first with the rows packed, into a frame of the same allocator. There
// are two columns of allocators, and every contender runs in both:
//   malloc     plain malloc;
//   huge       dibread_buffer_alloc: a frame of 4 MiB and more is mapped
//              alone on a 2 MiB boundary and offered for huge pages
//              (madvise); smaller ones come from the heap.
// How each contender gets its frame:
//   dib        dibread_open_memory, dibread_read_image into the frame,
//              dibread_close (the type told from the file's first bytes);
//   stb        stb_image asked for 3 channels: its allocation, which is the
//              frame it decodes into, is hooked to the column's allocator
//              (bench/peer_stb.c);
//   wuffs      Wuffs' BMP decoder (only with -DDIB_BENCH_WUFFS=PATH) writes
//              straight into the frame;
//   gdk        gdk-pixbuf allocates its own pixbuf, which cannot be hooked:
//              its rows are copied into the frame (RGBA packed to RGB), the
//              copy timed with the decode;
//   pil, cv2   in Debian's python3 (bench/peer_python.py): Pillow packed by
//              its raw encoder into the frame, chunk by chunk; OpenCV's
//              imdecode, then cvtColor BGR to RGB into the frame;
//   py, pycv2  the Python pair: dibfilter's Image.to_rgb() against
//              cv2.imdecode plus cvtColor BGR to RGB, both into numpy
//              arrays (numpy's huge-page advice on in the huge column, off
//              in malloc).
// Each (contender, column) runs once per round for at least --slot seconds,
// in an order rotated from round to round; each ratio (a peer's time over
// dib's) is taken within a round and given as median [min..max] over the
// rounds. The output of every contender is compared with dib's once (CRC-32
// of the frame) and a difference is listed under the tables.
#include "bench/equal_terms.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "bench/bench_files.h"
#include "bench/frames.h"
#include "bench/peers.h"
#include "bench/process_peers.h"
#include "dibfilter/dibread.h"
#include "dibread/crc32.h"

namespace dibbench {

namespace {

template <typename T>
void keep(const T& v) {
  asm volatile("" : : "g"(&v) : "memory");
}

struct Size {
  uint32_t width, height;
  std::string name;
};

std::optional<Size> parseSize(const std::string& s) {
  char* end = nullptr;
  const unsigned long w = std::strtoul(s.c_str(), &end, 10);
  unsigned long h = w;
  if (end && *end == 'x') {
    const char* rest = end + 1;
    h = std::strtoul(rest, &end, 10);
    if (end == rest) return std::nullopt;
  }
  if (!end || *end != '\0' || w == 0 || h == 0 || w > 65535 || h > 65535) return std::nullopt;
  return Size{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
              std::to_string(w) + "x" + std::to_string(h)};
}

struct Kind {
  std::string name;
  std::function<Bytes(uint32_t w, uint32_t h)> make;
};

std::vector<Kind> kinds() {
  auto plain = [](uint16_t bits) {
    return [bits](uint32_t w, uint32_t h) { return makeUncompressed({w, h, bits}, bits); };
  };
  return {
      {"1-bit", plain(1)},
      {"4-bit", plain(4)},
      {"8-bit", plain(8)},
      {"16-bit 565",
       [](uint32_t w, uint32_t h) {
         Uncompressed u{w, h, 16};
         u.bitFields = true;
         u.masks[0] = 0xF800;
         u.masks[1] = 0x07E0;
         u.masks[2] = 0x001F;
         return makeUncompressed(u, 16);
       }},
      {"24-bit", plain(24)},
      {"32-bit", plain(32)},
      {"RLE8", [](uint32_t w, uint32_t h) { return makeRlePicture(w, h, 8, 8); }},
      {"RLE4", [](uint32_t w, uint32_t h) { return makeRlePicture(w, h, 4, 4); }},
  };
}

// --- The contenders in this process ---

// dibread into a frame of the column's allocator; `crc` (when not null)
// gets the CRC-32 of the frame.
bool dibDecode(const Bytes& bytes, uint32_t* crc) {
  dibread_file* file = nullptr;
  bool ok = dibread_open_memory(bytes.data(), bytes.size(), nullptr, &file) == DIBREAD_OK;
  dibread_image_info info;
  if (ok) ok = dibread_image_info_get(file, 0, &info) == DIBREAD_OK;
  if (ok) {
    const size_t stride = dibread_min_stride(&info, DIBREAD_FORMAT_RGB8);
    const size_t size = stride * info.height;
    auto* frame = static_cast<uint8_t*>(frameAlloc(size));
    ok = frame && dibread_read_image(file, 0, DIBREAD_FORMAT_RGB8, frame, stride, size) ==
                      DIBREAD_OK;
    if (ok && crc) *crc = dibread::crc32(frame, size);
    if (frame) keep(frame[size / 2]);
    frameFree(frame);
  }
  dibread_close(file);
  return ok;
}

bool peerDecode(PeerFrame (*decode)(const uint8_t*, size_t), const Bytes& bytes, uint32_t* crc) {
  const PeerFrame f = decode(bytes.data(), bytes.size());
  if (!f.ok) return false;
  const size_t size = size_t{f.width} * f.height * 3;
  if (crc) *crc = dibread::crc32(f.pixels, size);
  keep(f.pixels[size / 2]);
  frameFree(f.pixels);
  return true;
}

// --- The table's columns ---

const std::array<FrameKind, 2> kColumns{FrameKind::Malloc, FrameKind::Huge};
const char* columnWord(FrameKind k) { return k == FrameKind::Malloc ? "malloc" : "huge"; }

// The contenders, in the order of the tables; "dib" first.
const std::vector<std::string> kNames{"dib", "stb", "wuffs", "gdk", "pil", "cv2", "py", "pycv2"};
const std::vector<std::string> kPeers{"stb", "wuffs", "gdk", "pil", "cv2"};
const char* const kPython[] = {"pil", "cv2", "py", "pycv2"};

struct Runner {
  std::string name;
  FrameKind column;
  std::function<std::optional<double>(int)> run;  // seconds of n decodes
  int reps = 1;
};

// Seconds a decode took in each round, per contender and column.
struct Cell {
  std::string kind;
  Size size;
  double fileBytes = 0;
  std::map<std::string, std::array<std::vector<double>, 2>> seconds;
  std::vector<std::string> notes;
};

size_t columnIndex(FrameKind k) { return k == FrameKind::Malloc ? 0 : 1; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Ratio {
  double med = 0, lo = 0, hi = 0;
  bool known = false;
};

// over[i] / of[i] within each round.
Ratio ratioOf(const std::vector<double>& of, const std::vector<double>& over) {
  Ratio r;
  if (of.empty() || of.size() != over.size()) return r;
  std::vector<double> q;
  for (size_t i = 0; i < of.size(); ++i) q.push_back(over[i] / of[i]);
  r.med = median(q);
  r.lo = *std::min_element(q.begin(), q.end());
  r.hi = *std::max_element(q.begin(), q.end());
  r.known = true;
  return r;
}

std::string show(const Ratio& r) {
  if (!r.known) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f [%.2f..%.2f]", r.med, r.lo, r.hi);
  return buf;
}

// The faster of two contenders in each round (either may be missing).
std::vector<double> fasterOf(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  std::vector<double> out;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(std::min(a[i], b[i]));
  return out;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

std::string cpuName() {
  std::ifstream in("/proc/cpuinfo");
  std::string l;
  while (std::getline(in, l))
    if (l.rfind("model name", 0) == 0) {
      const size_t colon = l.find(':');
      if (colon != std::string::npos) return l.substr(l.find_first_not_of(' ', colon + 1));
    }
  return "unknown processor";
}

unsigned coresAllowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    const size_t space = std::min(s.find(' ', at), s.size());
    if (space > at) out.push_back(s.substr(at, space - at));
    at = space + 1;
  }
  return out;
}

bool wanted(const std::vector<std::string>& list, const std::string& name) {
  return list.empty() || std::find(list.begin(), list.end(), name) != list.end();
}

class Bench {
 public:
  explicit Bench(const EqualOptions& o) : o_(o) {
    const bool anyPython = std::any_of(std::begin(kPython), std::end(kPython),
                                       [&](const char* n) { return wanted(o.decoders, n); });
    if (anyPython && !o.python.empty() && !o.script.empty()) {
      python_.emplace(o.python, o.script);
      if (python_->running()) {
        const std::optional<std::string> hello = python_->request("hello");
        if (hello)
          for (const std::string& w : words(*hello))
            if (w != "ok") pythonHas_.push_back(w);
      }
    }
    char scratch[] = "/tmp/dibbench-equal.XXXXXX";
    if (mkdtemp(scratch)) scratch_ = scratch;
  }
  ~Bench() {
    if (!scratch_.empty()) rmdir(scratch_.c_str());
  }

  Cell measure(const Kind& kind, const Size& size);
  std::vector<std::string> pythonContenders() const { return pythonHas_; }

 private:
  const EqualOptions& o_;
  std::optional<PillowPeer> python_;
  std::vector<std::string> pythonHas_;
  std::string scratch_;
};

Cell Bench::measure(const Kind& kind, const Size& size) {
  Cell cell;
  cell.kind = kind.name;
  cell.size = size;
  const Bytes bytes = kind.make(size.width, size.height);
  cell.fileBytes = static_cast<double>(bytes.size());

  std::vector<Runner> runners;
  // The contenders that read the kind, each checked against dib's output.
  setFrameKind(FrameKind::Malloc);
  uint32_t dibCrc = 0;
  if (!dibDecode(bytes, &dibCrc)) {
    cell.notes.push_back("dibread could not decode it");
    return cell;
  }
  const size_t outBytes = size_t{size.width} * size.height * 3;
  auto differs = [&](const std::string& who, uint32_t crc) {
    if (crc != dibCrc) cell.notes.push_back(who + "'s output differs from dib's");
  };
  struct Local {
    std::string name;
    std::function<bool(uint32_t*)> once;
  };
  std::vector<Local> locals;
  locals.push_back({"dib", [&](uint32_t* crc) { return dibDecode(bytes, crc); }});
  if (stbAvailable())
    locals.push_back({"stb", [&](uint32_t* crc) { return peerDecode(stbDecodeFrame, bytes, crc); }});
  if (wuffsAvailable())
    locals.push_back(
        {"wuffs", [&](uint32_t* crc) { return peerDecode(wuffsDecodeFrame, bytes, crc); }});
  if (gdkAvailable())
    locals.push_back({"gdk", [&](uint32_t* crc) { return peerDecode(gdkDecodeFrame, bytes, crc); }});
  for (const Local& l : locals) {
    if (!wanted(o_.decoders, l.name) && l.name != "dib") continue;
    uint32_t crc = 0;
    setFrameKind(FrameKind::Malloc);
    if (!l.once(&crc)) continue;  // it does not read the kind
    if (l.name != "dib") differs(l.name, crc);
    for (FrameKind column : kColumns) {
      if (!wanted(o_.columns, columnWord(column))) continue;
      auto once = l.once;
      runners.push_back({l.name, column, [once, column](int n) -> std::optional<double> {
                           setFrameKind(column);
                           const auto a = std::chrono::steady_clock::now();
                           for (int k = 0; k < n; ++k)
                             if (!once(nullptr)) return std::nullopt;
                           return std::chrono::duration<double>(std::chrono::steady_clock::now() - a)
                               .count();
                         }});
    }
  }
  // The Python contenders.
  std::string path;
  if (python_ && python_->running() && !pythonHas_.empty() && !scratch_.empty()) {
    path = scratch_ + "/equal.bmp";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    const std::optional<std::string> loaded = python_->request("load " + path);
    std::vector<std::string> reads = loaded ? words(*loaded) : std::vector<std::string>{};
    for (const std::string& name : reads) {
      if (name == "ok" || !wanted(o_.decoders, name)) continue;
      const std::optional<std::string> crc = python_->request("crc " + name + " malloc");
      const std::vector<std::string> c = crc ? words(*crc) : std::vector<std::string>{};
      if (c.size() != 2 || c[0] == "no") {
        cell.notes.push_back(name + " failed its check");
        continue;
      }
      if (std::strtoull(c[1].c_str(), nullptr, 10) != outBytes)
        cell.notes.push_back(name + "'s output is not " + std::to_string(outBytes) + " bytes");
      else
        differs(name, static_cast<uint32_t>(std::strtoul(c[0].c_str(), nullptr, 16)));
      for (FrameKind column : kColumns) {
        if (!wanted(o_.columns, columnWord(column))) continue;
        PillowPeer* p = &*python_;
        const std::string ask = "time " + name + " " + columnWord(column) + " ";
        runners.push_back({name, column, [p, ask](int n) -> std::optional<double> {
                             const std::optional<std::string> a =
                                 p->request(ask + std::to_string(n));
                             if (!a || a->empty() || a->rfind("no", 0) == 0) return std::nullopt;
                             return std::atof(a->c_str());
                           }});
      }
    }
  }

  // A first run of each, to warm it up and to learn how many decodes fill
  // a slot.
  for (Runner& r : runners) {
    r.run(1);
    const std::optional<double> s = r.run(1);
    if (!s) {
      cell.notes.push_back(r.name + " failed");
      return cell;
    }
    r.reps = static_cast<int>(std::clamp(o_.slot / std::max(*s, 1e-8), 1.0, 1e6));
  }
  for (int round = 0; round < o_.rounds; ++round) {
    for (size_t k = 0; k < runners.size(); ++k) {
      Runner& r = runners[(k + static_cast<size_t>(round)) % runners.size()];
      const std::optional<double> s = r.run(r.reps);
      if (!s) {
        cell.notes.push_back(r.name + " failed in round " + std::to_string(round + 1));
        cell.seconds.clear();
        return cell;
      }
      cell.seconds[r.name][columnIndex(r.column)].push_back(*s / r.reps);
    }
  }
  if (!path.empty()) std::remove(path.c_str());
  return cell;
}

const std::vector<double>& secondsOf(const Cell& c, const std::string& name, size_t column) {
  static const std::vector<double> none;
  const auto it = c.seconds.find(name);
  return it == c.seconds.end() ? none : it->second[column];
}

std::string micro(const std::vector<double>& s) {
  if (s.empty()) return "-";
  char buf[32];
  const double us = median(s) * 1e6;
  std::snprintf(buf, sizeof buf, us < 100 ? "%.2f" : "%.0f", us);
  return buf;
}

bool bigSquare(const Size& s) { return s.width == s.height && s.width >= 256; }
bool tall(const Size& s) { return s.width == 1 && s.height == 65535; }

// The target a cell is held to, and whether it is met: at least 1.25 times
// the faster of Wuffs and stb at 256 x 256 and up; at most twice stb's time
// at 1 x 65535.
std::string targetMark(const Cell& c, size_t column) {
  const std::vector<double>& dib = secondsOf(c, "dib", column);
  if (bigSquare(c.size)) {
    const Ratio r = ratioOf(dib, fasterOf(secondsOf(c, "wuffs", column), secondsOf(c, "stb", column)));
    if (!r.known) return "-";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f %s", r.med, r.med >= 1.25 ? "met" : "MISSED");
    return buf;
  }
  if (tall(c.size)) {
    const Ratio r = ratioOf(dib, secondsOf(c, "stb", column));
    if (!r.known) return "-";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f %s", r.med, r.med >= 0.5 ? "met" : "MISSED");
    return buf;
  }
  return "";
}

void printColumn(const std::vector<Cell>& cells, size_t column, const std::vector<std::string>& peers) {
  std::printf("\n%s frames: dib's time per image, then each peer's time over dib's (above 1: dib is\n"
              "faster), median [min..max] over the rounds; target: the faster of wuffs and stb over dib\n",
              column == 0 ? "malloc" : "Huge-page (dibread_buffer_alloc)");
  std::printf("%-10s %-8s %9s", "kind", "size", "dib us");
  for (const std::string& p : peers) std::printf("  %-19s", p.c_str());
  std::printf("  %s\n", "target");
  for (const Cell& c : cells) {
    if (c.seconds.empty()) continue;
    std::printf("%-10s %-8s %9s", c.kind.c_str(), c.size.name.c_str(),
                micro(secondsOf(c, "dib", column)).c_str());
    const std::vector<double>& dib = secondsOf(c, "dib", column);
    for (const std::string& p : peers)
      std::printf("  %-19s", show(ratioOf(dib, secondsOf(c, p, column))).c_str());
    std::printf("  %s\n", targetMark(c, column).c_str());
  }
}

}  // namespace

int runEqualTerms(const EqualOptions& o) {
  std::vector<Size> sizes;
  const std::vector<std::string> sizeNames =
      o.sizes.empty() ? std::vector<std::string>{"16", "256", "1024", "4096", "1x65535"} : o.sizes;
  for (const std::string& s : sizeNames) {
    const std::optional<Size> z = parseSize(s);
    if (!z) {
      std::fprintf(stderr, "dibbench: not a size: %s\n", s.c_str());
      return 2;
    }
    sizes.push_back(*z);
  }
  const std::string loadBefore = loadAverage();
  Bench bench(o);
  std::vector<Cell> cells;
  for (const Kind& k : kinds()) {
    if (!wanted(o.kinds, k.name)) continue;
    for (const Size& s : sizes) {
      std::fprintf(stderr, "dibbench: %s %s ...\n", k.name.c_str(), s.name.c_str());
      cells.push_back(bench.measure(k, s));
    }
  }
  // The fixed cost of an image: 16 x 16 and 1 x 1, 8 bits.
  std::vector<Cell> fixed;
  if (wanted(o.kinds, "8-bit")) {
    for (const Kind& k : kinds())
      if (k.name == "8-bit")
        for (const char* s : {"16", "1"}) {
          std::fprintf(stderr, "dibbench: fixed cost %s ...\n", s);
          fixed.push_back(bench.measure(k, *parseSize(s)));
        }
  }

  std::vector<std::string> peers;
  for (const std::string& p : kPeers) {
    bool any = false;
    for (const Cell& c : cells) any = any || c.seconds.count(p);
    if (any) peers.push_back(p);
  }
  std::printf(
      "dibbench --equal: %s; %u cores, this run allowed %u; load average %s before, %s after; "
      "%d rounds, contenders and columns rotated within each round\n",
      cpuName().c_str(), std::thread::hardware_concurrency(), coresAllowed(), loadBefore.c_str(),
      loadAverage().c_str(), o.rounds);
  std::printf("Every contender: R,G,B bytes, top row first, rows packed, into a fresh frame of the column's\n"
              "allocator (stb's allocation hooked to it; gdk's pixbuf copied into it, the copy timed).\n");
  for (size_t column = 0; column < 2; ++column) {
    if (!wanted(o.columns, columnWord(kColumns[column]))) continue;
    printColumn(cells, column, peers);
  }

  std::vector<std::string> all{"dib"};
  all.insert(all.end(), peers.begin(), peers.end());
  if (!fixed.empty()) {
    std::printf("\nFixed cost per image, 8 bits: microseconds per image, median over the rounds "
                "(target: dib at most 1 us at 16x16)\n");
    std::printf("%-8s %-7s", "size", "column");
    for (const std::string& p : all) std::printf(" %8s", p.c_str());
    std::printf("  target\n");
    for (const Cell& c : fixed)
      for (size_t column = 0; column < 2; ++column) {
        if (c.seconds.empty() || !wanted(o.columns, columnWord(kColumns[column]))) continue;
        std::printf("%-8s %-7s", c.size.name.c_str(), columnWord(kColumns[column]));
        for (const std::string& p : all)
          std::printf(" %8s", micro(secondsOf(c, p, column)).c_str());
        const std::vector<double>& dib = secondsOf(c, "dib", column);
        if (c.size.width == 16 && !dib.empty())
          std::printf("  %s", median(dib) * 1e6 <= 1.0 ? "met" : "MISSED");
        std::printf("\n");
      }
  }

  bool python = false;
  for (const Cell& c : cells) python = python || c.seconds.count("py");
  if (python) {
    std::printf("\nPython: dibfilter's Image.to_rgb() against cv2.imdecode + cvtColor BGR to RGB, both "
                "into numpy arrays:\nmicroseconds per image, and cv2's time over to_rgb's (target: "
                "at least 1.00 at 256x256)\n");
    std::printf("%-10s %-8s %-7s %9s %9s  %-19s %s\n", "kind", "size", "column", "to_rgb", "cv2",
                "cv2 / to_rgb", "target");
    for (const Cell& c : cells)
      for (size_t column = 0; column < 2; ++column) {
        const std::vector<double>& py = secondsOf(c, "py", column);
        if (py.empty()) continue;
        const Ratio r = ratioOf(py, secondsOf(c, "pycv2", column));
        std::printf("%-10s %-8s %-7s %9s %9s  %-19s %s\n", c.kind.c_str(), c.size.name.c_str(),
                    columnWord(kColumns[column]), micro(py).c_str(),
                    micro(secondsOf(c, "pycv2", column)).c_str(), show(r).c_str(),
                    c.size.width == 256 && c.size.height == 256 && r.known
                        ? (r.med >= 1.0 ? "met" : "MISSED")
                        : "");
      }
  }

  bool broken = false;
  std::vector<std::string> notes;
  for (const std::vector<Cell>* list : {&cells, &fixed})
    for (const Cell& c : *list) {
      if (c.seconds.empty()) broken = true;
      for (const std::string& n : c.notes) notes.push_back(c.kind + " " + c.size.name + ": " + n);
    }
  if (!notes.empty()) {
    std::printf("\nNotes (outputs compared byte for byte with dib's, malloc column):\n");
    for (const std::string& n : notes) std::printf("  %s\n", n.c_str());
  }
  return broken ? 1 : 0;
}

}  // namespace dibbench
