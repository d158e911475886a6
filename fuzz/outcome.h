// fuzz/: what one drive is bounded by and run with, and what it reports:
// the host's limits (and what counts as a drive that does not end), the
// options of a run, and the outcome with every broken invariant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/exports.h"

namespace dibfuzz {

// What the host tolerates before it stops, and what counts as a hang.
struct Limits {
  // The host stops a drive once this many lines (or line bytes) were read:
  // from then on OutBreak(8, 0) answers 1 and the drive ends after that read.
  uint64_t maxLines = 20000;
  uint64_t maxLineBytes = 4u << 20;
  // It stops before the section start after this many (an icon directory
  // may name 65,535 images, all of one image in the file).
  uint64_t maxSections = 1024;
  // Beyond these a drive is taken as one that does not end.
  uint64_t maxFileCalls = 4000000;
  uint64_t maxOpenOutputs = 64;      // output calls of one VwStreamOpen
  uint64_t maxSectionOutputs = 512;  // of one VwStreamSection: tags, header, 256 entries
  uint64_t readOutputsPerLine = 300; // of one VwStreamRead, per line (run-past-line failures)
};

// Where a failing allocation fell.
enum class Stage { None, AllocProc, Open, Section, Read, Other };

struct Outcome {
  std::vector<std::string> faults;  // broken invariants; empty for a clean drive
  bool procAllocated = false;
  std::optional<int16_t> openStatus;
  std::vector<int16_t> sectionStatuses;
  Stage failedAllocationIn = Stage::None;
  uint64_t allocations = 0;  // allocations of the drive, the failed one included
  uint64_t lines = 0;
  uint64_t outputCalls = 0;
  uint64_t fileCalls = 0;
  uint64_t hostFaults = 0;   // file calls the controls made fail
  uint64_t digest = 0;       // of every event and every byte the host read
};

struct RunOptions {
  Limits limits;
  // Print the fault and abort at once (the fuzz target); otherwise faults
  // are collected and the drive goes on as far as it safely can.
  bool abortOnFault = false;
  VwGetRtnsFn getRtns = &VwGetRtns;
  // When set, one line per call of the host and per output call, for
  // reading a finding (not a golden format).
  std::vector<std::string>* log = nullptr;
};

}  // namespace dibfuzz
