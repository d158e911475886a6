// dibread: the PNG files of a batch, all named before any is written. Each
// input's names come from its file name and the images it holds; then an
// input is refused when one of its names is also the name of an input's
// file, or the name of a PNG file of an earlier input, so that no two
// files of one batch ever want one name, and no input is ever replaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dibfilter/dibread.h"
#include "dibread/detect.h"
#include "dibread/file_object.h"

namespace dibread {

// NAME of the output files: the base name of `path` without its extension.
std::string outputName(const std::string& path);

// The PNG file of a section: DIR/NAME.png for a file of one image,
// DIR/NAME-INDEX.png for each image of a directory of several.
std::string outputPath(const std::string& dir, const std::string& name, bool multiImage,
                       uint32_t index);

// The images of a file as the host can count them before it is decoded.
// An icon or cursor directory (1515, 1516) of more than one entry holds
// several: its entries whose data can be read and does not begin with the
// PNG signature, in order, as the filter delivers them. Any other file holds
// one image.
struct ImageCount {
  bool multiImage = false;
  uint32_t images = 1;
};
ImageCount countImages(FileObject& file, const Start& start);

// What a batch does with one input.
struct OutputPlan {
  std::string input;            // the path as given
  std::optional<Start> start;   // where and as what the filter is handed it
  // The PNG file of each image the filter may deliver, in order: the files
  // the input may write and no other input may.
  std::vector<std::string> outputs;
  std::string error;  // why the input is not converted; empty when it is
  bool ok() const { return error.empty(); }
};

// The plan of a batch, in the order of `paths`, writing into `outputDir`
// (the type and offset of every file as resolveStart takes them). Among
// inputs that want one name, the first keeps it and the others are refused.
// A directory that lists more than `maxImages` images is refused at the
// limit before any of its names is looked at.
std::vector<OutputPlan> planOutputs(const std::vector<std::string>& paths,
                                    const std::string& outputDir, std::optional<int16_t> type,
                                    std::optional<uint32_t> offset = std::nullopt,
                                    uint64_t maxImages = DIBREAD_DEFAULT_MAX_IMAGES);

}  // namespace dibread
