/* The preview picture of a CorelDRAW drawing as a GdkPixbuf (dib_pixbuf.h). */
#define _POSIX_C_SOURCE 200809L
#define _FILE_OFFSET_BITS 64

#include "dib_pixbuf.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <dibfilter/dibread.h>

/* The file-type identifiers the filter gives the drawings it reads, by the
 * version character of the RIFF form type (dibread's own detection tells
 * them). */
static const gint32 drawing_types[] = {1521, 1537, 1541, 1582, 1583, 1596, 1598};

gboolean dib_pixbuf_is_drawing(const guint8* head, gsize size, gint32* type) {
  if (!head || size < DIB_PIXBUF_HEAD_BYTES) return FALSE;
  if (memcmp(head, "RIFF", 4) != 0) return FALSE;
  const gsize look = MIN(size, (gsize)DIBREAD_DETECT_BYTES);
  int32_t detected = 0;
  uint32_t offset = 0;
  if (!dibread_detect_type(head, look, size, &detected, &offset) || offset != 0) return FALSE;
  for (gsize i = 0; i < G_N_ELEMENTS(drawing_types); ++i) {
    if (drawing_types[i] == detected) {
      if (type) *type = detected;
      return TRUE;
    }
  }
  return FALSE;
}

void dib_pixbuf_set_not_drawing(GError** error, const char* name) {
  g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
              "%s: not a CorelDRAW drawing (a RIFF file of form type CDR3 to CDR9)", name);
}

/* The GdkPixbufError of a libdibread result code. */
static int pixbuf_code(int code) {
  if (code == DIBREAD_ERROR_MEMORY) return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
  if (code == DIBREAD_ERROR_UNKNOWN_TYPE) return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
  if (code == DIBREAD_ERROR_REFUSED || code == DIBREAD_ERROR_NO_IMAGE ||
      code == DIBREAD_ERROR_FORMAT || code == DIBREAD_ERROR_FILE_FAILED)
    return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  return GDK_PIXBUF_ERROR_FAILED;
}

/* The error of the call on `file` that returned `code`: the library's
 * message, which names the file and the reason. */
static void set_library_error(GError** error, const dibread_file* file, int code) {
  const char* message = dibread_message(file);
  if (!message || !*message) message = dibread_strerror(code);
  g_set_error_literal(error, GDK_PIXBUF_ERROR, pixbuf_code(code), message);
}

/* The first image of an open file (the result of its open in `code`), named
 * `name` in the messages, as a pixbuf. Closes the file. */
static GdkPixbuf* decode(dibread_file* file, int code, const char* name, GError** error) {
  GdkPixbuf* pixbuf = NULL;
  if (!file) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        dibread_message(NULL));
    return NULL;
  }
  if (code != DIBREAD_OK) goto failed;
  dibread_image_info info;
  code = dibread_image_info_get(file, 0, &info);
  if (code != DIBREAD_OK) goto failed;
  int has_alpha = 0;
#ifdef DIBREAD_FORMAT_RGBA8
  has_alpha = info.has_alpha != 0;
#endif
  const int format = has_alpha ? DIBREAD_FORMAT_RGBA8 : DIBREAD_FORMAT_RGB8;
  if (info.limit != 0) {
    /* Beyond a limit: the read fails with the limit's code and message
     * before any pixel is decoded, and before anything is allocated here. */
    code = dibread_read_image(file, 0, format, NULL, 0, 0);
    if (code == DIBREAD_OK || !dibread_is_limit(code)) code = (int)info.limit;
    goto failed;
  }
  if (info.width == 0 || info.height == 0) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "%s: the preview picture is empty (%u x %u pixels)", name, info.width,
                info.height);
    dibread_close(file);
    return NULL;
  }
  if (info.width > G_MAXINT || info.height > G_MAXINT) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "%s: the preview picture of %u x %u pixels is too large for a pixbuf", name,
                info.width, info.height);
    dibread_close(file);
    return NULL;
  }
  pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, has_alpha, 8, (int)info.width, (int)info.height);
  if (!pixbuf) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "%s: not enough memory for a picture of %u x %u pixels", name, info.width,
                info.height);
    dibread_close(file);
    return NULL;
  }
  /* The rows go straight into the pixbuf: its rowstride apart, and its
   * byte length is the last row's end, as dibread_read_image asks. */
  code = dibread_read_image(file, 0, format, gdk_pixbuf_get_pixels(pixbuf),
                            (size_t)gdk_pixbuf_get_rowstride(pixbuf),
                            (size_t)gdk_pixbuf_get_byte_length(pixbuf));
  if (code != DIBREAD_OK) goto failed;
  /* The bytes between rows, which dibread leaves alone, are cleared: a
   * picture's bytes depend on its pixels only. */
  const size_t row = (size_t)info.width * (has_alpha ? 4 : 3);
  const size_t stride = (size_t)gdk_pixbuf_get_rowstride(pixbuf);
  if (stride > row) {
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (uint32_t y = 0; y + 1 < info.height; ++y) memset(pixels + y * stride + row, 0, stride - row);
  }
  dibread_close(file);
  return pixbuf;

failed:
  set_library_error(error, file, code);
  if (pixbuf) g_object_unref(pixbuf);
  dibread_close(file);
  return NULL;
}

GdkPixbuf* dib_pixbuf_from_memory(const guint8* data, gsize size, GError** error) {
  dibread_options options;
  dibread_default_options(&options);
  if (!dib_pixbuf_is_drawing(data, size, &options.type)) {
    dib_pixbuf_set_not_drawing(error, "<memory>");
    return NULL;
  }
  dibread_file* file = NULL;
  const int code = dibread_open_memory(data, size, &options, &file);
  return decode(file, code, "<memory>", error);
}

static int64_t stdio_read(void* context, void* buffer, size_t count) {
  FILE* f = context;
  const size_t n = fread(buffer, 1, count, f);
  if (n == 0 && ferror(f)) return -1;
  return (int64_t)n;
}

static int64_t stdio_seek(void* context, int64_t offset, int origin) {
  FILE* f = context;
  const int whence = origin == DIBREAD_SEEK_SET ? SEEK_SET
                     : origin == DIBREAD_SEEK_CUR ? SEEK_CUR
                                                  : SEEK_END;
  if (fseeko(f, (off_t)offset, whence) != 0) return -1;
  const off_t at = ftello(f);
  return at < 0 ? -1 : (int64_t)at;
}

/* The preview of the drawing read through `f`, whose start is at `start`. */
static GdkPixbuf* from_stdio(FILE* f, off_t start, const char* name, GError** error) {
  guint8 head[DIBREAD_DETECT_BYTES];
  const size_t n = fread(head, 1, sizeof head, f);
  dibread_options options;
  dibread_default_options(&options);
  options.name = name;
  if (ferror(f) || fseeko(f, start, SEEK_SET) != 0) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "%s: cannot be read", name);
    return NULL;
  }
  if (!dib_pixbuf_is_drawing(head, n, &options.type)) {
    dib_pixbuf_set_not_drawing(error, name);
    return NULL;
  }
  /* The filter is handed the file from `start` on. */
  options.offset = (uint64_t)start;
  const dibread_stream stream = {f, stdio_read, stdio_seek};
  dibread_file* file = NULL;
  const int code = dibread_open_stream(&stream, &options, &file);
  return decode(file, code, name, error);
}

GdkPixbuf* dib_pixbuf_from_stdio(FILE* f, GError** error) {
  const off_t start = ftello(f);
  if (start < 0) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "<stream>: not a seekable file");
    return NULL;
  }
  return from_stdio(f, start, "<stream>", error);
}

GdkPixbuf* dib_pixbuf_from_path(const char* path, GError** error) {
  /* Regular files only: a pipe or a device is refused rather than waited
   * on (O_NONBLOCK keeps the open itself from waiting for a writer). */
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "%s: cannot be opened: %s",
                path, g_strerror(e));
    return NULL;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "%s: not a regular file", path);
    return NULL;
  }
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "%s: cannot be read: out of memory", path);
    return NULL;
  }
  GdkPixbuf* pixbuf = from_stdio(f, 0, path, error);
  fclose(f);
  return pixbuf;
}
