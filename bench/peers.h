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

// --- On equal terms (bench/equal_terms.cpp): every contender's R,G,B, top
// row first and rows packed, in a frame of the column's allocator
// (bench/frames.h), which the caller frees with frameFree. ---
struct PeerFrame {
  bool ok = false;
  uint32_t width = 0, height = 0;
  uint8_t* pixels = nullptr;
};

// stb_image asked for 3 channels; its one allocation, the frame, is hooked
// to the column's allocator (bench/peer_stb.c).
PeerFrame stbDecodeFrame(const uint8_t* bytes, size_t size);
// gdk-pixbuf allocates its pixbuf itself (no hook): its rows are copied
// into the column's frame (4 channels packed to 3), the copy timed with it.
PeerFrame gdkDecodeFrame(const uint8_t* bytes, size_t size);
// Wuffs (built only with -DDIB_BENCH_WUFFS=path): straight into the frame.
bool wuffsAvailable();
PeerFrame wuffsDecodeFrame(const uint8_t* bytes, size_t size);

}  // namespace dibbench
