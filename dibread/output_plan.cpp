/*
 * Plans a batch's PNG names in two stages. planOutputs runs before any conversion and uses a
 * union-find to put inputs whose names could meet into one group. OutputClaims then serves the
 * running jobs: check tests a path against the batch's inputs and the names already claimed, and
 * claim records what was written. The two take the lock separately, so check reserves nothing;
 * converting a group one input at a time closes that gap.
 */
#include "dibread/output_plan.h"

#include <filesystem>
#include <map>
#include <numeric>

namespace dibread {

namespace {

// NAME without a trailing "-K" (K from 1, no leading zero), if it has one.
std::optional<std::string> unnumbered(const std::string& name) {
  // Only the last number comes off: "a-2-1" gives "a-2". "a-02" gives nothing, because
  // std::to_string in outputPath writes no leading zero.
  const size_t dash = name.rfind('-');
  if (dash == std::string::npos || dash + 1 >= name.size() || name[dash + 1] == '0') return {};
  for (size_t i = dash + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return {};
  return name.substr(0, dash);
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

std::vector<OutputPlan> planOutputs(const std::vector<std::string>& paths) {
  std::vector<OutputPlan> plans(paths.size());
  std::vector<size_t> parent(paths.size());
  std::iota(parent.begin(), parent.end(), size_t{0});
  auto root = [&](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  auto join = [&](size_t a, size_t b) {
    a = root(a);
    b = root(b);
    // The smaller index becomes the root, so a group's number is the index of its first input.
    parent[std::max(a, b)] = std::min(a, b);
  };
  std::map<std::string, size_t> byName;  // the first input of each folded NAME
  for (size_t i = 0; i < paths.size(); ++i) {
    plans[i].input = paths[i];
    plans[i].name = outputName(paths[i]);
    if (plans[i].name.empty()) {
      plans[i].error = "no file name to name the PNG files after";
      continue;
    }
    const auto [at, fresh] = byName.emplace(sameFileKey(plans[i].name), i);
    if (!fresh) join(i, at->second);
  }
  // NAME and NAME-K, and chains of them (NAME, NAME-2, NAME-2-1).
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!plans[i].ok()) continue;
    // This needs a second pass because NAME may come after NAME-K in the list, and byName must be
    // complete first.
    if (const std::optional<std::string> base = unnumbered(plans[i].name)) {
      const auto at = byName.find(sameFileKey(*base));
      if (at != byName.end()) join(i, at->second);
    }
  }
  // Roots are read only after the last join, since a later join can still change them.
  for (size_t i = 0; i < paths.size(); ++i) plans[i].group = root(i);
  return plans;
}

OutputClaims::OutputClaims(const std::vector<std::string>& paths) : paths_(paths) {
  for (size_t i = 0; i < paths.size(); ++i)
    if (const std::optional<FileIdentity> id = fileIdentity(paths[i])) inputs_.emplace(*id, i);
}

std::string OutputClaims::check(const std::string& path) const {
  // An input is never replaced, with --force or without.
  if (const std::optional<FileIdentity> id = fileIdentity(path)) {
    // Index 0 makes the smallest pair for this identity, so the search lands on the earliest input
    // that is this file.
    const auto at = inputs_.lower_bound({*id, 0});
    if (at != inputs_.end() && at->first == *id)
      return "its PNG file " + path + " would replace " + paths_[at->second] +
             ", a file of this batch; not converted";
  }
  const std::string key = sameFileKey(path);
  // Only claimed_ changes after construction, so inputs_ and paths_ are read without the lock.
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = claimed_.find(key);
  if (at == claimed_.end()) return {};
  return "its PNG file " + path + " would also be written for " + at->second + "; not converted";
}

void OutputClaims::claim(const std::vector<std::string>& paths, const std::string& input) {
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace leaves an existing entry alone, so the first claimant of a name stays on record.
  for (const std::string& p : paths) claimed_.emplace(sameFileKey(p), input);
}

}  // namespace dibread
