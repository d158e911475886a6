/*
 * Compares text with a stored file, or rewrites that file when the environment variable asks for
 * it. The variable is read again on each comparison, and an update run compares nothing, so it
 * cannot reveal a regression.
 */
#include "tests/support/goldens.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/trace_text.h"

namespace dibtest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVariable = "DIB_UPDATE_GOLDENS";

}  // namespace

std::optional<bool> goldenUpdateAsked(const char* value) {
  if (value == nullptr) return false;
  std::string v(value);
  // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is undefined.
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v.empty() || v == "0" || v == "false" || v == "no" || v == "off") return false;
  return std::nullopt;
}

bool updatingGoldens() {
  const char* value = std::getenv(kVariable);
  const std::optional<bool> asked = goldenUpdateAsked(value);
  if (!asked) {
    // Streaming value is fine here, since a null one was already answered with false.
    ADD_FAILURE() << kVariable << "=" << value
                  << " says neither: want 1 to write the golden files, 0 (or nothing) to compare them";
    return false;
  }
  return *asked;
}

void expectGolden(const std::string& text, const fs::path& golden) {
  if (updatingGoldens()) {
    // The error code is left unread because a folder that could not be made shows up as a failed
    // write below.
    std::error_code ec;
    fs::create_directories(golden.parent_path(), ec);
    std::ofstream out(golden, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) ADD_FAILURE() << "cannot write the golden file " << golden;
    return;
  }
  std::ifstream in(golden, std::ios::binary);
  // ASSERT_TRUE returns from this function only; the calling test goes on.
  ASSERT_TRUE(in) << "no golden file " << golden << " (" << kVariable << "=1 writes it)";
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string difference = firstDifference(text, want);
  if (!difference.empty()) ADD_FAILURE() << golden << ", " << difference;
}

}  // namespace dibtest
