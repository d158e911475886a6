/* dibfilter-pixbuf-fuzz SAMPLE COUNT SEED DIR: COUNT mutated copies of the
 * drawing SAMPLE through the gdk-pixbuf loader (the format "dibfilter",
 * found through GDK_PIXBUF_MODULE_FILE), each by bytes (GdkPixbufLoader,
 * written in pieces of random sizes) and every fourth one also by file
 * (gdk_pixbuf_new_from_file on a copy in DIR). Each load gives a picture or
 * a GError, never a crash: a failure without an error, or a picture of no
 * size, ends the run with status 1; so does a load of the sample on one of
 * four threads at once that differs from a load alone. Built with
 * AddressSanitizer and UndefinedBehaviorSanitizer, so that a memory error
 * ends it too.
 *
 * The mutations are those of headers: bytes flipped or set (mostly in the
 * first 128 bytes, where the RIFF chunks and the bitmap header lie), 16-
 * and 32-bit fields set to extreme values, the file cut short or grown,
 * pieces of it repeated. SEED makes the run repeatable. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

static uint64_t rng_state;

static uint32_t next_random(void) {
  /* splitmix64 */
  uint64_t z = (rng_state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return (uint32_t)((z ^ (z >> 31)) >> 16);
}

static uint32_t below(uint32_t n) { return n ? next_random() % n : 0; }

/* A position, three times in four within the first 128 bytes. (Random
 * numbers are taken into variables before MIN and MAX, which evaluate their
 * arguments twice.) */
static gsize position(gsize size) {
  if (size == 0) return 0;
  if (below(4) != 0 && size > 128) return below(128);
  return below((uint32_t)size);
}

static void put32(GByteArray* b, gsize at, uint32_t v) {
  if (at + 4 > b->len) return;
  for (int i = 0; i < 4; ++i) b->data[at + (gsize)i] = (guint8)(v >> (8 * i));
}

static void put16(GByteArray* b, gsize at, uint32_t v) {
  if (at + 2 > b->len) return;
  b->data[at] = (guint8)v;
  b->data[at + 1] = (guint8)(v >> 8);
}

static const uint32_t extremes[] = {0,          1,          2,          0x7F,       0x80,
                                    0xFF,       0x100,      0x7FFF,     0x8000,     0xFFFF,
                                    0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE,
                                    24,         32,         40,         12,         64,
                                    4096,       0x1000000,  178956971,  0xFFFFFF00, 0x40000000};

static void mutate(GByteArray* b) {
  const uint32_t steps = 1 + below(4);
  for (uint32_t s = 0; s < steps; ++s) {
    switch (below(8)) {
      case 0:
      case 1:
        if (b->len) b->data[position(b->len)] ^= (guint8)(1u << below(8));
        break;
      case 2:
        if (b->len) b->data[position(b->len)] = (guint8)next_random();
        break;
      case 3:
        put32(b, position(b->len), extremes[below(G_N_ELEMENTS(extremes))]);
        break;
      case 4:
        put16(b, position(b->len), extremes[below(G_N_ELEMENTS(extremes))]);
        break;
      case 5:
        /* Cut short, anywhere past the form type mostly. */
        if (below(4) != 0) {
          const guint longest = MAX(b->len, 13);
          g_byte_array_set_size(b, 12 + below(longest - 12));
        } else {
          g_byte_array_set_size(b, below(b->len + 1));
        }
        break;
      case 6: {
        const guint grow = 1 + below(512);
        const guint old = b->len;
        g_byte_array_set_size(b, old + grow);
        for (guint i = old; i < b->len; ++i) b->data[i] = (guint8)next_random();
        break;
      }
      default: {
        /* A piece repeated over another place. */
        if (b->len < 8) break;
        const gsize from = below(b->len - 4);
        const gsize to = position(b->len);
        const gsize piece = (gsize)below(64) + 1;
        const gsize n = MIN(piece, MIN(b->len - from, b->len - to));
        memmove(b->data + to, b->data + from, n);
        break;
      }
    }
  }
}

static int check_result(GdkPixbuf* pixbuf, GError* error, const char* how, guint i) {
  if (pixbuf) {
    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);
    const int n = gdk_pixbuf_get_n_channels(pixbuf);
    if (w <= 0 || h <= 0 || (n != 3 && n != 4) || (n == 4) != gdk_pixbuf_get_has_alpha(pixbuf)) {
      fprintf(stderr, "file %u by %s: a picture of %d x %d, %d channels\n", i, how, w, h, n);
      return 0;
    }
    /* Every pixel is read, so that a row not written would be seen by the
     * sanitizer as memory out of bounds or not allocated. */
    const guint8* p = gdk_pixbuf_read_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    unsigned sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * n; ++x) sum += p[(gsize)y * (gsize)stride + (gsize)x];
    (void)sum;
    return 1;
  }
  if (!error || !error->message || !*error->message) {
    fprintf(stderr, "file %u by %s: no picture and no error message\n", i, how);
    return 0;
  }
  return 1;
}

/* The sample loaded on several threads at once (the format is declared
 * thread-safe): each load must give the pixels of a load alone. */
typedef struct {
  const guint8* data;
  gsize size;
  GBytes* want;
  int failures;
} ThreadLoad;

static GBytes* load_pixels(const guint8* data, gsize size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("dibfilter", NULL);
  if (!loader) return NULL;
  GBytes* pixels = NULL;
  if (gdk_pixbuf_loader_write(loader, data, size, NULL) && gdk_pixbuf_loader_close(loader, NULL)) {
    GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
    if (p) pixels = g_bytes_new(gdk_pixbuf_read_pixels(p), gdk_pixbuf_get_byte_length(p));
  } else {
    gdk_pixbuf_loader_close(loader, NULL);
  }
  g_object_unref(loader);
  return pixels;
}

static gpointer thread_loads(gpointer context) {
  ThreadLoad* load = context;
  for (int k = 0; k < 50; ++k) {
    GBytes* got = load_pixels(load->data, load->size);
    if (!got || !g_bytes_equal(got, load->want)) g_atomic_int_inc(&load->failures);
    if (got) g_bytes_unref(got);
  }
  return NULL;
}

static int threads_agree(const guint8* data, gsize size) {
  ThreadLoad load = {data, size, load_pixels(data, size), 0};
  if (!load.want) {
    fprintf(stderr, "the sample does not load\n");
    return 0;
  }
  GThread* threads[4];
  for (int i = 0; i < 4; ++i) threads[i] = g_thread_new("load", thread_loads, &load);
  for (int i = 0; i < 4; ++i) g_thread_join(threads[i]);
  g_bytes_unref(load.want);
  if (load.failures) fprintf(stderr, "%d of 200 loads on 4 threads differ\n", load.failures);
  return load.failures == 0;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s SAMPLE COUNT SEED DIR\n", argv[0]);
    return 2;
  }
  gchar* sample = NULL;
  gsize sample_size = 0;
  GError* error = NULL;
  if (!g_file_get_contents(argv[1], &sample, &sample_size, &error)) {
    fprintf(stderr, "%s\n", error->message);
    return 2;
  }
  const guint count = (guint)strtoul(argv[2], NULL, 10);
  rng_state = strtoull(argv[3], NULL, 10);
  const char* dir = argv[4];

  guint decoded = 0, refused = 0, by_file = 0;
  for (guint i = 0; i < count; ++i) {
    GByteArray* b = g_byte_array_sized_new((guint)sample_size);
    g_byte_array_append(b, (const guint8*)sample, (guint)sample_size);
    mutate(b);

    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("dibfilter", &error);
    if (!loader) {
      fprintf(stderr, "the format dibfilter is not registered: %s\n", error->message);
      return 1;
    }
    gboolean ok = TRUE;
    for (guint at = 0; ok && at < b->len;) {
      const guint piece = 1 + below(below(2) ? 64 : 8192);
      const guint n = MIN(b->len - at, piece);
      ok = gdk_pixbuf_loader_write(loader, b->data + at, n, &error);
      at += n;
    }
    if (ok) {
      ok = gdk_pixbuf_loader_close(loader, &error);
    } else {
      gdk_pixbuf_loader_close(loader, NULL);
    }
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : NULL;
    if (ok && !pixbuf) {
      fprintf(stderr, "file %u by bytes: the loader closed with no picture\n", i);
      return 1;
    }
    if (!check_result(pixbuf, error, "bytes", i)) return 1;
    pixbuf ? ++decoded : ++refused;
    g_clear_error(&error);
    g_object_unref(loader);

    if (i % 4 == 0) {
      gchar* path = g_strdup_printf("%s/mutated-%u.cdr", dir, i);
      if (!g_file_set_contents(path, (const gchar*)b->data, b->len, &error)) {
        fprintf(stderr, "%s\n", error->message);
        return 2;
      }
      GdkPixbuf* from_file = gdk_pixbuf_new_from_file(path, &error);
      if (!check_result(from_file, error, "file", i)) return 1;
      g_clear_error(&error);
      if (from_file) g_object_unref(from_file);
      g_remove(path);
      g_free(path);
      ++by_file;
    }
    g_byte_array_unref(b);
  }
  if (!threads_agree((const guint8*)sample, sample_size)) return 1;
  g_free(sample);
  printf("200 loads of the sample on 4 threads at once alike; ");
  printf("%u mutated files through the loader: %u decoded, %u refused with a GError; "
         "%u of them by file too\n",
         count, decoded, refused, by_file);
  return 0;
}
