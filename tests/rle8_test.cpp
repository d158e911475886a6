// The RLE8 line decoder over exact streams: the pixels of each line, where
// the file is left, the skip state carried between lines, and the reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "record/filter_proc.h"
#include "lines/rle.h"
#include "tests/support/rle_streams.h"
#include "dibread/file_object.h"

namespace {

using Bytes = std::vector<uint8_t>;

using dibtest::hex;
using dibtest::hexOf;
using dibtest::RleRig;
using Step = dibtest::RleStep;

struct Case {
  const char* name;
  uint16_t width, lineBytes;
  uint32_t size;  // bytes of the line buffer
  const char* stream;
  std::vector<Step> steps;
  int failures = 0;
  uint32_t height = 16;
};

const Case kCases[] = {
    {"RunsThenEndOfLine", 6, 8, 8, "03 07 02 09 00 00 05 01",
     {{0, "07 07 07 09 09 00 ee ee", 6, 1, "pending=0 x=0 line=0 fill=0"}}},
    {"FullLineEndsAtOnceNextCallAbsorbsItsEndOfLine", 8, 8, 8, "08 01 00 00 08 02 00 00",
     {{0, "01 01 01 01 01 01 01 01", 2}, {1, "02 02 02 02 02 02 02 02", 6}}},
    {"LoneEndOfLineAtStartIsAbsorbed", 4, 4, 4, "00 00 02 05 00 00",
     {{0, "05 05 00 00", 6}}},
    {"SecondEndOfLineEndsAnEmptyLine", 4, 4, 4, "00 00 00 00 02 05",
     {{0, "00 00 00 00", 4}}},
    {"AbsoluteRunSkipsItsFiller", 4, 4, 4, "00 03 0a 0b 0c 00 00 00",
     {{0, "0a 0b 0c 00", 8}}},
    {"AbsoluteRunCoveringTheLineWaitsForEndOfLine", 4, 4, 4, "00 04 01 02 03 04 00 00 02 09",
     {{0, "01 02 03 04", 8}}},
    {"DeltaToALaterLine", 8, 8, 8, "02 05 00 02 03 02 03 09 00 00",
     {{0, "05 05 00 00 00 00 00 00", 6, 1, "pending=1 x=5 line=2 fill=0"},
      {1, "00 00 00 00 00 00 00 00", 6, 0, "pending=1 x=5 line=2 fill=0"},
      {2, "00 00 00 00 00 09 09 09", 8, 1, "pending=0 x=5 line=2 fill=0"}}},
    {"DeltaWithinTheLine", 6, 8, 8, "01 03 00 02 02 00 02 04 00 00",
     {{0, "03 00 00 04 04 00 ee ee", 10, 1, "pending=0 x=3 line=0 fill=0"}}},
    {"DeltaReachingTheWidthEndsTheLine", 6, 8, 8, "02 01 00 02 06 00 02 02 00 00",
     {{0, "01 01 00 00 00 00 ee ee", 6, 1, "pending=0 x=8 line=0 fill=0"},
      {1, "02 02 00 00 00 00 ee ee", 10}}},
    {"DeltaDownEndsTheLineWhateverDx", 6, 8, 8, "01 04 00 02 00 01 02 02 00 00",
     {{0, "04 00 00 00 00 00 ee ee", 6, 1, "pending=1 x=1 line=1 fill=0"},
      {1, "00 02 02 00 00 00 ee ee", 10, 1, "pending=0 x=1 line=1 fill=0"}}},
    {"EndOfBitmapAfterThreePixels", 6, 8, 8, "03 04 00 01 05 05",
     {{3, "04 04 04 00 00 00 ee ee", 4, 1, "pending=1 x=0 line=16 fill=0"},
      {4, "00 00 00 00 00 00 ee ee", 4, 0}}},
    {"EndOfBitmapFirst", 4, 4, 4, "00 01 02 02", {{0, "00 00 00 00", 2, 1}, {1, "00 00 00 00", 2, 0}}},
    {"RunPastTheStoredLineIsReportedPerPixel", 8, 8, 12, "0a 01 00 00",
     {{0, "01 01 01 01 01 01 01 01 ee ee ee ee", 2}}, 2},
    {"RunCutAtTheBufferEnd", 4, 4, 4, "06 07 00 00", {{0, "07 07 07 07", 2}}},
    // The fifth literal is taken as the filler; the real filler starts the next code.
    {"AbsoluteRunCutAtTheBufferEndStillSkipsAFiller", 4, 4, 4, "00 05 01 02 03 04 05 00 00 00",
     {{0, "01 02 03 04", 9}}},
    // The unused part of the read-ahead block is given back: the file moves
    // by -250 from where the 256-byte read left it.
    {"ReadAheadGivenBack", 6, 8, 8,
     "03 07 02 09 00 00 "
     "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
     "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
     "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
     "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
     "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
     "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
     "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
     "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01",
     {{0, "07 07 07 09 09 00 ee ee", 6, 1}}},
    // The data ends inside a line: the rest is 0 and so is the rest of the image.
    {"DataEndsAfterARun", 6, 8, 8, "03 07",
     {{0, "07 07 07 00 00 00 ee ee", 2, 2, "pending=1 x=0 line=16 fill=0"},
      {1, "00 00 00 00 00 00 ee ee", 2, 0}}},
    {"DataEndsInsideAPair", 6, 8, 8, "03", {{0, "00 00 00 00 00 00 ee ee", 1, 2, "pending=1 x=0 line=16 fill=0"}}},
    {"DataEndsInsideAnAbsoluteRun", 6, 8, 8, "00 04 01 02",
     {{0, "01 02 00 00 00 00 ee ee", 4, 2, "pending=1 x=0 line=16 fill=0"}}},
    {"DataEndsBeforeAnAbsoluteRunsFiller", 6, 8, 8, "00 03 01 02 03",
     {{0, "01 02 03 00 00 00 ee ee", 5, 2, "pending=1 x=0 line=16 fill=0"}}},
    {"DataEndsInsideADelta", 6, 8, 8, "01 05 00 02 05",
     {{0, "05 00 00 00 00 00 ee ee", 5, 2, "pending=1 x=0 line=16 fill=0"}}},
    {"EmptyFile", 4, 4, 4, "", {{0, "00 00 00 00", 0, 1, "pending=1 x=0 line=16 fill=0"}}},
    // A restored SectionData may claim a longer line than the buffer holds:
    // every fill and run stops at the buffer end.
    {"WidthBeyondTheBuffer", 100, 200, 8, "ff 01 00 00 00 01",
     {{0, "01 01 01 01 01 01 01 01", 4}, {1, "00 00 00 00 00 00 00 00", 6}}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Rle8 : public testing::TestWithParam<Case> {};

TEST_P(Rle8, Lines) {
  const Case& c = GetParam();
  RleRig rig(kLineRle8, c.width, c.lineBytes, c.size, c.height, hex(c.stream));
  dibtest::expectSteps(rig, c.steps);
  // A run past the stored line is reported once per pixel, with code 461.
  EXPECT_EQ(rig.failures(), std::vector<uint32_t>(static_cast<size_t>(c.failures), 461u))
      << "OutFailure(461) reports";
}

INSTANTIATE_TEST_SUITE_P(Cases, Rle8, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A pending skip whose column lies past the width fills the target line up
// to the buffer end; the codes then go on from there.
TEST(Rle8Skip, ColumnPastTheWidthStopsAtTheBufferEnd) {
  RleRig rig(kLineRle8, 6, 8, 8, 16, hex("02 03 00 00 04 04 00 00"));
  FilterData& d = rig.proc().data;
  d.dwSkipPending = 1;
  d.wSkipLine = 2;
  d.wSkipX = 40;
  d.bySkipFill = 0x5A;
  EXPECT_EQ(rig.decode(1), "5a 5a 5a 5a 5a 5a ee ee");  // inside the skip: up to the width
  EXPECT_EQ(rig.file().readCalls(), 0u);
  EXPECT_EQ(rig.decode(2), "5a 5a 5a 5a 5a 5a 5a 5a");  // the run finds the buffer full
  EXPECT_EQ(rig.file().pos(), 2u);
  EXPECT_EQ(d.dwSkipPending, 0u);
  EXPECT_EQ(rig.decode(3), "04 04 04 04 00 00 ee ee");  // the 00 00 was the line's end
  EXPECT_EQ(rig.file().pos(), 8u);
}

// A host whose Read delivers at most 3 bytes a call, though more remain: a
// short block is not the end of the data, and the read-ahead handed back is
// only what the last block left unused.
struct TrickleFile {
  HostFile file{};
  Bytes bytes;
  uint32_t pos = 0;

  explicit TrickleFile(Bytes b) : bytes(std::move(b)) {
    file.Read = [](HostFile* f, void* into, uint32_t count, uint32_t* got) -> int32_t {
      auto& self = *reinterpret_cast<TrickleFile*>(f);
      const uint32_t left = static_cast<uint32_t>(self.bytes.size()) - self.pos;
      *got = std::min({count, left, 3u});
      std::memcpy(into, self.bytes.data() + self.pos, *got);
      self.pos += *got;
      return *got == count ? 0 : 1;
    };
    file.Seek = [](HostFile* f, uint16_t origin, int32_t offset) -> int32_t {
      auto& self = *reinterpret_cast<TrickleFile*>(f);
      if (origin != kSeekCur) return 1;
      self.pos = static_cast<uint32_t>(static_cast<int64_t>(self.pos) + offset);
      return 0;
    };
  }
};
static_assert(offsetof(TrickleFile, file) == 0);

TEST(Rle8ShortReads, SameLinesAndPositions) {
  TrickleFile file(hex("02 05 00 02 03 02 00 03 01 02 03 00 00 00 00 01"));
  FilterProc* proc = VwAllocProc();
  VwLocalUp(0, nullptr, proc);
  proc->section.dwWidth = 8;
  proc->section.dwHeight = 4;
  proc->section.wLineBytes = 8;
  const char* want[] = {"05 05 00 00 00 00 00 00", "00 00 00 00 00 00 00 00",
                        "00 00 00 00 00 01 02 03", "00 00 00 00 00 00 00 00"};
  const uint32_t pos[] = {6, 6, 14, 16};
  Bytes line(8);
  for (uint16_t i = 0; i < 4; ++i) {
    proc->data.wLine = i;
    dibfilter::DecodeRle8Line(line.data(), 8, *proc, file.file);
    EXPECT_EQ(hexOf(line), want[i]) << "line " << i;
    EXPECT_EQ(file.pos, pos[i]) << "line " << i;
  }
  VwFreeProc(proc);
}

}  // namespace
