// bench/: dibbench --equal, every contender on equal terms: the same
// output (R,G,B bytes, top row first, rows packed), into the same kind of
// frame from the same allocator, in the same run, contenders rotated within
// rounds. See bench/equal_terms.cpp.
#pragma once

#include <string>
#include <vector>

namespace dibbench {

struct EqualOptions {
  int rounds = 7;
  double slot = 0.03;                 // seconds a contender runs in a round, at least
  std::vector<std::string> kinds;     // empty: every kind
  std::vector<std::string> sizes;     // empty: 16, 256, 1024, 4096, 1x65535
  std::vector<std::string> decoders;  // empty: every contender there is
  std::vector<std::string> columns;   // empty: malloc and huge
  std::string python;                 // the interpreter of the Python contenders
  std::string script;                 // bench/peer_python.py
};

// Runs the tables; 1 when a contender failed or dibread could not decode.
int runEqualTerms(const EqualOptions& options);

}  // namespace dibbench
