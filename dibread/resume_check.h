// dibread: checks that the filter resumes exactly from every saved position.
// The file is decoded straight through, then again with a stop after every
// line; at each stop the position is saved (VwStreamTell, VwGetData,
// VwGetSectionData), a few lines are read on, the position is restored
// (VwSetData, VwSetSectionData, VwStreamSeek), the same lines are read again,
// and the position is restored once more before going on. Every line of the
// second decoding must equal the line of the straight run at the same place.
//
// Lines are compared by length and by a CRC-32 of their pixels: the bits
// that lie within the image width (width x depth of the header record).
// The bits after the last pixel of a line's last byte are padding that no
// decoder is bound to write, so they are no difference. The straight run
// keeps one such record per line, never the line itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dibfilter/dibfilter.h"
#include "dibread/file_object.h"
#include "dibread/limits.h"

namespace dibread {

struct ResumeCheckOptions {
  std::optional<int16_t> type;      // detected from the content when absent
  std::optional<uint32_t> offset;   // as for the trace
  uint32_t lookahead = 3;           // lines read on from each stop (fewer at a section end)
  // Bounds on the straight run, each line counted once however often the
  // stopped run reads it again: the bytes of its lines, and the lines (each
  // kept as a record of 16 bytes). A file beyond either is not checked.
  uint64_t maxLineBytes = uint64_t{256} << 20;
  uint64_t maxLines = uint64_t{1} << 22;
  // Pixels per image and per file, and images per file, checked at each
  // section start of the straight run: a file beyond one is not checked,
  // and no line of the image beyond it is decoded.
  Limits limits;
};

struct ResumeCheckResult {
  // Why the file could not be checked (type, offset, filter, a bound or a
  // limit reached); empty when it was.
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
                              DIBF_GetRtnsFn getRtns);

}  // namespace dibread
