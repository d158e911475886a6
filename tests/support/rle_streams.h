// Test helpers shared by the run-length decoder tests: streams written as
// hex text, buffers shown as hex text, and the skip state as one line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/filter_proc.h"

namespace dibtest {

// "03 07 00 00" as bytes; spaces are ignored.
inline std::vector<uint8_t> hex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ') { ++i; continue; }
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

inline std::string hexOf(const std::vector<uint8_t>& b) {
  std::string s;
  char part[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(part, sizeof part, i ? " %02x" : "%02x", b[i]);
    s += part;
  }
  return s;
}

inline std::string skipOf(const FilterData& d) {
  return "pending=" + std::to_string(d.dwSkipPending) + " x=" + std::to_string(d.wSkipX) +
         " line=" + std::to_string(d.wSkipLine) + " fill=" + std::to_string(d.bySkipFill);
}

}  // namespace dibtest
