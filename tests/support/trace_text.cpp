/*
 * Trims, compares and counts trace text held in memory: the first two work on lines read with
 * std::getline, which drops the newline, and the last searches the raw text.
 */
#include "tests/support/trace_text.h"

#include <sstream>
#include <vector>

namespace dibtest {

std::string condensed(const std::string& trace) {
  std::istringstream in(trace);
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    // rfind with a start of 0 can match only at 0, so each of these tests for a prefix.
    if (line.rfind("OutChar", 0) == 0 || line.rfind("OutTagBegin 0xa0100000", 0) == 0 ||
        line.rfind("OutTagEnd", 0) == 0 || line.rfind("OutTagAttribute", 0) == 0 ||
        line.rfind("OutTagData", 0) == 0)
      continue;
    out += line + "\n";
  }
  return out;
}

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

std::string firstDifference(const std::string& have, const std::string& want) {
  if (have == want) return "";
  const auto h = linesOf(have), w = linesOf(want);
  size_t i = 0;
  while (i < h.size() && i < w.size() && h[i] == w[i]) ++i;
  // std::getline yields one line for both "a" and "a\n", so unequal texts can get this far.
  if (i == h.size() && i == w.size()) return "the texts differ only in the newline at the end";
  return "line " + std::to_string(i + 1) + ":\n  have: " + (i < h.size() ? h[i] : "(end of text)") +
         "\n  want: " + (i < w.size() ? w[i] : "(end of text)");
}

size_t countOf(const std::string& text, const std::string& what) {
  // find would match an empty piece at each position.
  if (what.empty()) return 0;
  size_t n = 0;
  // Stepping by one finds overlaps: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace dibtest
