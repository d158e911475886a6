// dib_fuzz_seeds [-v] OUT_DIR [FILE_OR_DIR...]: writes the fuzzer's seed corpus.
// Every file found (directories are walked; .md and .trace files are not
// images) becomes one seed behind control bytes that select the type its
// first bytes say, plus one seed with another host behaviour (files in a
// directory named fuzz are inputs already, and are left out); made-up files
// of the types no sample covers (CorelDRAW previews, WinWord, metafiles, the
// OS/2 Warp header, headerless headers, 2-bit and bit-field bitmaps) are
// added. Each seed is driven once through the harness; the faults found are
// printed and make the exit status 1.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "tests/support/bytes.h"

namespace {

namespace fs = std::filesystem;
using dibtest::Bmp;
using dibtest::ByteWriter;
using dibtest::Bytes;
using dibfuzz::Controls;

// Seeds longer than this are cut: the headers and the first lines carry
// what coverage there is, and short inputs keep the fuzzer fast.
constexpr size_t kMaxSeedFileBytes = 16384;

uint32_t u16At(const Bytes& b, size_t at) {
  return at + 2 <= b.size() ? uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 : 0xFFFFFFFF;
}
uint32_t u32At(const Bytes& b, size_t at) {
  return at + 4 <= b.size() ? u16At(b, at) | u16At(b, at + 2) << 16 : 0xFFFFFFFF;
}

struct Placed {
  int16_t type;
  uint8_t offset;
};

// The type a document host would take the file for.
std::optional<Placed> detect(const Bytes& b) {
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return Placed{1500, 0};
  if (b.size() >= 12 && std::equal(b.begin(), b.begin() + 4, "RIFF") &&
      (b[8] | 0x20) == 'c' && (b[9] | 0x20) == 'd' && (b[10] | 0x20) == 'r') {
    switch (b[11]) {
      case '3': return Placed{1521, 0};
      case '4': return Placed{1537, 0};
      case '5': return Placed{1541, 0};
      case '6': return Placed{1582, 0};
      case '7': return Placed{1583, 0};
      case '8': return Placed{1596, 0};
      case '9': return Placed{1598, 0};
      default: return std::nullopt;
    }
  }
  if (u32At(b, 0) == 0x9AC6CDD7) return Placed{5005, 22};
  const uint32_t first = u16At(b, 0), second = u16At(b, 2);
  if (first == 0 && (second == 1 || second == 2)) return Placed{int16_t(second == 1 ? 1515 : 1516), 0};
  if ((first == 1 || first == 2) && second == 9) return Placed{5005, 0};
  if (u32At(b, 0) == 40) return Placed{5009, 0};
  if (u32At(b, 0) == 12) return Placed{5012, 0};
  return std::nullopt;
}

// Host behaviours beside the plain drive, given to the seeds in turn.
Controls variant(Controls k, size_t index) {
  switch (index % 6) {
    case 0:  // stopped after every line, saved, read on, restored, read again
      k.stopEvery = 1;
      k.saveAt = 2;
      k.restoreAfter = 3;
      k.flags |= dibfuzz::kRestoreAtEnd;
      break;
    case 1:  // every Tell fails
      k.tellFailAt = 1;
      k.tellFailsOnward = true;
      break;
    case 2:  // the line buffer's allocation fails
      k.failAllocation = 2;
      k.flags |= dibfuzz::kCarelessRead;
      break;
    case 3:  // no palette, no pixels
      k.stopEvery = 3;
      k.flags |= dibfuzz::kOptionNoImage;
      break;
    case 4:  // a restore that alters the line counter
      k.stopEvery = 2;
      k.saveAt = 1;
      k.restoreAfter = 2;
      k.flags |= dibfuzz::kAlterRestore | dibfuzz::kCloseTwice;
      k.which = 4;
      k.alterXor = 0x0003;
      break;
    default:  // the scan-line routine is not bound
      k.flags |= dibfuzz::kUnbindOne | dibfuzz::kNoHostValues;
      k.which = 7;
      break;
  }
  return k;
}

// --- made-up files ---

Bytes bmp8() {
  return Bmp().size(3, 2).bits(8).palette({0x000000, 0xFFFFFF, 0x808080})
      .pixels({0, 1, 2, 0, 2, 1, 0, 0}).noFileHeader().build();
}

Bytes fourBitInfoHeaderAndPixels() {
  ByteWriter w;
  w.u32(40).i32(4).i32(2).u16(1).u16(4).u32(0).u32(0).i32(2835).i32(2835).u32(0).u32(0);
  for (int i = 0; i < 16; ++i) w.u8(i * 16).u8(i * 8).u8(255 - i * 16).u8(0);
  w.bytes({0x01, 0x23, 0, 0, 0x45, 0x67, 0, 0});
  return w.take();
}

Bytes bitmapRecord(uint16_t width, uint16_t height, uint16_t lineBytes, uint32_t bits) {
  return ByteWriter().u16(0).u16(width).u16(height).u16(lineBytes).u8(1).u8(1).u32(bits).take();
}

Bytes corel2() {
  ByteWriter w;
  w.text("WL").fill(26).u32(30);  // the record at 30 + 2
  w.bytes(bitmapRecord(17, 9, 2, 46));     // 16 x 8 once reduced by 1; pixels at 46
  for (int i = 0; i < 8; ++i) w.u32(0x00FF55AAu ^ i);
  return w.take();
}

Bytes winWord() {
  ByteWriter w;
  w.u16(0).u16(0).u16(28).fill(8);  // pixels 28 bytes from the start
  w.bytes(bitmapRecord(16, 4, 2, 0));
  w.bytes({0xF0, 0x0F, 0xAA, 0x55, 0xFF, 0x00, 0x81, 0x18});
  return w.take();
}

Bytes riffFixed(char version) {
  ByteWriter w;
  w.text("RIFF").u32(0).text(std::string("CDR") + version).fill(34 - 12);
  w.bytes(fourBitInfoHeaderAndPixels());
  return w.take();
}

Bytes riffDisplay() {
  const Bytes dib = fourBitInfoHeaderAndPixels();
  ByteWriter w;
  w.text("RIFF").u32(0).text("CDR9").text("vrsn").u32(2).u16(900);
  w.text("DISP").u32(static_cast<uint32_t>(dib.size() + 4)).u32(0).bytes(dib);
  return w.take();
}

Bytes riffPage() {
  const Bytes bmp = Bmp().size(2, 2).bits(1).palette({0, 0xFFFFFF})
                        .pixels({0x80, 0, 0, 0, 0x40, 0, 0, 0}).build();
  ByteWriter w;
  w.text("RIFF").u32(0).text("CDR3");
  w.text("LIST").u32(8).text("doc ").u32(0);
  w.text("LIST").u32(static_cast<uint32_t>(bmp.size() + 12)).text("page");
  w.text("imhd").u32(static_cast<uint32_t>(bmp.size())).bytes(bmp);
  return w.take();
}

Bytes metafile(bool placeable) {
  ByteWriter w;
  if (placeable) w.u32(0x9AC6CDD7).fill(18);
  w.u16(1).u16(9).fill(14);                    // header of 9 words
  w.u32(5).u16(0x0103).u32(0);                 // a record of another function
  w.u32(0).u16(0x0F43).fill(22);               // stretch DIB: 22 parameter bytes
  w.bytes(bmp8());
  return w.take();
}

Bytes warp() {
  const uint32_t dataAt = 102 + 14 + 40 + 8;
  ByteWriter w;
  w.fill(102, 0xEE);
  w.bytes(Bmp().size(8, 2).bits(1).palette({0x00FF00, 0x0000FF}).dataOffset(dataAt)
              .pixels({0xA5, 0, 0, 0, 0x5A, 0, 0, 0}).build());
  return w.take();
}

Bytes coreHeaderless() {
  return Bmp().headerSize(12).size(4, 2).bits(4).palette(std::vector<uint32_t>(16, 0x123456))
      .pixels({0x12, 0x34, 0, 0, 0x56, 0x78, 0, 0}).noFileHeader().build();
}

Bytes twoBit() {
  return Bmp().size(5, 2).bits(2).palette({0, 0x555555, 0xAAAAAA, 0xFFFFFF})
      .pixels({0xE4, 0x1B, 0, 0, 0x1B, 0xE4, 0, 0}).build();
}

Bytes bitFields16() {
  return Bmp().size(3, 2).bits(16).compression(3).masks(0xF800, 0x07E0, 0x001F)
      .pixels({0xE0, 0x07, 0x1F, 0x00, 0x00, 0xF8, 0, 0, 0x10, 0x84, 0x20, 0, 0, 0, 0, 0})
      .build();
}

Bytes rle4() {
  return Bmp().size(6, 3).bits(4).compression(2).palette(std::vector<uint32_t>(16, 0x102030))
      .pixels({0x03, 0x12, 0x00, 0x03, 0x45, 0x60, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01,
               0x04, 0x77, 0x00, 0x01})
      .build();
}

Bytes rle8() {
  return Bmp().size(5, 3).bits(8).compression(1).palette({0, 0xFFFFFF, 0xFF0000})
      .pixels({0x02, 0x01, 0x00, 0x03, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x02,
               0x00, 0x05, 0x01, 0x02, 0x00, 0x01})
      .build();
}

Bytes icon() {
  const Bytes image = [] {
    ByteWriter w;
    w.u32(40).i32(8).i32(16).u16(1).u16(4).u32(0).u32(0).i32(0).i32(0).u32(0).u32(0);
    for (int i = 0; i < 16; ++i) w.u32(0x00010101u * (i * 16));
    for (int y = 0; y < 8; ++y) w.u32(0x01234567u + y);  // 8 rows of 8 4-bit pixels
    for (int y = 0; y < 8; ++y) w.u32(y % 2 ? 0x000000F0u : 0x0000000Fu);  // mask rows
    return w.take();
  }();
  const uint32_t at = 6 + 2 * 16;
  ByteWriter w;
  w.u16(0).u16(1).u16(2);
  w.u8(8).u8(8).u8(16).u8(0).u16(1).u16(4).u32(static_cast<uint32_t>(image.size())).u32(at);
  w.u8(8).u8(8).u8(16).u8(0).u16(1).u16(4).u32(static_cast<uint32_t>(image.size())).u32(at);
  w.bytes(image);
  return w.take();
}

struct Made {
  const char* name;
  int16_t type;
  uint8_t offset;
  Bytes bytes;
};

std::vector<Made> madeUp() {
  std::vector<Made> m = {
      {"corel2", 1520, 0, corel2()},
      {"winword", 5003, 0, winWord()},
      {"corel3-page", 1521, 0, riffPage()},
      {"corel9-disp", 1598, 0, riffDisplay()},
      {"metafile", 5005, 0, metafile(false)},
      {"metafile-placeable", 5005, 22, metafile(true)},
      {"warp", 1551, 0, warp()},
      {"dib-at-0", 5009, 0, bmp8()},
      {"core-headerless", 5012, 0, coreHeaderless()},
      {"two-bit", 1500, 0, twoBit()},
      {"bitfields565", 1602, 0, bitFields16()},
      {"rle4", 1639, 0, rle4()},
      {"rle8", 1514, 0, rle8()},
      {"icon", 1515, 0, icon()},
      {"cursor", 1516, 0, icon()},
      {"unknown-type", 1501, 0, twoBit()},
  };
  const char versions[] = {'4', '5', '6', '7', '8'};
  const int16_t types[] = {1537, 1541, 1582, 1583, 1596};
  for (int i = 0; i < 5; ++i) {
    static const char* names[] = {"corel4", "corel5", "corel6", "corel7", "corel8"};
    m.push_back({names[i], types[i], 0, riffFixed(versions[i])});
  }
  return m;
}

// --- writing ---

bool readFile(const fs::path& p, Bytes& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int faults = 0;
int written = 0;
bool verbose = false;

void emit(const fs::path& dir, const std::string& name, const Controls& k, Bytes file) {
  if (file.size() > kMaxSeedFileBytes) file.resize(kMaxSeedFileBytes);
  const Bytes input = dibfuzz::makeInput(k, file);
  const dibfuzz::Outcome o = dibfuzz::runInput(input);
  if (verbose) {
    std::string sections;
    for (int16_t st : o.sectionStatuses) sections += " " + std::to_string(st);
    std::printf("%-40s type %5d open %2d sections%s lines %llu outputs %llu allocations %llu\n",
                name.c_str(), k.type, o.openStatus.value_or(-99), sections.c_str(),
                static_cast<unsigned long long>(o.lines),
                static_cast<unsigned long long>(o.outputCalls),
                static_cast<unsigned long long>(o.allocations));
  }
  for (const std::string& f : o.faults) {
    std::fprintf(stderr, "%s: fault: %s\n", name.c_str(), f.c_str());
    ++faults;
  }
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  ++written;
}

void emitFile(const fs::path& dir, const std::string& stem, int16_t type, uint8_t offset,
              const Bytes& bytes, size_t index) {
  Controls k;
  k.type = type;
  k.offset = offset;
  emit(dir, stem, k, bytes);
  emit(dir, stem + ".v" + std::to_string(index % 6), variant(k, index), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dib_fuzz_seeds [-v] OUT_DIR [FILE_OR_DIR...]\n");
    return 2;
  }
  int first = 1;
  if (std::string(argv[1]) == "-v") {
    verbose = true;
    ++first;
  }
  if (first >= argc) return 2;
  const fs::path out = argv[first];
  fs::create_directories(out);
  size_t index = 0;
  for (Made& m : madeUp()) emitFile(out, std::string("made-") + m.name, m.type, m.offset, m.bytes, index++);

  std::vector<fs::path> files;
  for (int i = first + 1; i < argc; ++i) {
    const fs::path p = argv[i];
    if (fs::is_directory(p)) {
      for (const auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::is_regular_file(p)) {
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    const std::string ext = p.extension().string();
    if (ext == ".md" || ext == ".trace") continue;
    if (p.parent_path().filename() == "fuzz") continue;  // regression inputs carry their controls
    Bytes bytes;
    if (!readFile(p, bytes)) continue;
    const std::optional<Placed> placed = detect(bytes);
    const Placed at = placed.value_or(Placed{1500, 0});
    std::string stem = p.parent_path().filename().string() + "-" + p.filename().string();
    emitFile(out, stem, at.type, at.offset, bytes, index++);
  }
  std::printf("%d seeds written to %s, %d faults\n", written, out.string().c_str(), faults);
  return faults == 0 ? 0 : 1;
}
