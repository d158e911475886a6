// dibread: the names of the PNG files a conversion writes, and the rule
// that keeps two inputs of one batch from writing one file.
//
// NAME is an input's file name without its extension; a file of one image
// writes NAME.png, the images of a file of several NAME-1.png, NAME-2.png,
// ... in the order the filter delivers them. The names come from that
// delivery alone: nothing counts a file's images beforehand.
//
// Two inputs of one folder can want one name only when their NAMEs are
// equal (folded as the system folds names) or one is the other's NAME-K.
// Such inputs form a group, converted one after the other in the order
// given: an input that wants a name an earlier input of its group wrote,
// or the file of an input of the batch, is refused whole (and publishes
// nothing), so that the first input keeps the name however many jobs run.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dibread/os_files.h"

namespace dibread {

// NAME of the output files: the base name of `path` without its extension.
std::string outputName(const std::string& path);

// The PNG file of image `index` (1 for the first): DIR/NAME.png for a file
// of one image, DIR/NAME-INDEX.png for each image of a directory of several.
std::string outputPath(const std::string& dir, const std::string& name, bool multiImage,
                       uint32_t index);

// What a batch does with one input.
struct OutputPlan {
  std::string input;  // the path as given
  std::string name;   // NAME of its PNG files
  size_t group = 0;   // inputs of one group are converted in order, one at a time
  std::string error;  // why the input is not converted; empty when it is
  bool ok() const { return error.empty(); }
};

// The plan of a batch, in the order of `paths`, writing into one folder.
std::vector<OutputPlan> planOutputs(const std::vector<std::string>& paths);

// The names a batch has written, and the files it reads, for the check
// made before each PNG file is written. Safe to share between jobs.
class OutputClaims {
 public:
  // The files of `paths`, by what they are rather than by name.
  explicit OutputClaims(const std::vector<std::string>& paths);
  // Why the PNG file `path` must not be written (an earlier input of the
  // batch wrote it, or it is the file of an input); empty when it may be.
  std::string check(const std::string& path) const;
  // The PNG files an input published, written for `input`.
  void claim(const std::vector<std::string>& paths, const std::string& input);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::set<std::pair<FileIdentity, size_t>> inputs_;
  std::map<std::string, std::string> claimed_;  // the file's key, its input
};

}  // namespace dibread
