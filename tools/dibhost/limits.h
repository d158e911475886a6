// hostkit: the bounds on the work one file may make the host do, with safe
// defaults, in one place. Each is a setting of the commands that take it; a
// file that reaches one fails with one line that names the limit and the
// option that raises it, and nothing of that file is published.
#pragma once

#include <cstdint>
#include <string>

namespace hostkit {

struct Limits {
  // Bytes of one picture that a job may hold in a scratch file (a bottom-up
  // picture beyond its share of the memory budget): `--max-scratch`. The
  // default holds any picture of up to 357 million 24-bit pixels.
  uint64_t maxScratchBytes = uint64_t{1} << 30;
  // Bytes that must stay free on the output file system once a scratch file
  // has taken its room.
  uint64_t keepFreeBytes = uint64_t{256} << 20;
};

// The text of a reached limit: "WHAT needs NEED bytes, above the limit of
// LIMIT (OPTION raises it)".
std::string limitReached(const std::string& what, uint64_t need, uint64_t limit,
                         const std::string& option);

}  // namespace hostkit
