// hostkit: turning every section of a file into a PNG file, and batches of
// files in parallel (one session per file; sessions share nothing).
//
// The lines stream through the filter: a top-down picture goes to the PNG
// file line by line, a bottom-up one is held (in memory, or in a scratch
// file beyond the memory budget) until its top row has come. At most one
// picture per file is held at a time, never the input file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "tools/dibhost/detect.h"
#include "tools/dibhost/host_file.h"

namespace hostkit {

struct ConvertOptions {
  std::string outputDir;         // convertBatch makes it when missing
  std::optional<int16_t> type;   // detected from each file when absent
  bool force = false;            // replace existing PNG files
  uint64_t maxMemory = 256u << 20;  // bytes of pictures held in memory, over all jobs
  unsigned jobs = 1;             // files converted at the same time
};

struct ConvertResult {
  std::string input;                 // the path as given (empty for a file object)
  std::vector<std::string> written;  // the PNG files written, in section order
  std::string error;                 // why the file failed; empty when it did not
  bool ok() const { return error.empty(); }
};

// NAME of the output files: the base name of `path` without its extension.
std::string outputName(const std::string& path);

// The PNG file of a section: DIR/NAME.png for a file of one image,
// DIR/NAME-INDEX.png for each image of a directory of several.
std::string outputPath(const std::string& dir, const std::string& name, bool multiImage,
                       uint32_t index);

// Converts `file`, handed to the filter as `start` (the file is put at
// start.offset), writing NAME*.png into options.outputDir. Pictures up to
// `memoryBudget` bytes are held in memory. Stops at the first failure; the
// PNG files written before it stay. A PNG file being written lives under a
// hidden temporary name until it is complete.
ConvertResult convertFile(VwGetRtnsFn getRtns, FileObject& file, const Start& start,
                          const std::string& name, const ConvertOptions& options,
                          uint64_t memoryBudget);

// The same for the file at `path` (opened, its type told, then converted).
ConvertResult convertPath(VwGetRtnsFn getRtns, const std::string& path,
                          const ConvertOptions& options, uint64_t memoryBudget);

// Told of each file of a batch as it is done; calls come one at a time.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  virtual void fileDone(const ConvertResult& result, size_t done, size_t total) = 0;
};

// Converts `paths` with options.jobs files at a time, each job holding at
// most maxMemory / jobs bytes of pictures in memory. A file whose NAME is
// that of an earlier file of the batch is not converted (its PNG files
// would replace the other's). Results in the order of `paths`.
std::vector<ConvertResult> convertBatch(VwGetRtnsFn getRtns, const std::vector<std::string>& paths,
                                        const ConvertOptions& options,
                                        BatchObserver* observer = nullptr);

}  // namespace hostkit
