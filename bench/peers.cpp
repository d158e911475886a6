/*
 * Wraps each outside decoder behind the same calls, turning a file in memory into either a probe
 * byte or a whole R,G,B frame. The build switches pick real wrappers or stubs that report
 * unavailable and return ok false, so callers link either way. The frame variants hand their
 * pixels to the caller, who must release them with frameFree while the same frame kind is still in
 * force.
 */
#include "bench/peers.h"

#include <cstring>

#include "bench/frames.h"

#if DIB_BENCH_STB
extern "C" {
// Declared by hand because the library is compiled in a C file, hence the C linkage; the
// signatures must match its own.
unsigned char* stbi_load_from_memory(const unsigned char* buffer, int len, int* x, int* y,
                                     int* channels_in_file, int desired_channels);
void stbi_image_free(void* retval_from_stbi_load);
}
#endif

#if DIB_BENCH_GDK
#include <gdk-pixbuf/gdk-pixbuf.h>
#endif

#if DIB_BENCH_WUFFS
extern "C" int dibbench_wuffs_decode(const uint8_t* bytes, size_t size, uint8_t** frame,
                                     uint32_t* width, uint32_t* height);
#endif

namespace dibbench {

#if DIB_BENCH_STB
bool stbAvailable() { return true; }

PeerResult stbDecode(const uint8_t* bytes, size_t size) {
  PeerResult r;
  int w = 0, h = 0, n = 0;
  // Asking for 0 channels keeps the file's own count, so n is also the bytes per pixel of the
  // result.
  unsigned char* pixels = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &n, 0);
  if (pixels == nullptr) return r;
  r.ok = true;
  r.width = static_cast<uint32_t>(w);
  r.height = static_cast<uint32_t>(h);
  // The middle byte: a 2 x 2 image of 3 channels has 12 bytes, so byte 6 is read.
  r.probe = pixels[static_cast<size_t>(w) * h * n / 2];
  stbi_image_free(pixels);
  return r;
}

PeerFrame stbDecodeFrame(const uint8_t* bytes, size_t size) {
  PeerFrame f;
  int w = 0, h = 0, n = 0;
  // Here the output has 3 channels whatever n reports, so n must not be used to size or index it.
  unsigned char* pixels = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &n, 3);
  if (pixels == nullptr) return f;
  f.ok = true;
  f.width = static_cast<uint32_t>(w);
  f.height = static_cast<uint32_t>(h);
  f.pixels = pixels;
  return f;
}
#else
bool stbAvailable() { return false; }
PeerResult stbDecode(const uint8_t*, size_t) { return {}; }
PeerFrame stbDecodeFrame(const uint8_t*, size_t) { return {}; }
#endif

#if DIB_BENCH_GDK
bool gdkAvailable() { return true; }

PeerResult gdkDecode(const uint8_t* bytes, size_t size, const char* type) {
  PeerResult r;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (loader == nullptr) return r;
  bool written = gdk_pixbuf_loader_write(loader, bytes, size, nullptr);
  // Closed even after a failed write, since a loader must be closed before its last reference
  // goes. Closing also ends the decode, so its result counts as much as the write's.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) {
    r.ok = true;
    r.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
    r.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const guint8* p = gdk_pixbuf_read_pixels(pixbuf);
    // Rows may be padded, so the middle row is found by rowstride: with height 5, row 2.
    r.probe = p[static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf)) * (r.height / 2)];
  }
  g_object_unref(loader);
  return r;
}

PeerFrame gdkDecodeFrame(const uint8_t* bytes, size_t size) {
  PeerFrame f;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
  if (loader == nullptr) return f;
  bool written = gdk_pixbuf_loader_write(loader, bytes, size, nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    const auto w = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
    const auto h = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // A 5-pixel RGB row has 15 bytes but may start 16 after the last one, so the source steps by
    // stride and the packed frame by row.
    const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* from = gdk_pixbuf_read_pixels(pixbuf);
    auto* to = static_cast<uint8_t*>(frameAlloc(size_t{w} * h * 3));
    if (to != nullptr && (channels == 3 || channels == 4)) {
      const size_t row = size_t{w} * 3;
      for (uint32_t y = 0; y < h; ++y) {
        const guint8* s = from + y * stride;
        uint8_t* d = to + y * row;
        if (channels == 3) {
          std::memcpy(d, s, row);
        } else {
          // Alpha is dropped, not blended: pixel 2 is read from byte 8 and written at byte 6.
          for (uint32_t x = 0; x < w; ++x, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
          }
        }
      }
      f.ok = true;
      f.width = w;
      f.height = h;
      f.pixels = to;
    } else if (to != nullptr) {
      frameFree(to);
    }
  }
  // The pixbuf belongs to the loader, so its pixels must be copied before this.
  g_object_unref(loader);
  return f;
}
#else
bool gdkAvailable() { return false; }
PeerResult gdkDecode(const uint8_t*, size_t, const char*) { return {}; }
PeerFrame gdkDecodeFrame(const uint8_t*, size_t) { return {}; }
#endif

#if DIB_BENCH_WUFFS
bool wuffsAvailable() { return true; }
PeerFrame wuffsDecodeFrame(const uint8_t* bytes, size_t size) {
  PeerFrame f;
  f.ok = dibbench_wuffs_decode(bytes, size, &f.pixels, &f.width, &f.height) != 0;
  return f;
}
#else
bool wuffsAvailable() { return false; }
PeerFrame wuffsDecodeFrame(const uint8_t*, size_t) { return {}; }
#endif

}  // namespace dibbench
