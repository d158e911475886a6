/*
 * Moves whole files between disk and memory in binary mode and makes folders for tests to write
 * in. Failures go through ADD_FAILURE, which does not stop the test, so callers carry on with an
 * empty vector or with the path as usual.
 */
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace dibtest {

namespace fs = std::filesystem;

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path << ": " << std::strerror(errno);
    return {};
  }
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    ADD_FAILURE() << "cannot read " << path << ": the read failed part way";
    return {};
  }
  return bytes;
}

fs::path writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Closing first flushes the buffer, so an error that appears only at the flush still reaches
  // this check.
  if (!out) ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
  return path;
}

// Suite A/B with test C/0 gives the folder A_B.C_0. Calling without a leaf also deletes leaf
// folders made earlier in the same test.
fs::path freshDir(const std::string& leaf) {
  const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "outside-a-test";
  for (char& c : name)
    if (c == '/') c = '_';  // parameterised tests: Suite/Name.Case/0
  fs::path dir = fs::path(DIB_BINARY_DIR) / "test-output" / name;
  if (!leaf.empty()) dir /= leaf;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) ADD_FAILURE() << "cannot make " << dir << ": " << ec.message();
  return dir;
}

}  // namespace dibtest
