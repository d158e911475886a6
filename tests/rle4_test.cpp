// The RLE4 line decoder over exact streams: the nibbles of each line, where
// the file is left, the skip state carried between lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/filter_proc.h"
#include "tests/support/rle_streams.h"

namespace {

using dibtest::hex;
using dibtest::RleRig;
using Step = dibtest::RleStep;

struct Case {
  const char* name;
  uint16_t width;
  uint32_t size;  // bytes of the line buffer
  const char* stream;
  std::vector<Step> steps;
  uint32_t height = 16;
};

const Case kCases[] = {
    {"RunsThenEndOfLine", 8, 4, "04 12 02 30 00 00 02 11", {{0, "12 12 30 00", 6, 1}}},
    {"RunStartingOnAnOddPixel", 8, 4, "01 30 03 45 00 00", {{0, "34 54 00 00", 6}}},
    // The run covers the width: its end of line is passed over in the same
    // call, and the low nibble after the last pixel keeps its value.
    {"RunCoveringTheWidthPassesOverEndOfLine", 5, 4, "05 12 00 00 02 34",
     {{0, "12 12 1e ee", 4, 1}}},
    {"AbsoluteRunWithFiller", 8, 4, "00 05 12 34 50 00 00 00", {{0, "12 34 50 00", 8}}},
    {"AbsoluteRunWithoutFiller", 8, 4, "00 03 12 30 00 00", {{0, "12 30 00 00", 6}}},
    {"AbsoluteRunStartingOnAnOddPixel", 8, 4, "01 70 00 04 12 34 00 00", {{0, "71 23 40 00", 8}}},
    {"DeltaLimitedToTheWidth", 6, 4, "02 11 00 02 09 00 02 22 00 00",
     {{0, "11 00 00 ee", 6, 1, "pending=0 x=6 line=0 fill=0"}, {1, "22 00 00 ee", 10}}},
    {"DeltaWithinTheLine", 8, 4, "01 10 00 02 02 00 03 23 00 00",
     {{0, "10 02 32 00", 10, 1, "pending=0 x=3 line=0 fill=0"}}},
    {"DeltaToALaterLine", 8, 4, "02 11 00 02 03 02 02 33 00 00",
     {{0, "11 00 00 00", 6, 1, "pending=1 x=5 line=2 fill=0"},
      {1, "00 00 00 00", 6, 0, "pending=1 x=5 line=2 fill=0"},
      {2, "00 00 03 30", 10, 1, "pending=0 x=5 line=2 fill=0"}}},
    // The target line is filled completely at entry and its remaining codes
    // are passed over up to its end of line.
    {"DeltaToTheWidthOfALaterLine", 4, 2, "00 02 04 01 03 55 00 00 02 66 00 00",
     {{0, "00 00", 4, 1, "pending=1 x=4 line=1 fill=0"},
      {1, "00 00", 8, 1, "pending=0 x=4 line=1 fill=0"},
      {2, "66 00", 12}}},
    {"EndOfBitmapFirst", 8, 4, "00 01 04 12",
     {{0, "00 00 00 00", 2, 1, "pending=1 x=0 line=16 fill=0"}, {1, "00 00 00 00", 2, 0}}},
    {"EndOfBitmapInThePassingOver", 4, 2, "04 12 00 01 04 34",
     {{0, "12 12", 4, 1, "pending=1 x=0 line=16 fill=0"}, {1, "00 00", 4, 0}}},
    {"LoneEndOfLineAtStartIsAbsorbed", 4, 2, "00 00 02 12 00 00", {{0, "12 00", 6}}},
    // Other codes met in the passing-over are taken as plain pairs, operands
    // and literals included.
    {"PassingOverTakesCodesAsPairs", 2, 4, "02 56 00 03 12 30 00 00 07 07", {{0, "56 ee ee ee", 8}}},
    {"RunGoesOnPastTheWidth", 3, 4, "08 12 00 00", {{0, "12 12 12 12", 4}}},
    {"RunCutAtTheBufferEnd", 3, 2, "0a 12 00 00", {{0, "12 12", 4}}},
    // The third literal byte is taken as the filler.
    {"AbsoluteRunCutAtTheBufferEnd", 4, 2, "00 06 12 34 56 00 00 00", {{0, "12 34", 7}}},
    // 60, a literal that did not fit, is read as the first byte of a pair.
    {"OddAbsoluteRunCutAtTheBufferEnd", 4, 2, "03 12 00 03 45 60 00 00 00", {{0, "12 14", 9}}},
    // The data ends inside a line: the rest is 0 and so is the rest of the image.
    {"DataEndsAfterARun", 8, 4, "04 12",
     {{0, "12 12 00 00", 2, 2, "pending=1 x=0 line=16 fill=0"}, {1, "00 00 00 00", 2, 0}}},
    {"DataEndsOnAnOddPixel", 8, 4, "03 12", {{0, "12 10 00 00", 2, 2, "pending=1 x=0 line=16 fill=0"}}},
    {"DataEndsInsideAnAbsoluteRun", 8, 4, "00 06 12", {{0, "12 00 00 00", 3, 2, "pending=1 x=0 line=16 fill=0"}}},
    {"DataEndsInsideADelta", 8, 4, "01 50 00 02 03", {{0, "50 00 00 00", 5, 2, "pending=1 x=4 line=16 fill=0"}}},
    {"DataEndsInThePassingOver", 4, 2, "04 12 00 03",
     {{0, "12 12", 4, 2, "pending=1 x=0 line=16 fill=0"}, {1, "00 00", 4, 0}}},
    {"EmptyFile", 3, 2, "", {{0, "00 0e", 0, 1, "pending=1 x=0 line=16 fill=0"}}},
    // A restored SectionData may claim a wider line than the buffer holds:
    // every fill and run stops at the buffer end.
    {"WidthBeyondTheBuffer", 100, 2, "ff 12 00 00 00 01", {{0, "12 12", 4}, {1, "00 00", 6}}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Rle4 : public testing::TestWithParam<Case> {};

TEST_P(Rle4, Lines) {
  const Case& c = GetParam();
  // The stored line is the whole buffer.
  RleRig rig(kLineRle4, c.width, static_cast<uint16_t>(c.size), c.size, c.height, hex(c.stream));
  dibtest::expectSteps(rig, c.steps);
  EXPECT_EQ(rig.failures(), std::vector<uint32_t>{}) << "OutFailure reports";
}

INSTANTIATE_TEST_SUITE_P(Cases, Rle4, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Skipped pixels take the low nibble of bySkipFill, nibble by nibble.
TEST(Rle4Skip, FillUsesTheLowNibble) {
  RleRig rig(kLineRle4, 3, 2, 2, 16, hex("02 12 00 00"));
  FilterData& d = rig.proc().data;
  d.dwSkipPending = 1;
  d.wSkipLine = 2;
  d.wSkipX = 1;
  d.bySkipFill = 0xA5;
  EXPECT_EQ(rig.decode(1), "55 5e");
  EXPECT_EQ(rig.file().readCalls(), 0u);
  EXPECT_EQ(rig.decode(2), "51 2e");  // pixel 0 is fill, the run starts on pixel 1
  EXPECT_EQ(rig.file().pos(), 4u);
  EXPECT_EQ(d.dwSkipPending, 0u);
}

}  // namespace
