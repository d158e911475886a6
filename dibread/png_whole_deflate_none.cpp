#include "dibread/png_whole_deflate.h"

namespace dibread {

// Without libdeflate every picture streams through zlib in chunks.
size_t wholeDeflateBound(size_t) { return 0; }

bool wholeDeflate(const uint8_t*, size_t, int, bool, std::vector<uint8_t>&, std::string& error) {
  error = "no whole-picture deflate in this build";
  return false;
}

}  // namespace dibread
