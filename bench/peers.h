// bench/: the other decoders the filter is measured against, each decoding a
// whole file from memory to a full frame. Each is built only when its
// library is installed; `available` says which are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dibbench {

struct PeerResult {
  bool ok = false;
  uint32_t width = 0, height = 0;
  uint8_t probe = 0;  // a byte of the frame, so that the decode cannot be left out
};

// stb_image: BMP only (it reads no icons).
bool stbAvailable();
PeerResult stbDecode(const uint8_t* bytes, size_t size);

// gdk-pixbuf through a loader fed from memory; `type` is "bmp" or "ico".
bool gdkAvailable();
PeerResult gdkDecode(const uint8_t* bytes, size_t size, const char* type);

}  // namespace dibbench
