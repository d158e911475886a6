// Allocation failure: over a set of files, every allocation the filter
// makes fails once in turn (the platform's test seam). The record's own
// allocation gives no record; a buffer's gives status 13 from that section
// start with no buffer held. Nothing leaks, and a host that reads on after
// the failure, or closes twice, meets no fault (the harness checks both).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/samples.h"
#include "tests/support/files.h"

namespace {

using dibfuzz::Controls;
using dibfuzz::Outcome;
using dibfuzz::Stage;
using dibtest::readFile;

struct File {
  std::string name;
  int16_t type;
  uint8_t offset;
  std::vector<uint8_t> bytes;
};

// Every line mode, 16- and 32-bit images (two buffers), multi-image icons
// (a buffer per section), and each made-up type.
std::vector<File> files() {
  std::vector<File> all;
  const std::string corpus = std::string(DIB_CORPUS_DIR) + "/bmpsuite/";
  for (const char* name : {"g/pal1.bmp", "g/pal4rle.bmp", "g/pal8rle.bmp", "g/pal8os2.bmp",
                           "g/rgb16-565.bmp", "g/rgb24.bmp", "g/rgb32bf.bmp", "b/badrle.bmp",
                           "b/shortfile.bmp"})
    all.push_back({name, 1500, 0, readFile(corpus + name)});
  const std::string icons = std::string(DIB_SOURCE_DIR) + "/tests/fixtures/icons/";
  all.push_back({"mixed-depths.ico", 1515, 0, readFile(icons + "mixed-depths.ico")});
  all.push_back({"alpha32.ico", 1515, 0, readFile(icons + "alpha32.ico")});
  all.push_back({"pointer.cur", 1516, 0, readFile(icons + "pointer.cur")});
  for (dibfuzz::Sample& s : dibfuzz::madeUpSamples())
    all.push_back({"made-" + s.name, s.type, s.offset, std::move(s.bytes)});
  return all;
}

std::string faultsOf(const Outcome& o) {
  std::string text;
  for (const std::string& f : o.faults) text += "\n  " + f;
  return text;
}

std::string statusesOf(const Outcome& o) {
  std::string text;
  for (int16_t s : o.sectionStatuses) text += (text.empty() ? "" : " ") + std::to_string(s);
  return "{" + text + "}";
}

TEST(AllocationFailure, EveryAllocationFailsOnceInTurn) {
  uint64_t failuresTried = 0;
  for (const File& f : files()) {
    SCOPED_TRACE(f.name);
    ASSERT_FALSE(f.bytes.empty()) << "no bytes read for " << f.name;
    Controls k;
    k.type = f.type;
    k.offset = f.offset;
    // A host that reads once more after a failed section and closes twice.
    k.flags = dibfuzz::kCarelessRead | dibfuzz::kCloseTwice;
    const Outcome clean = dibfuzz::driveWith(k, f.bytes);
    ASSERT_TRUE(clean.faults.empty()) << "clean drive:" << faultsOf(clean);
    ASSERT_GE(clean.allocations, 1u);

    for (uint64_t n = 1; n <= clean.allocations; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " +
                   std::to_string(clean.allocations) + " fails");
      k.failAllocation = static_cast<uint8_t>(n);
      const Outcome o = dibfuzz::driveWith(k, f.bytes);
      ++failuresTried;
      EXPECT_TRUE(o.faults.empty()) << "faults:" << faultsOf(o);
      if (n == 1) {
        EXPECT_FALSE(o.procAllocated) << "have a record from VwAllocProc, want none";
        EXPECT_EQ(o.failedAllocationIn, Stage::AllocProc);
        continue;
      }
      EXPECT_TRUE(o.procAllocated);
      EXPECT_EQ(o.failedAllocationIn, Stage::Section)
          << "have the failing allocation outside a section start";
      ASSERT_FALSE(o.sectionStatuses.empty()) << "have no section start";
      EXPECT_EQ(o.sectionStatuses.back(), 13)
          << "have section statuses " << statusesOf(o) << ", want the last one 13";
      for (size_t i = 0; i + 1 < o.sectionStatuses.size(); ++i)
        EXPECT_EQ(o.sectionStatuses[i], 0)
            << "have section statuses " << statusesOf(o) << ", want 0 before the failure";
      EXPECT_LE(o.sectionStatuses.size(), clean.sectionStatuses.size());
    }
  }
  // Records, line buffers, raw buffers, and the buffers of later sections.
  EXPECT_GE(failuresTried, 60u);
}

// A failing allocation in the middle of a drive that a host stops after
// every line and saves and restores: the failure still ends in status 13
// from that section start, with nothing held.
TEST(AllocationFailure, InALaterSectionOfAResumedDrive) {
  const std::string path = std::string(DIB_SOURCE_DIR) + "/tests/fixtures/icons/mixed-depths.ico";
  const std::vector<uint8_t> bytes = readFile(path);
  Controls k;
  k.type = 1515;
  k.stopEvery = 1;
  k.saveAt = 3;
  k.restoreAfter = 4;
  const Outcome clean = dibfuzz::driveWith(k, bytes);
  ASSERT_TRUE(clean.faults.empty()) << faultsOf(clean);
  ASSERT_GE(clean.sectionStatuses.size(), 3u);
  k.failAllocation = static_cast<uint8_t>(clean.allocations);  // the last section's buffer
  const Outcome o = dibfuzz::driveWith(k, bytes);
  EXPECT_TRUE(o.faults.empty()) << faultsOf(o);
  EXPECT_EQ(o.failedAllocationIn, Stage::Section);
  ASSERT_FALSE(o.sectionStatuses.empty());
  EXPECT_EQ(o.sectionStatuses.back(), 13) << "have " << statusesOf(o);
}

}  // namespace
