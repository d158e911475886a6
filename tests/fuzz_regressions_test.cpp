// The fuzz harness in the test suite: the fuzzer's kept inputs replayed
// (fuzz/seeds, with those of fixed findings), every sample file in every feed
// mode a host can choose, and the harness's own checks shown to catch what
// they claim to.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "fuzz/harness.h"
#include "fuzz/samples.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using dibfuzz::Controls;
using dibfuzz::Outcome;
using dibtest::readFile;

std::string faultsOf(const Outcome& o) {
  std::string text;
  for (const std::string& f : o.faults) text += "\n  " + f;
  return text;
}

const fs::path kSeeds = fs::path(DIB_SOURCE_DIR) / "fuzz" / "seeds";

// --- The fuzzer's kept inputs, replayed through the harness ---
// fuzz/seeds holds a long campaign's corpus minimised to its edges, and the
// inputs of fixed findings: each one, control bytes and file, must drive
// without a fault.

TEST(FuzzSeeds, EveryKeptInputReplaysClean) {
  ASSERT_TRUE(fs::is_directory(kSeeds)) << "no fuzz seeds at " << kSeeds;
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(kSeeds))
    if (e.is_regular_file()) paths.push_back(e.path());
  ASSERT_FALSE(paths.empty()) << "no fuzz seeds in " << kSeeds;
  std::sort(paths.begin(), paths.end());
  uint64_t opened = 0, lines = 0;
  for (const fs::path& p : paths) {
    const std::vector<uint8_t> input = readFile(p);
    const Outcome o = dibfuzz::runInput(input);
    EXPECT_TRUE(o.faults.empty()) << p.filename().string() << ": have faults" << faultsOf(o)
                                  << ", want none";
    if (o.openStatus == 0) ++opened;
    lines += o.lines;
  }
  // The set reaches the line loops: most inputs open and lines come out.
  EXPECT_GE(opened, paths.size() / 2) << "of " << paths.size() << " seeds";
  EXPECT_GT(lines, 0u);
}

// --- Every sample in every feed mode ---

struct Sample {
  std::string name;
  int16_t type;
  uint8_t offset;
  std::vector<uint8_t> bytes;
};

int16_t typeOf(const std::vector<uint8_t>& b) {
  if (b.size() >= 4 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0)
    return b[2] == 1 ? 1515 : 1516;
  return 1500;
}

std::vector<Sample> samples() {
  std::vector<Sample> all;
  std::vector<fs::path> paths;
  for (const fs::path& dir : {fs::path(DIB_CORPUS_DIR) / "bmpsuite",
                             fs::path(DIB_SOURCE_DIR) / "tests" / "fixtures" / "icons"})
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && (e.path().extension() == ".bmp" ||
                                  e.path().extension() == ".ico" || e.path().extension() == ".cur"))
        paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    std::vector<uint8_t> bytes = readFile(p);
    const int16_t type = typeOf(bytes);
    all.push_back({p.parent_path().filename().string() + "/" + p.filename().string(), type, 0,
                   std::move(bytes)});
  }
  for (dibfuzz::Sample& s : dibfuzz::madeUpSamples())
    all.push_back({"made-" + s.name, s.type, s.offset, std::move(s.bytes)});
  return all;
}

struct Mode {
  const char* name;
  Controls k;  // type and offset are the sample's
};

Controls mode(void (*set)(Controls&)) {
  Controls k;
  set(k);
  return k;
}

// An altered restore: a host hands back blocks that differ from those it
// saved, at `at` (FilterData, then SectionData) by `x`.
Controls altered(uint8_t at, uint32_t x) {
  Controls k;
  k.stopEvery = 1;
  k.saveAt = 2;
  k.restoreAfter = 1;
  k.flags = dibfuzz::kAlterRestore;
  k.which = at;
  k.alterXor = x;
  return k;
}

// A file object that fails as `faults` say on (rate + 1) in 256 of its calls.
Controls failing(uint8_t faults, uint8_t rate, uint16_t seed = 1) {
  Controls k;
  k.hostFaults = faults;
  k.faultRate = rate;
  k.faultSeed = seed;
  return k;
}

Controls unbound(uint8_t which) {
  Controls k;
  k.stopEvery = 2;
  k.flags = dibfuzz::kUnbindOne;
  k.which = which;
  return k;
}

const std::vector<Mode>& modes() {
  using namespace dibfuzz;
  static const std::vector<Mode> all = {
      {"straight", Controls{}},
      {"stopped after every line", mode([](Controls& k) { k.stopEvery = 1; })},
      {"saved at 1, restored next", mode([](Controls& k) { k.stopEvery = 1; k.saveAt = 1; k.restoreAfter = 1; })},
      {"saved at 2, restored 3 on", mode([](Controls& k) { k.stopEvery = 1; k.saveAt = 2; k.restoreAfter = 3; })},
      {"saved at 3, restored at once", mode([](Controls& k) { k.stopEvery = 2; k.saveAt = 3; })},
      {"saved at 1, restored at the end", mode([](Controls& k) { k.saveAt = 1; k.restoreAfter = 15; k.flags = kRestoreAtEnd; })},
      {"Tell fails", mode([](Controls& k) { k.tellFailAt = 1; k.tellFailsOnward = true; k.stopEvery = 1; k.saveAt = 2; k.restoreAfter = 1; })},
      {"Tell fails once", mode([](Controls& k) { k.tellFailAt = 2; })},
      {"no palette, no pixels", mode([](Controls& k) { k.flags = kAnswerNoImage; })},
      {"option with high bits", mode([](Controls& k) { k.flags = kAnswerHighBits; })},
      {"no host values", mode([](Controls& k) { k.flags = kNoHostValues; })},
      {"read after a failed section, closed twice", mode([](Controls& k) { k.failAllocation = 2; k.flags = kCarelessRead | kCloseTwice; })},
      {"no OutChar", unbound(0)},
      {"no OutBitmapHeader", unbound(3)},
      {"no OutScanLine", unbound(7)},
      {"no OutTagBegin", unbound(8)},
      {"restored wLine near the wrap", altered(4, 0xFFF0)},
      {"restored wImage moved", altered(6, 0x0001)},
      {"restored skip pending", altered(12, 0x0001)},
      {"restored skip line", altered(20, 0xFFFF)},
      {"restored green shift", altered(40, 0x000F0000)},
      {"restored width + 65536", altered(48, 0x00010000)},
      {"restored width x 3", altered(48, 0x00000300)},
      {"restored height low bits", altered(52, 0x0000FFFF)},
      {"restored bit count", altered(56, 0x00000018)},
      {"restored line bytes", altered(58, 0x0000FF00)},
      {"restored line bytes 4 apart", altered(58, 0x00000004)},
      {"restored line bytes 12 apart", altered(58, 0x0000000C)},
      {"restored line mode", altered(68, 0x00000001)},
      {"restored line mode 16", altered(68, 0x00000010)},
      {"restored line mode 32", altered(68, 0x00000020)},
      {"restored data position", altered(72, 0x00008000)},
      {"restored mask line bytes", altered(76, 0x00000100)},
      {"Reads failing here and there", failing(kReadFails, 31)},
      {"every Read failing", failing(kReadFails, 255)},
      {"Reads short here and there", failing(kReadShort, 63)},
      {"every Read short", failing(kReadShort, 255, 7)},
      {"short Reads answering 0", failing(kReadShortSaysAll, 63)},
      {"whole Reads answering 1", failing(kReadAllSaysShort, 255)},
      {"Reads reporting more than asked for", failing(kReadOverCounts, 255)},
      {"valid Seeks refused here and there", failing(kSeekRefused, 63)},
      {"every valid Seek refused", failing(kSeekRefused, 255)},
      {"Tells failing here and there", failing(kTellFails, 63, 3)},
      {"every host fault, saved and restored", mode([](Controls& k) {
         k = failing(0x7F, 15, 5);
         k.stopEvery = 1; k.saveAt = 2; k.restoreAfter = 3; k.flags = kRestoreAtEnd; })},
      {"every host fault, an allocation failing", mode([](Controls& k) {
         k = failing(0x7F, 31, 9);
         k.failAllocation = 2; k.flags = kCarelessRead; })},
  };
  return all;
}

TEST(FuzzHarness, EverySampleInEveryFeedModeIsClean) {
  size_t drives = 0;
  for (const Sample& s : samples()) {
    for (const Mode& m : modes()) {
      Controls k = m.k;
      k.type = s.type;
      k.offset = s.offset;
      const Outcome o = dibfuzz::driveWith(k, s.bytes);
      ++drives;
      EXPECT_TRUE(o.faults.empty()) << s.name << ", " << m.name << ": have faults" << faultsOf(o)
                                    << ", want none";
    }
  }
  EXPECT_GE(drives, 70u * modes().size());
}

// --- The file object fails where the controls say ---
// Each fault alone, on every call it can hit: it is made, and the filter
// takes it without a fault. The same input meets the same faults again.

TEST(FuzzHarness, HostFaultsAreMade) {
  using namespace dibfuzz;
  const struct {
    const char* name;
    uint8_t fault;
  } kinds[] = {
      {"Read fails", kReadFails},           {"Read short", kReadShort},
      {"short, answering 0", kReadShortSaysAll}, {"whole, answering 1", kReadAllSaysShort},
      {"more than asked for", kReadOverCounts},  {"Seek refused", kSeekRefused},
      {"Tell fails", kTellFails},
  };
  const std::vector<uint8_t> files[] = {dibfuzz::made::twoBit(),
                                        readFile(fs::path(DIB_SOURCE_DIR) / "samples" / "rle8.bmp")};
  for (const auto& kind : kinds) {
    for (const std::vector<uint8_t>& file : files) {
      SCOPED_TRACE(kind.name);
      Controls k = failing(kind.fault, 255);
      k.stopEvery = 1;
      const Outcome o = dibfuzz::driveWith(k, file);
      EXPECT_GT(o.hostFaults, 0u);
      EXPECT_TRUE(o.faults.empty()) << "have" << faultsOf(o) << ", want none";
      EXPECT_EQ(dibfuzz::driveWith(k, file).digest, o.digest);
    }
  }
  // None unless asked for; some of the calls at a lower rate.
  const std::vector<uint8_t>& rle = files[1];
  EXPECT_EQ(dibfuzz::driveWith(failing(0, 255), rle).hostFaults, 0u);
  const Outcome all = dibfuzz::driveWith(failing(kReadShort, 255), rle);
  const Outcome some = dibfuzz::driveWith(failing(kReadShort, 31), rle);
  EXPECT_GT(some.hostFaults, 0u);
  EXPECT_LT(some.hostFaults, all.hostFaults);
}

// --- The harness's checks catch what they claim to ---
// Each fake filter below is the real one with one fault added.

FilterProc* gKept = nullptr;

// A filter whose VwFreeProc frees nothing: the record is kept for the test
// to free afterwards.
void keepRecord(FilterProc* proc) { gKept = proc; }
void rtnsWithoutFree(VwRoutine* table, uint16_t level) {
  VwGetRtns(table, level);
  table[kRtnFreeProc] = reinterpret_cast<VwRoutine>(&keepRecord);
}

// A filter whose VwStreamClose releases nothing; VwFreeProc closes first,
// so that nothing is lost for good.
void closeNothing(HostFile*, FilterProc*) {}
void closeThenFree(FilterProc* proc) {
  VwStreamClose(nullptr, proc);
  VwFreeProc(proc);
}
void rtnsWithoutClose(VwRoutine* table, uint16_t level) {
  VwGetRtns(table, level);
  table[kRtnStreamClose] = reinterpret_cast<VwRoutine>(&closeNothing);
  table[kRtnFreeProc] = reinterpret_cast<VwRoutine>(&closeThenFree);
}

// A filter whose section start answers 13 although every allocation succeeded.
int16_t sectionSaysNoMemory(HostFile* file, FilterProc* proc) {
  VwStreamSection(file, proc);
  VwStreamClose(file, proc);
  return 13;
}
void rtnsWithFalseNoMemory(VwRoutine* table, uint16_t level) {
  VwGetRtns(table, level);
  table[kRtnStreamSection] = reinterpret_cast<VwRoutine>(&sectionSaysNoMemory);
}

// A filter whose line loop writes past the end of SectionData, into the
// header position that follows it in the record.
int16_t readPastTheMask(HostFile* file, FilterProc* proc) {
  const int16_t status = VwStreamRead(file, proc);
  proc->section.abMask[sizeof proc->section.abMask - 1] ^= 1;
  reinterpret_cast<uint8_t*>(&proc->section)[sizeof proc->section] ^= 1;
  return status;
}
void rtnsWritingPastTheMask(VwRoutine* table, uint16_t level) {
  VwGetRtns(table, level);
  table[kRtnStreamRead] = reinterpret_cast<VwRoutine>(&readPastTheMask);
}

// Filters whose section start leaves the image one line taller or shorter
// than the header record announced.
int16_t sectionOneLineTaller(HostFile* file, FilterProc* proc) {
  const int16_t status = VwStreamSection(file, proc);
  proc->section.dwHeight += 1;
  return status;
}
void rtnsDeliveringMoreThanAnnounced(VwRoutine* table, uint16_t level) {
  VwGetRtns(table, level);
  table[kRtnStreamSection] = reinterpret_cast<VwRoutine>(&sectionOneLineTaller);
}
int16_t sectionOneLineShorter(HostFile* file, FilterProc* proc) {
  const int16_t status = VwStreamSection(file, proc);
  proc->section.dwHeight -= 1;
  return status;
}
void rtnsDeliveringLessThanAnnounced(VwRoutine* table, uint16_t level) {
  VwGetRtns(table, level);
  table[kRtnStreamSection] = reinterpret_cast<VwRoutine>(&sectionOneLineShorter);
}

// A filter whose restored position is one byte past the saved one.
int16_t seekOneByteOn(HostFile* file, FilterProc* proc) {
  const int16_t status = VwStreamSeek(file, proc);
  file->Seek(file, kSeekCur, 1);
  return status;
}
void rtnsRestoringOneByteOn(VwRoutine* table, uint16_t level) {
  VwGetRtns(table, level);
  table[kRtnStreamSeek] = reinterpret_cast<VwRoutine>(&seekOneByteOn);
}

bool hasFault(const Outcome& o, const std::string& text) {
  return std::any_of(o.faults.begin(), o.faults.end(),
                     [&](const std::string& f) { return f.find(text) != std::string::npos; });
}

TEST(FuzzHarness, CatchesWhatItChecks) {
  const std::vector<uint8_t> bmp = dibfuzz::made::twoBit();
  Controls k;
  dibfuzz::RunOptions options;

  options.getRtns = &rtnsWithoutFree;
  Outcome o = dibfuzz::driveWith(k, bmp, options);
  VwFreeProc(gKept);
  EXPECT_TRUE(hasFault(o, "leak: 1 blocks")) << "have" << faultsOf(o) << ", want the leak";

  options.getRtns = &rtnsWithoutClose;
  o = dibfuzz::driveWith(k, bmp, options);
  EXPECT_TRUE(hasFault(o, "a buffer is held after VwStreamClose")) << "have" << faultsOf(o);

  options.getRtns = &rtnsWithFalseNoMemory;
  o = dibfuzz::driveWith(k, bmp, options);
  EXPECT_TRUE(hasFault(o, "status 13 without a failed allocation")) << "have" << faultsOf(o);

  options.getRtns = &rtnsWritingPastTheMask;
  o = dibfuzz::driveWith(k, bmp, options);
  EXPECT_TRUE(hasFault(o, "per-file fields changed")) << "have" << faultsOf(o);

  options.getRtns = &rtnsDeliveringMoreThanAnnounced;
  o = dibfuzz::driveWith(k, bmp, options);
  EXPECT_TRUE(hasFault(o, "more lines than the header announced (2)")) << "have" << faultsOf(o);

  options.getRtns = &rtnsDeliveringLessThanAnnounced;
  o = dibfuzz::driveWith(k, bmp, options);
  EXPECT_TRUE(hasFault(o, "an image ended after 1 lines, its header announced 2")) << "have" << faultsOf(o);

  // Saved before the first line, restored when the image has ended.
  Controls restoring = k;
  restoring.stopEvery = 1;
  restoring.saveAt = 1;
  restoring.restoreAfter = 15;
  restoring.flags = dibfuzz::kRestoreAtEnd;
  options.getRtns = &rtnsRestoringOneByteOn;
  o = dibfuzz::driveWith(restoring, bmp, options);
  EXPECT_TRUE(hasFault(o, "line 0 after a restored position differs")) << "have" << faultsOf(o);

  options.getRtns = &VwGetRtns;
  o = dibfuzz::driveWith(restoring, bmp, options);
  EXPECT_TRUE(o.faults.empty()) << "have" << faultsOf(o) << ", want none from the filter itself";
  o = dibfuzz::driveWith(k, bmp, options);
  EXPECT_TRUE(o.faults.empty()) << "have" << faultsOf(o) << ", want none from the filter itself";
  EXPECT_EQ(o.lines, 2u);
}

// A filter whose skipped run-length lines take a fill that changes with every
// VwStreamRead: such a line depends on the calls before it, not on the file
// and its position alone.
uint8_t gDriftingFill = 0;
int16_t readWithDriftingFill(HostFile* file, FilterProc* proc) {
  proc->data.bySkipFill = ++gDriftingFill;
  return VwStreamRead(file, proc);
}
void rtnsWithDriftingFill(VwRoutine* table, uint16_t level) {
  VwGetRtns(table, level);
  table[kRtnStreamRead] = reinterpret_cast<VwRoutine>(&readWithDriftingFill);
}

// The replay after a restored position covers run-length lines: an RLE8
// picture whose bitmap ends in its first line, so that every later line is
// fill, saved before its first line and restored after its second.
TEST(FuzzHarness, CatchesARunLengthLineThatAResumeChanges) {
  const std::vector<uint8_t> rle = dibtest::Bmp().size(3, 6).bits(8).compression(1)
                                       .palette({0, 0xFFFFFF}).pixels({0x03, 0x01, 0x00, 0x01}).build();
  Controls k;
  k.stopEvery = 1;
  k.saveAt = 1;
  k.restoreAfter = 2;
  dibfuzz::RunOptions options;
  options.getRtns = &rtnsWithDriftingFill;
  Outcome o = dibfuzz::driveWith(k, rle, options);
  EXPECT_TRUE(hasFault(o, "line 1 after a restored position differs")) << "have" << faultsOf(o);

  options.getRtns = &VwGetRtns;
  o = dibfuzz::driveWith(k, rle, options);
  EXPECT_TRUE(o.faults.empty()) << "have" << faultsOf(o) << ", want none from the filter itself";
  EXPECT_EQ(o.lines, 8u);  // 6, then lines 0 and 1 again
}

// Run-length data whose decoder writes part of each line, icons whose lines
// no decoder writes, and RLE4 runs that reach past the width or stop at it:
// saved after each line and restored after those that follow, every one
// gives its lines again.
TEST(FuzzHarness, EveryLineModeResumesInTheReplay) {
  const struct {
    const char* name;
    int16_t type;
    std::vector<uint8_t> bytes;
  } files[] = {
      {"RLE8 on 24 bits", 1500, dibfuzz::made::rle8On24Bits()},
      {"RLE4 on 8 bits", 1500, dibfuzz::made::rle4On8Bits()},
      {"RLE4 past the width", 1500, dibfuzz::made::rle4PastTheWidth()},
      {"icon, compression 3", 1515, dibfuzz::made::undecodedIcon(4, 3)},
      {"icon, compression 32", 1515, dibfuzz::made::undecodedIcon(4, 32)},
  };
  for (const auto& f : files) {
    for (uint8_t saveAt = 1; saveAt <= 4; ++saveAt) {
      for (uint8_t after = 1; after <= 3; ++after) {
        SCOPED_TRACE(std::string(f.name) + ", saved at " + std::to_string(saveAt) + ", restored " +
                     std::to_string(after) + " on");
        Controls k;
        k.type = f.type;
        k.stopEvery = 1;
        k.saveAt = saveAt;
        k.restoreAfter = after;
        k.flags = dibfuzz::kRestoreAtEnd;  // when the image ends first
        const Outcome o = dibfuzz::driveWith(k, f.bytes);
        EXPECT_TRUE(o.faults.empty()) << "have" << faultsOf(o) << ", want none";
        EXPECT_GT(o.lines, 4u);  // some lines delivered again
      }
    }
  }
}

}  // namespace
