// Whole files driven the way a host does, compared with golden traces: one
// small built bitmap per way of decoding a line (lines printed in hex), and
// every file of the bmpsuite corpus (lines printed as CRCs). Every file must
// also resume exactly from a position saved after any line: the built ones
// here, and every file the project keeps (the corpus, the test fixtures, the
// fuzzer's seeds) through `dibhost check-resume`, as a host would check it.
//
// With DIB_UPDATE_GOLDENS=1 in the environment the golden files are written
// instead of compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "fuzz/controls.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/goldens.h"
#include "tests/support/run_program.h"
#include "dibread/file_object.h"
#include "dibread/resume_check.h"
#include "dibread/trace.h"

namespace {

namespace fs = std::filesystem;
using dibtest::Bmp;
using dibtest::Bytes;
using dibtest::expectGolden;
using dibtest::readFile;
using dibtest::updatingGoldens;

const fs::path kGoldenDir = fs::path(DIB_SOURCE_DIR) / "tests" / "golden";
const fs::path kCorpusDir = fs::path(DIB_CORPUS_DIR) / "bmpsuite";

void expectResumes(std::vector<uint8_t> bytes) {
  dibread::MemoryFile file(std::move(bytes));
  const dibread::ResumeCheckResult r = dibread::checkResume(file, {}, &VwGetRtns);
  EXPECT_TRUE(r.ok()) << r.error << r.difference << " (section " << r.section << ", line " << r.line
                      << ")";
}

// ---------------------------------------------------------------------------
// One built bitmap per way of decoding a line

struct Fixture {
  const char* name;
  Bytes file;
  uint32_t stopEvery = 0;
};

std::vector<uint32_t> greys(int n) {
  std::vector<uint32_t> p;
  for (int i = 0; i < n; ++i) p.push_back(0x111111u * static_cast<uint32_t>(i % 16));
  return p;
}

std::vector<Fixture> fixtures() {
  const Bytes rle8 = {
      0x03, 0x01, 0x00, 0x03, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00,  // run, absolute run, end of line
      0x02, 0x05, 0x00, 0x02, 0x01, 0x02,                          // delta to line 3, column 3
      0x02, 0x06, 0x00, 0x01,                                      // end of bitmap
  };
  const Bytes rle4 = {
      0x03, 0x12, 0x00, 0x03, 0x45, 0x60, 0x00, 0x00,  // run, absolute run, end of line
      0x01, 0x70, 0x00, 0x02, 0x02, 0x02,              // delta to line 3, column 3
      0x04, 0x89, 0x00, 0x00,                          // run up to the width, end of line passed over
      0x00, 0x01,                                      // end of bitmap
  };
  return {
      {"raw1", Bmp().size(9, 2).bits(1).palette({0x000000, 0xFFFFFF})
                   .pixels({0xA5, 0x80, 0, 0, 0x5A, 0x00, 0, 0}).build()},
      {"raw2", Bmp().size(5, 2).bits(2).palette(greys(4))
                   .pixels({0xE4, 0xC0, 0, 0, 0x1B, 0x40, 0, 0}).build()},
      {"raw4", Bmp().size(3, 2).bits(4).palette(greys(16))
                   .pixels({0x12, 0x30, 0, 0, 0xAB, 0xC0, 0, 0}).build()},
      {"raw8_top_down", Bmp().size(3, -2).bits(8).palette(greys(4))
                            .pixels({1, 2, 3, 0, 3, 2, 1, 0}).build()},
      {"raw24", Bmp().size(2, 2).bits(24)
                    .pixels({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}).build()},
      {"rle8", Bmp().size(6, 5).bits(8).compression(1).palette(greys(8)).pixels(rle8).build()},
      {"rle8_stopped_every_line",
       Bmp().size(6, 5).bits(8).compression(1).palette(greys(8)).pixels(rle8).build(), 1},
      {"rle8_data_ends_in_a_line",
       Bmp().size(6, 3).bits(8).compression(1).palette(greys(8)).pixels({0x06, 0x01, 0x00, 0x00, 0x02, 0x02}).build()},
      {"rle4", Bmp().size(6, 5).bits(4).compression(2).palette(greys(16)).pixels(rle4).build()},
      {"rgb16_555", Bmp().size(3, 2).bits(16)
                        .pixels({0xFF, 0x7F, 0x1F, 0x00, 0x00, 0x7C, 0, 0,
                                 0x21, 0x04, 0x00, 0x80, 0xE0, 0x03, 0, 0}).build()},
      {"rgb16_565", Bmp().size(3, 1).bits(16).compression(3).masks(0xF800, 0x07E0, 0x001F)
                        .pixels({0xE0, 0x07, 0x20, 0x00, 0x10, 0x84, 0, 0}).build()},
      {"rgb32", Bmp().size(3, 2).bits(32)
                    .pixels({10, 20, 30, 40, 1, 2, 3, 4, 5, 6, 7, 8,
                             9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7}).build()},
      {"rgb32_bit_fields", Bmp().size(2, 1).bits(32).compression(3)
                               .masks(0x000000FF, 0x0000FF00, 0x00FF0000)
                               .pixels({10, 20, 30, 40, 1, 2, 3, 4}).build()},
      // A compression code no decoder handles: nothing is read for its lines.
      {"undecoded", Bmp().size(3, 2).bits(8).compression(4).palette(greys(2))
                        .pixels({1, 2, 3, 0, 4, 5, 6, 0}).build()},
  };
}

TEST(LineModeGolden, Traces) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    dibread::TraceOptions options;
    options.stopEvery = f.stopEvery;
    expectGolden(dibread::traceBytes(f.file, options, &VwGetRtns),
                 kGoldenDir / "lines" / (std::string(f.name) + ".trace"));
  }
}

TEST(LineModeGolden, ResumeAtEveryLine) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    expectResumes(f.file);
  }
}

// ---------------------------------------------------------------------------
// The bmpsuite corpus: good files (g) and bad ones (b)

std::vector<std::string> corpusFiles() {
  std::vector<std::string> files;
  for (const char* set : {"g", "b"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kCorpusDir / set, ec))
      if (e.is_regular_file()) files.push_back(std::string(set) + "/" + e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The list of corpus cases is made from the folder; the golden traces pin
// which files it holds, so that a lost file fails here instead of leaving
// the list one case shorter.
TEST(Corpus, EveryFileHasItsGoldenTraceAndEveryTraceItsFile) {
  ASSERT_TRUE(fs::is_directory(kCorpusDir / "g") && fs::is_directory(kCorpusDir / "b"))
      << "no bmpsuite corpus at " << kCorpusDir << " (want its g and b folders)";
  const std::vector<std::string> files = corpusFiles();
  ASSERT_FALSE(files.empty()) << "no bmpsuite files under " << kCorpusDir;
  if (updatingGoldens()) GTEST_SKIP() << "golden traces are being written";
  std::set<std::string> traced;
  for (const char* set : {"g", "b"})
    for (const auto& e : fs::directory_iterator(kGoldenDir / "bmpsuite" / set))
      if (e.path().extension() == ".trace")
        traced.insert(std::string(set) + "/" + e.path().stem().string());
  std::set<std::string> present;
  for (const std::string& f : files) {
    const std::string stem = fs::path(f).replace_extension().string();
    present.insert(stem);
    EXPECT_TRUE(traced.count(stem)) << kCorpusDir / f << " has no golden trace in "
                                    << kGoldenDir / "bmpsuite" << " (DIB_UPDATE_GOLDENS=1 writes it)";
  }
  for (const std::string& t : traced)
    EXPECT_TRUE(present.count(t)) << "golden trace " << t << ".trace has no corpus file in "
                                  << kCorpusDir;
}

class Corpus : public testing::TestWithParam<std::string> {};

TEST_P(Corpus, TraceMatchesGolden) {
  dibread::TraceOptions options;
  options.lines = dibread::LinesFormat::Crc;
  const fs::path golden = kGoldenDir / "bmpsuite" / fs::path(GetParam()).replace_extension(".trace");
  expectGolden(dibread::traceBytes(readFile(kCorpusDir / GetParam()), options, &VwGetRtns), golden);
}

INSTANTIATE_TEST_SUITE_P(Bmpsuite, Corpus, testing::ValuesIn(corpusFiles()), [](const auto& param) {
  std::string name = param.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// ---------------------------------------------------------------------------
// Every file the project keeps resumes exactly: `dibhost check-resume` over
// the corpus, the test fixtures and the fuzzer's seeds

struct KeptFile {
  std::string name;
  fs::path path;
  std::vector<std::string> options;  // --type and --offset, where detection cannot tell
};

std::vector<KeptFile> keptFiles(const fs::path& scratch) {
  std::vector<KeptFile> files;
  for (const std::string& f : corpusFiles()) files.push_back({"corpus " + f, kCorpusDir / f, {}});

  const fs::path fixtures = fs::path(DIB_SOURCE_DIR) / "tests" / "fixtures";
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(fixtures))
    if (e.is_regular_file() && e.path().extension() != ".trace" && e.path().extension() != ".md")
      found.push_back(e.path());
  std::sort(found.begin(), found.end());
  for (const fs::path& p : found)
    files.push_back({"fixture " + fs::relative(p, fixtures).string(), p, {}});

  // A seed is 16 control bytes, then the file: the file alone is checked, as
  // the type and at the offset its control bytes name (most seeds are not
  // files whose type their first bytes tell).
  const fs::path seeds = fs::path(DIB_SOURCE_DIR) / "fuzz" / "seeds";
  found.clear();
  for (const auto& e : fs::directory_iterator(seeds))
    if (e.is_regular_file()) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  fs::create_directories(scratch);
  for (const fs::path& p : found) {
    const Bytes input = readFile(p);
    if (input.size() <= dibfuzz::kControlBytes) continue;
    const dibfuzz::Controls k = dibfuzz::decodeControls(input);
    const Bytes file(input.begin() + dibfuzz::kControlBytes, input.end());
    const size_t offset = std::min<size_t>(k.offset, file.size());
    const std::string name = p.filename().string();
    files.push_back({"seed " + name, dibtest::writeFile(scratch / name, file),
                     {"--type", std::to_string(k.type), "--offset", std::to_string(offset)}});
  }
  return files;
}

// Exit status 0: every saved position resumed exactly; 3: a difference. A
// file beyond a bound or a limit of the check (a hostile seed of millions of
// pixels) cannot be checked and is counted apart.
TEST(ResumeCommand, EveryKeptFileResumesExactly) {
  const fs::path dir = dibtest::freshDir();
  const fs::path dibhost = fs::path(DIB_BINARY_DIR) / "dibhost";
  ASSERT_TRUE(fs::exists(dibhost)) << "no dibhost at " << dibhost;
  const std::vector<KeptFile> files = keptFiles(dir / "seeds");
  size_t checked = 0, tooLarge = 0, seeds = 0;
  for (const KeptFile& f : files) {
    SCOPED_TRACE(f.name);
    const bool seed = f.name.rfind("seed ", 0) == 0;
    seeds += seed;
    std::vector<std::string> args = {"check-resume"};
    args.insert(args.end(), f.options.begin(), f.options.end());
    args.push_back(f.path.string());
    const dibtest::ProgramRun run = dibtest::runProgram(dibhost, args, dir);
    if (run.status == 0) {
      ++checked;
    } else if (run.status == 3) {
      ADD_FAILURE() << "a resume difference:\n" << run.out;
    } else if (seed && run.status == 1 && run.err.find("too large to check") != std::string::npos) {
      ++tooLarge;
    } else {
      ADD_FAILURE() << "exit status " << run.status << "\n" << run.out << run.err;
    }
  }
  // Every corpus file and fixture is checked, and all but a few hostile seeds.
  EXPECT_GT(seeds, 100u);
  EXPECT_LE(tooLarge, 20u);
  EXPECT_EQ(checked + tooLarge, files.size());
}

}  // namespace
