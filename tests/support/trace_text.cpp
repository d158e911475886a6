#include "tests/support/trace_text.h"

#include <sstream>

namespace dibtest {

std::string condensed(const std::string& trace) {
  std::istringstream in(trace);
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("OutChar", 0) == 0 || line.rfind("OutTagBegin 0xa0100000", 0) == 0 ||
        line.rfind("OutTagEnd", 0) == 0 || line.rfind("OutTagAttribute", 0) == 0 ||
        line.rfind("OutTagData", 0) == 0)
      continue;
    out += line + "\n";
  }
  return out;
}

size_t countOf(const std::string& text, const std::string& what) {
  if (what.empty()) return 0;
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace dibtest
