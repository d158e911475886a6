// hostkit: checks that the filter resumes exactly from every saved position.
// The file is decoded straight through, then again with a stop after every
// line; at each stop the position is saved (VwStreamTell, VwGetData,
// VwGetSectionData), a few lines are read on, the position is restored
// (VwSetData, VwSetSectionData, VwStreamSeek), the same lines are read again,
// and the position is restored once more before going on. Every line of the
// second decoding must equal, byte for byte, the line of the straight run at
// the same place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame/exports.h"
#include "tools/dibhost/host_file.h"

namespace hostkit {

struct ResumeCheckOptions {
  std::optional<int16_t> type;      // detected from the content when absent
  std::optional<uint32_t> offset;   // as for the trace
  uint32_t lookahead = 3;           // lines read on from each stop (fewer at a section end)
  uint64_t maxBytes = 256u << 20;   // bound on the line bytes the straight run may hold
};

struct ResumeCheckResult {
  // Why the file could not be checked (type, offset, filter, size); empty
  // when it was.
  std::string error;
  int16_t openStatus = 0;
  uint32_t sections = 0;   // VwStreamSection calls of the straight run
  uint64_t lines = 0;      // lines of the straight run
  uint64_t positions = 0;  // stops saved, read on from and restored
  // The first difference (empty when there is none), and where it is: the
  // section and the line within it, counted from 0 in delivery order.
  std::string difference;
  uint32_t section = 0;
  uint64_t line = 0;

  bool ok() const { return error.empty() && difference.empty(); }
};

ResumeCheckResult checkResume(FileObject& file, const ResumeCheckOptions& options,
                              VwGetRtnsFn getRtns);

}  // namespace hostkit
