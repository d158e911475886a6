// dibread: turning the images of files into PNG files, for dibhost convert,
// the C interface (dibread_convert, dibread_write_png) and through it the
// Python package and the batch.
//
// The pictures come from dibread (picture_file.h), row by row as the filter
// delivers them: a top-down picture goes to the PNG file row by row, a
// bottom-up one is held (in memory, or in a scratch file beyond the memory
// budget) until its top row has come. At most one picture per file is held
// at a time, never the input file. Each PNG file is named from the images
// as the filter delivers them (output_plan.h) and is written under no name
// or a hidden one until it is complete (os_files.h); a file's PNG files
// take their names together once the file has been read to its end, and
// none does when the file fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dibfilter/dibfilter.h"
#include "dibread/limits.h"
#include "dibread/output_plan.h"

namespace dibread {

class PictureFile;
class WorkCrew;

struct ConvertOptions {
  std::string outputDir;           // convertBatch makes it when missing
  std::optional<int16_t> type;     // detected from each file when absent
  std::optional<uint32_t> offset;  // where each file is handed over
  bool force = false;              // replace existing PNG files
  // Icon and cursor images without their transparency, as the filter
  // delivers them (opaque); by default their PNG files carry it (a palette
  // with a transparent entry where nothing is lost, RGBA otherwise).
  bool opaque = false;
  // A file that ends before one of its images does fails (publishes
  // nothing); otherwise it is converted, its missing rows as the library
  // gives them, and a warning names it.
  bool strict = false;
  // How a file that exists is said to be replaced, in its message.
  std::string replaceHint = "--force replaces it";
  uint64_t maxMemory = 256u << 20;  // bytes of pictures held in memory, over all jobs
  unsigned jobs = 1;               // files converted at the same time
  Limits limits;
  int level = 6;                   // deflate level of the PNG files: 0 (fastest) to 9
  // Threads that may compress parts of a large picture; convertBatch sets
  // it to the threads of its batch.
  WorkCrew* crew = nullptr;
};

struct ConvertResult {
  std::string input;                 // the path as given (empty for a file object)
  std::vector<std::string> written;  // the PNG files published, in image order
  std::vector<uint64_t> sizes;       // their bytes
  // What was converted but is not whole: "image K: the file ends before the
  // image does".
  std::vector<std::string> warnings;
  std::string error;                 // why the file failed; empty when it did not
  // The dibread code of the failure: a limit, DIBREAD_ERROR_WRITE,
  // DIBREAD_ERROR_STOPPED for a name the check refused, ...
  int code = 0;
  bool ok() const { return error.empty(); }
};

// Asked with the final path of each PNG file before it is written: a reason
// refuses the file (it fails and publishes nothing); empty lets it be.
using OutputCheck = std::function<std::string(const std::string& path)>;

// Converts every image of `pictures` (open) into options.outputDir, named
// after `name`; each image's picture held within `memoryBudget` bytes.
// Stops at the first failure; publishes the PNG files only when every image
// was converted.
ConvertResult convertImages(PictureFile& pictures, const std::string& name,
                            const ConvertOptions& options, uint64_t memoryBudget,
                            const OutputCheck& check = {});

// Writes image `index` of `pictures` as one PNG file at `path` (published
// when complete), or to `out` (a stream of the caller's) when `path` is
// empty. The error, and its dibread code, when it could not be done.
ConvertResult writeImage(PictureFile& pictures, uint32_t index, const std::string& path,
                         std::FILE* out, const ConvertOptions& options, uint64_t memoryBudget);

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
// others. Inputs whose names may meet are converted one after the other in
// the order given (planOutputs): the first keeps a name they share, and an
// input that would write a PNG file of an earlier input, or replace a file
// of the batch, fails. Results in the order of `paths`.
std::vector<ConvertResult> convertBatch(DIBF_GetRtnsFn getRtns, const std::vector<std::string>& paths,
                                        const ConvertOptions& options,
                                        BatchObserver* observer = nullptr);

}  // namespace dibread
