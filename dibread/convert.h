// dibread: turning every section of a file into a PNG file, and batches of
// files in parallel (one session per file; sessions share nothing).
//
// The pictures come from dibread (picture_file.h), row by row as the filter
// delivers them: a top-down picture goes to the PNG file row by row, a
// bottom-up one is held (in memory, or in a scratch file beyond the memory
// budget) until its top row has come. At most one picture per file is held
// at a time, never the input file. Every PNG file of a batch is named
// before any is written (output_plan.h), and each is written under no name
// or a hidden one until it is complete (os_files.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dibfilter/dibfilter.h"
#include "dibread/detect.h"
#include "dibread/limits.h"
#include "dibread/output_plan.h"

namespace dibread {

class WorkCrew;

struct ConvertOptions {
  std::string outputDir;         // convertBatch makes it when missing
  std::optional<int16_t> type;   // detected from each file when absent
  std::optional<uint32_t> offset;  // where each file is handed over (see resolveStart)
  bool force = false;            // replace existing PNG files
  uint64_t maxMemory = 256u << 20;  // bytes of pictures held in memory, over all jobs
  unsigned jobs = 1;             // files converted at the same time
  Limits limits;
  int level = 6;                 // deflate level of the PNG files: 0 (fastest) to 9
  // Threads that may compress parts of a large picture; convertBatch sets
  // it to the threads of its batch.
  WorkCrew* crew = nullptr;
};

struct ConvertResult {
  std::string input;                 // the path as given (empty for a file object)
  std::vector<std::string> written;  // the PNG files written, in section order
  std::string error;                 // why the file failed; empty when it did not
  bool ok() const { return error.empty(); }
};

// Converts the file plan.input as the plan says: handed to the filter as
// plan.start, each image written to its file of plan.outputs (an image the
// plan has no file for fails the input); a plan with an error is not
// converted. Pictures up to `memoryBudget` bytes are held in memory. Stops
// at the first failure. The PNG files of the input are published once it
// has been driven to its end: all of them when it succeeded, the complete
// ones when it failed, none when it reached a limit.
ConvertResult convertPlanned(DIBF_GetRtnsFn getRtns, const OutputPlan& plan,
                             const ConvertOptions& options, uint64_t memoryBudget);

// The file at `path` as a batch of one.
ConvertResult convertPath(DIBF_GetRtnsFn getRtns, const std::string& path,
                          const ConvertOptions& options, uint64_t memoryBudget);

// Told of each file of a batch as it is done; calls come one at a time.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  virtual void fileDone(const ConvertResult& result, size_t done, size_t total) = 0;
};

// Converts `paths` with options.jobs files at a time, each job holding at
// most maxMemory / jobs bytes of pictures in memory (jobs: no more than the
// files); threads with no file left help compress the pictures of the
// others. Every PNG file is named
// first (planOutputs): a file that would write a PNG file of an earlier
// file of the batch, or replace a file of the batch, is not converted.
// Results in the order of `paths`.
std::vector<ConvertResult> convertBatch(DIBF_GetRtnsFn getRtns, const std::vector<std::string>& paths,
                                        const ConvertOptions& options,
                                        BatchObserver* observer = nullptr);

}  // namespace dibread
