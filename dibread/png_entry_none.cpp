// A build without libpng: the PNG-compressed images of an icon are
// described from their stored header, and reading their pixels fails.
#include "dibread/png_entry.h"

namespace dibread {

bool decodePngEntry(FileObject&, const IconEntry&, const PngEntry&, std::vector<uint8_t>&,
                    bool& truncated, std::string& error) {
  truncated = false;
  error = "its PNG data cannot be decoded: this build of the library has no PNG decoder";
  return false;
}

}  // namespace dibread
