// dib_fuzz_seeds [-v] OUT_DIR [FILE_OR_DIR...]: writes the fuzzer's seed corpus.
// Every file found (directories are walked; .md and .trace files are not
// images) becomes one seed behind control bytes that select the type its
// first bytes say, plus one seed with another host behaviour; made-up files
// of the types no sample covers (CorelDRAW previews, WinWord, metafiles, the
// OS/2 Warp header, headerless headers, 2-bit and bit-field bitmaps) are
// added. Each seed is driven once through the harness; the faults found are
// printed and make the exit status 1, as does a FILE_OR_DIR that is missing,
// unreadable or holds no file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/samples.h"

namespace {

namespace fs = std::filesystem;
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
constexpr size_t kVariants = 10;
Controls variant(Controls k, size_t index) {
  switch (index % kVariants) {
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
      k.flags |= dibfuzz::kAnswerNoImage;
      break;
    case 4:  // a restore that alters the line counter
      k.stopEvery = 2;
      k.saveAt = 1;
      k.restoreAfter = 2;
      k.flags |= dibfuzz::kAlterRestore | dibfuzz::kCloseTwice;
      k.which = 4;
      k.alterXor = 0x0003;
      break;
    case 5:  // the scan-line routine is not bound
      k.flags |= dibfuzz::kUnbindOne | dibfuzz::kNoHostValues;
      k.which = 7;
      break;
    case 7:  // Reads that fail or come back short here and there, saved and restored
      k.stopEvery = 1;
      k.saveAt = 2;
      k.restoreAfter = 3;
      k.hostFaults = dibfuzz::kReadFails | dibfuzz::kReadShort;
      k.faultRate = 15;
      k.faultSeed = static_cast<uint16_t>(index);
      break;
    case 8:  // Reads whose status and count disagree
      k.stopEvery = 2;
      k.hostFaults = dibfuzz::kReadShortSaysAll | dibfuzz::kReadAllSaysShort | dibfuzz::kReadOverCounts;
      k.faultRate = 63;
      k.faultSeed = static_cast<uint16_t>(index);
      break;
    case 9:  // valid Seeks refused and Tells failing here and there, saved and restored
      k.stopEvery = 1;
      k.saveAt = 1;
      k.restoreAfter = 2;
      k.hostFaults = dibfuzz::kSeekRefused | dibfuzz::kTellFails;
      k.faultRate = 31;
      k.faultSeed = static_cast<uint16_t>(index);
      break;
    default:  // a restore that shortens the stored line below the buffer
      k.stopEvery = 1;
      k.saveAt = 1;
      k.restoreAfter = 1;
      k.flags |= dibfuzz::kAlterRestore;
      k.which = 44 + 14;  // wLineBytes
      k.alterXor = 0x0004;
      break;
  }
  return k;
}

// --- writing ---

bool readFile(const fs::path& p, Bytes& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// READMEs and golden traces lie beside the images; they are not inputs.
bool isNotes(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".md" || ext == ".trace";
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
  emit(dir, stem + ".v" + std::to_string(index % kVariants), variant(k, index), bytes);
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
  for (const dibfuzz::Sample& m : dibfuzz::madeUpSamples())
    emitFile(out, "made-" + m.name, m.type, m.offset, m.bytes, index++);

  // A named file or folder that is missing, or a folder without a file to
  // seed from, is an error: the seed set never shrinks unnoticed.
  std::vector<fs::path> files;
  for (int i = first + 1; i < argc; ++i) {
    const fs::path p = argv[i];
    const size_t before = files.size();
    if (fs::is_directory(p)) {
      for (const auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file() && !isNotes(e.path())) files.push_back(e.path());
    } else if (fs::is_regular_file(p)) {
      files.push_back(p);
    } else {
      std::fprintf(stderr, "dib_fuzz_seeds: %s: no such file or folder\n", p.string().c_str());
      return 1;
    }
    if (files.size() == before) {
      std::fprintf(stderr, "dib_fuzz_seeds: %s: no files to seed from\n", p.string().c_str());
      return 1;
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    Bytes bytes;
    if (!readFile(p, bytes)) {
      std::fprintf(stderr, "dib_fuzz_seeds: %s: cannot be read\n", p.string().c_str());
      return 1;
    }
    const std::optional<Placed> placed = detect(bytes);
    const Placed at = placed.value_or(Placed{1500, 0});
    std::string stem = p.parent_path().filename().string() + "-" + p.filename().string();
    emitFile(out, stem, at.type, at.offset, bytes, index++);
  }
  std::printf("%d seeds written to %s, %d faults\n", written, out.string().c_str(), faults);
  return faults == 0 ? 0 : 1;
}
