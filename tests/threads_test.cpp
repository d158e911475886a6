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
#include "dibread/png_writer.h"
#include "dibread/trace.h"
#include "dibread/work_crew.h"

namespace {

namespace fs = std::filesystem;
using dibtest::readFile;

struct Job {
  std::string name;
  std::vector<uint8_t> bytes;
  dibread::TraceOptions options;
};

// A mix of the corpus, the icon fixtures and the made-up files, each
// straight through and in one other feed mode.
std::vector<Job> jobs() {
  std::vector<Job> all;
  auto add = [&](const std::string& name, std::vector<uint8_t> bytes,
                 dibread::TraceOptions options) {
    options.lines = dibread::LinesFormat::Crc;
    dibread::TraceOptions other = options;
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
    dibread::TraceOptions o;
    o.type = 1500;
    if (p.extension() == ".ico") o.type = 1515;
    if (p.extension() == ".cur") o.type = 1516;
    add(p.filename().string(), readFile(p), o);
  }
  for (dibfuzz::Sample& s : dibfuzz::madeUpSamples()) {
    dibread::TraceOptions o;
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
  for (const Job& j : all) alone.push_back(dibread::traceBytes(j.bytes, j.options, &VwGetRtns));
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
          const std::string trace = dibread::traceBytes(all[i].bytes, all[i].options, &VwGetRtns);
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

// Two pictures of several deflate chunks written at once, their chunks
// compressed by a crew of three more threads: each has the bytes it has
// when written alone, without a crew.
TEST(Threads, ACrewCompressesTheChunksOfTwoPicturesAtOnce) {
  dibread::PngFormat format;
  format.width = 700;
  format.height = 1200;  // 2.5 MB of RGB rows: three chunks
  format.indexed = false;
  std::vector<uint8_t> row(size_t{3} * format.width);
  auto write = [&](dibread::WorkCrew* crew, uint32_t seed) {
    std::FILE* f = std::tmpfile();
    if (!f) return std::string("no temporary file");
    dibread::PngSettings settings;
    settings.crew = crew;
    dibread::PngWriter writer;
    bool ok = writer.begin(f, format, settings);
    std::vector<uint8_t> line(row.size());
    for (uint32_t y = 0; ok && y < format.height; ++y) {
      for (size_t x = 0; x < line.size(); ++x) line[x] = static_cast<uint8_t>((x / 5 + y / 3) * seed ^ (x * y >> 7));
      ok = writer.writeRow(line.data());
    }
    ok = ok && writer.finish();
    std::string bytes;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
    std::fclose(f);
    return ok ? bytes : "failed: " + writer.error();
  };
  const std::string alone[2] = {write(nullptr, 1), write(nullptr, 3)};
  ASSERT_EQ(alone[0].substr(0, 4), "\x89PNG");

  dibread::WorkCrew crew;
  bool stop = false;  // read and set under the crew's lock
  std::vector<std::thread> helpers;
  for (int i = 0; i < 3; ++i) helpers.emplace_back([&] { crew.helpUntil([&] { return stop; }); });
  std::string together[2];
  std::thread second([&] { together[1] = write(&crew, 3); });
  together[0] = write(&crew, 1);
  second.join();
  crew.helpUntil([&] { return stop = true; });
  crew.wake();
  for (std::thread& t : helpers) t.join();
  EXPECT_TRUE(together[0] == alone[0]) << "the first picture's bytes differ";
  EXPECT_TRUE(together[1] == alone[1]) << "the second picture's bytes differ";
}

}  // namespace
