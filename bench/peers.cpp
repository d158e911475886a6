/*
 * Decodes a whole image from memory with stb_image or gdk-pixbuf and returns its size and one byte
 * of the frame. DIB_BENCH_STB and DIB_BENCH_GDK each choose between a real decoder and a stub that
 * reports itself unavailable and returns a result with ok false, so callers need no conditions of
 * their own.
 */
#include "bench/peers.h"

#if DIB_BENCH_STB
extern "C" {
unsigned char* stbi_load_from_memory(const unsigned char* buffer, int len, int* x, int* y,
                                     int* channels_in_file, int desired_channels);
void stbi_image_free(void* retval_from_stbi_load);
}
#endif

#if DIB_BENCH_GDK
#include <gdk-pixbuf/gdk-pixbuf.h>
#endif

namespace dibbench {

#if DIB_BENCH_STB
bool stbAvailable() { return true; }

PeerResult stbDecode(const uint8_t* bytes, size_t size) {
  PeerResult r;
  int w = 0, h = 0, n = 0;
  // Asking for 0 channels keeps the file's own count, returned in n, which the index of the middle
  // byte below relies on.
  unsigned char* pixels = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &n, 0);
  if (pixels == nullptr) return r;
  r.ok = true;
  r.width = static_cast<uint32_t>(w);
  r.height = static_cast<uint32_t>(h);
  r.probe = pixels[static_cast<size_t>(w) * h * n / 2];
  stbi_image_free(pixels);
  return r;
}
#else
bool stbAvailable() { return false; }
PeerResult stbDecode(const uint8_t*, size_t) { return {}; }
#endif

#if DIB_BENCH_GDK
bool gdkAvailable() { return true; }

PeerResult gdkDecode(const uint8_t* bytes, size_t size, const char* type) {
  PeerResult r;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (loader == nullptr) return r;
  bool written = gdk_pixbuf_loader_write(loader, bytes, size, nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) {
    r.ok = true;
    r.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
    r.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const guint8* p = gdk_pixbuf_read_pixels(pixbuf);
    // The start of the middle row, found by rowstride because rows may be padded.
    r.probe = p[static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf)) * (r.height / 2)];
  }
  // The loader owns the pixbuf, so it is released only after the last read.
  g_object_unref(loader);
  return r;
}
#else
bool gdkAvailable() { return false; }
PeerResult gdkDecode(const uint8_t*, size_t, const char*) { return {}; }
#endif

}  // namespace dibbench
