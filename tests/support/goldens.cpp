#include "tests/support/goldens.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace dibtest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVariable = "DIB_UPDATE_GOLDENS";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

std::optional<bool> goldenUpdateAsked(const char* value) {
  if (value == nullptr) return false;
  std::string v(value);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v.empty() || v == "0" || v == "false" || v == "no" || v == "off") return false;
  return std::nullopt;
}

bool updatingGoldens() {
  const char* value = std::getenv(kVariable);
  const std::optional<bool> asked = goldenUpdateAsked(value);
  if (!asked) {
    ADD_FAILURE() << kVariable << "=" << value
                  << " says neither: want 1 to write the golden files, 0 (or nothing) to compare them";
    return false;
  }
  return *asked;
}

void expectGolden(const std::string& text, const fs::path& golden) {
  if (updatingGoldens()) {
    std::error_code ec;
    fs::create_directories(golden.parent_path(), ec);
    std::ofstream out(golden, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) ADD_FAILURE() << "cannot write the golden file " << golden;
    return;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << golden << " (" << kVariable << "=1 writes it)";
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text == want) return;
  const auto have = linesOf(text), wanted = linesOf(want);
  size_t i = 0;
  while (i < have.size() && i < wanted.size() && have[i] == wanted[i]) ++i;
  if (i == have.size() && i == wanted.size()) {
    ADD_FAILURE() << golden << ": the text differs from it only in the newline at its end";
    return;
  }
  ADD_FAILURE() << golden << ", line " << i + 1 << ":\n  have: "
                << (i < have.size() ? have[i] : "(end of text)")
                << "\n  want: " << (i < wanted.size() ? wanted[i] : "(end of text)");
}

}  // namespace dibtest
