// hostkit: driving the filter the way a document host does, and printing
// every call it makes in the trace format of the reference host.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "tools/dibhost/host_file.h"

namespace hostkit {

enum class LinesFormat { Hex, Crc, None };

struct TraceOptions {
  std::optional<int16_t> type;  // detected from the content when absent
  std::optional<uint32_t> offset;  // 0, or 22 for a detected placeable metafile
  LinesFormat lines = LinesFormat::Hex;
  uint32_t stopEvery = 0;  // OutBreak(8, 0) answers 1 on every K-th call
  uint32_t option = 0;     // the value UTGetOption writes
  bool noHostValues = false;
  bool tellFails = false;
  uint64_t maxLines = 1000000;
};

// Drives the whole call sequence over `file` with the filter whose routine
// table `getRtns` fills, writing the trace to `out`.
void trace(FileObject& file, const TraceOptions& options, VwGetRtnsFn getRtns, std::ostream& out);

// The same over bytes in memory, returning the trace text.
std::string traceBytes(const std::vector<uint8_t>& bytes, const TraceOptions& options,
                       VwGetRtnsFn getRtns);

}  // namespace hostkit
