// fuzz/: where the broken invariants of a drive go (collected into its
// outcome, or printed and aborted on at once, as the fuzz target wants), and
// the log of a run, one line per event, for reading a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/outcome.h"

namespace dibfuzz {

template <typename T>
std::string num(T v) {
  return std::to_string(v);
}

class FaultLog {
 public:
  FaultLog(const RunOptions& o, Outcome& out, int16_t type)
      : abortOnFault_(o.abortOnFault), log_(o.log), out_(out), type_(type) {}

  // A broken invariant: the drive goes on as far as it safely can, and the
  // outcome keeps the first 32.
  void fault(const std::string& what) {
    if (abortOnFault_) {
      std::fprintf(stderr, "dibfuzz: fault: %s (type %d)\n", what.c_str(), type_);
      std::fflush(stderr);
      std::abort();
    }
    if (out_.faults.size() < 32) out_.faults.push_back(what);
  }
  void note(const std::string& line) {
    if (log_) log_->push_back(line);
  }
  bool logging() const { return log_ != nullptr; }

 private:
  bool abortOnFault_;
  std::vector<std::string>* log_;
  Outcome& out_;
  int16_t type_;
};

}  // namespace dibfuzz
