#include "dibread/output_plan.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "dibread/limits.h"
#include "dibread/os_files.h"

namespace dibread {

namespace {

constexpr int16_t kTypeIcon = 1515;
constexpr int16_t kTypeCursor = 1516;
constexpr uint64_t kEntryBytes = 16;
constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t u32At(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Whether entry `index` of the directory whose entries begin at `entries`
// points at image data that can be read and is not PNG. Bytes the file does
// not have read as 0.
bool entryUsable(FileObject& file, uint64_t entries, uint32_t index) {
  uint8_t entry[kEntryBytes] = {};
  file.peek(entries + kEntryBytes * index, entry, sizeof entry);
  uint8_t signature[8] = {};
  return file.peek(u32At(entry + 12), signature, sizeof signature) == sizeof signature &&
         std::memcmp(signature, kPngSignature, sizeof signature) != 0;
}

}  // namespace

std::string outputName(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

std::string outputPath(const std::string& dir, const std::string& name, bool multiImage,
                       uint32_t index) {
  const std::string file = multiImage ? name + "-" + std::to_string(index) + ".png" : name + ".png";
  return (std::filesystem::path(dir) / file).string();
}

ImageCount countImages(FileObject& file, const Start& start) {
  ImageCount count;
  if (start.type != kTypeIcon && start.type != kTypeCursor) return count;
  // The u16 count after the reserved and type words; bytes the file does not
  // have keep the 1 it starts from.
  uint8_t entries[2] = {1, 0};
  file.peek(start.offset + 4, entries, sizeof entries);
  const uint32_t n = uint32_t{entries[0]} | uint32_t{entries[1]} << 8;
  if (n <= 1) return count;
  count.multiImage = true;
  count.images = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (entryUsable(file, start.offset + 6, i)) ++count.images;
  return count;
}

std::vector<OutputPlan> planOutputs(const std::vector<std::string>& paths,
                                    const std::string& outputDir, std::optional<int16_t> type,
                                    std::optional<uint32_t> offset, uint64_t maxImages) {
  std::vector<OutputPlan> plans(paths.size());
  // The files the batch reads, by what they are rather than by name.
  std::map<FileIdentity, size_t> inputs;
  for (size_t i = 0; i < paths.size(); ++i) {
    OutputPlan& plan = plans[i];
    plan.input = paths[i];
    if (const std::optional<FileIdentity> id = fileIdentity(paths[i])) inputs.emplace(*id, i);
    const std::string name = outputName(paths[i]);
    if (name.empty()) {
      plan.error = "no file name to name the PNG files after";
      continue;
    }
    std::string why;
    const std::unique_ptr<DiskFile> file = DiskFile::open(paths[i], why);
    if (!file) {
      plan.error = "cannot read it: " + why;
      continue;
    }
    plan.start = resolveStart(*file, type, offset, why);
    if (!plan.start) {
      plan.error = why;
      continue;
    }
    const ImageCount count = countImages(*file, *plan.start);
    if (count.images > maxImages) {
      plan.error = imageLimitReached(maxImages);
      continue;
    }
    for (uint32_t k = 1; k <= count.images; ++k)
      plan.outputs.push_back(outputPath(outputDir, name, count.multiImage, k));
  }

  // An input is never replaced, with --force or without.
  for (OutputPlan& plan : plans) {
    for (const std::string& out : plan.outputs) {
      if (!plan.ok()) break;
      const std::optional<FileIdentity> id = fileIdentity(out);
      if (!id) continue;
      const auto input = inputs.find(*id);
      if (input != inputs.end())
        plan.error = "its PNG file " + out + " would replace " + paths[input->second] +
                     ", a file of this batch; not converted";
    }
  }

  // Each name to the first input that wants it.
  std::map<std::string, size_t> owner;
  for (size_t i = 0; i < plans.size(); ++i) {
    OutputPlan& plan = plans[i];
    if (!plan.ok()) continue;
    for (const std::string& out : plan.outputs) {
      const auto at = owner.find(sameFileKey(out));
      if (at != owner.end()) {
        plan.error = "its PNG file " + out + " would also be written for " +
                     paths[at->second] + "; not converted";
        break;
      }
    }
    if (plan.ok())
      for (const std::string& out : plan.outputs) owner.emplace(sameFileKey(out), i);
  }
  return plans;
}

}  // namespace dibread
