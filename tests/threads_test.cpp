// Records decoded at once on separate threads give the same traces as one at
// a time: the filter keeps nothing outside the record it is handed. Under
// ThreadSanitizer (scripts/tsan.sh) the same test looks for data races.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frame/exports.h"
#include "fuzz/samples.h"
#include "tests/support/files.h"
#include "tools/dibhost/trace.h"

namespace {

namespace fs = std::filesystem;
using dibtest::readFile;

struct Job {
  std::string name;
  std::vector<uint8_t> bytes;
  hostkit::TraceOptions options;
};

// A mix of the corpus, the icon fixtures and the made-up files, each
// straight through and in one other feed mode.
std::vector<Job> jobs() {
  std::vector<Job> all;
  auto add = [&](const std::string& name, std::vector<uint8_t> bytes,
                 hostkit::TraceOptions options) {
    options.lines = hostkit::LinesFormat::Crc;
    hostkit::TraceOptions other = options;
    switch (all.size() / 2 % 3) {
      case 0: other.stopEvery = 1; break;
      case 1: other.tellFails = true; break;
      default: other.option = 1; break;  // no palette, no pixels
    }
    all.push_back({name, bytes, options});
    all.push_back({name + " (other mode)", std::move(bytes), other});
  };
  std::vector<fs::path> paths;
  for (const fs::path& dir : {fs::path(DIB_CORPUS_DIR) / "bmpsuite",
                              fs::path(DIB_SOURCE_DIR) / "tests" / "fixtures" / "icons"})
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() != ".md" &&
          e.path().extension() != ".trace")
        paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    hostkit::TraceOptions o;
    o.type = 1500;
    if (p.extension() == ".ico") o.type = 1515;
    if (p.extension() == ".cur") o.type = 1516;
    add(p.filename().string(), readFile(p), o);
  }
  for (dibfuzz::Sample& s : dibfuzz::madeUpSamples()) {
    hostkit::TraceOptions o;
    o.type = s.type;
    o.offset = s.offset;
    add("made-" + s.name, std::move(s.bytes), o);
  }
  return all;
}

TEST(Threads, ConcurrentRecordsTraceAsOneAtATime) {
  const std::vector<Job> all = jobs();
  ASSERT_GE(all.size(), 100u);
  std::vector<std::string> alone;
  for (const Job& j : all) alone.push_back(hostkit::traceBytes(j.bytes, j.options, &VwGetRtns));
  for (size_t i = 0; i < all.size(); ++i)
    ASSERT_NE(alone[i].rfind("> VwStreamOpen", 0), std::string::npos)
        << all[i].name << ": not driven: " << alone[i].substr(0, 200);

  // Each thread runs every job, starting at its own place in the list, so
  // that different files and modes are decoded at the same moment.
  constexpr size_t kThreads = 8;
  constexpr int kRounds = 2;
  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (size_t n = 0; n < all.size(); ++n) {
          const size_t i = (n + t * all.size() / kThreads) % all.size();
          const std::string trace = hostkit::traceBytes(all[i].bytes, all[i].options, &VwGetRtns);
          if (trace != alone[i]) mismatches[t].push_back(all[i].name);
        }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < kThreads; ++t)
    for (const std::string& name : mismatches[t])
      ADD_FAILURE() << "thread " << t << ", " << name
                    << ": have a trace that differs from the one made alone, want the same";
}

}  // namespace
