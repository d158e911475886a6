/* libpixbufloader-dibfilter.so: a gdk-pixbuf loader module for the preview
 * pictures of CorelDRAW drawings (RIFF form types "CDR3" to "CDR9"), read
 * by libdibread.
 *
 * The format is "dibfilter": MIME type application/vnd.corel-draw,
 * extension .cdr, and signature patterns for "RIFF" followed, after the
 * form's size, by "CDR" in any case and a version from 3 to 9. Nothing that
 * gdk-pixbuf reads itself is claimed: the decoding refuses every other
 * content before the filter sees it, BMP files, icons and cursors included,
 * even when this loader is picked by the file's name or a MIME type.
 *
 * Loading from a file reads it through its stream, never held whole.
 *
 * Incremental loading (GdkPixbufLoader) accumulates the bytes it is given
 * and decodes them at stop_load: the filter needs a file it can seek in, of
 * a size known from the start (a drawing's preview may lie anywhere in it,
 * and its lines may come bottom row first), so no row can be delivered
 * before the last byte. Only the first bytes are looked at on the way, so
 * that anything but a drawing fails at once. The size, prepared and updated
 * callbacks are called once each, in that order, with the whole picture. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "dib_pixbuf.h"

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  GByteArray* bytes;
  gboolean head_checked;
} DibLoad;

static GdkPixbuf* load_file(FILE* f, GError** error) { return dib_pixbuf_from_stdio(f, error); }

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func,
                           GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                           GError** error) {
  (void)error;
  DibLoad* load = g_new0(DibLoad, 1);
  load->size_func = size_func;
  load->prepared_func = prepared_func;
  load->updated_func = updated_func;
  load->user_data = user_data;
  load->bytes = g_byte_array_new();
  return load;
}

static gboolean load_increment(gpointer context, const guchar* buf, guint size, GError** error) {
  DibLoad* load = context;
  g_byte_array_append(load->bytes, buf, size);
  if (!load->head_checked && load->bytes->len >= DIB_PIXBUF_HEAD_BYTES) {
    load->head_checked = TRUE;
    if (!dib_pixbuf_is_drawing(load->bytes->data, load->bytes->len, NULL)) {
      dib_pixbuf_set_not_drawing(error, "<memory>");
      return FALSE;
    }
  }
  return TRUE;
}

static gboolean stop_load(gpointer context, GError** error) {
  DibLoad* load = context;
  GdkPixbuf* pixbuf = dib_pixbuf_from_memory(load->bytes->data, load->bytes->len, error);
  g_byte_array_unref(load->bytes);
  gboolean ok = pixbuf != NULL;
  if (pixbuf) {
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    if (load->size_func) load->size_func(&width, &height, load->user_data);
    /* A size of 0 asks for no picture (gdk_pixbuf_get_file_info stops so):
     * nothing more is called. Any other size is the caller's to scale to
     * (GdkPixbufLoader does so for a format that is not scalable). */
    if (width != 0 && height != 0) {
      if (load->prepared_func) load->prepared_func(pixbuf, NULL, load->user_data);
      if (load->updated_func)
        load->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                           gdk_pixbuf_get_height(pixbuf), load->user_data);
    }
    g_object_unref(pixbuf);
  }
  g_free(load);
  return ok;
}

/* "RIFF", any four bytes (the form's size), "CDR" in any case, a version
 * from 3 to 9: dibread's detection of the drawings the filter reads. */
#define DIB_MASK "    xxxx    "
#define DIB_FORM(c, d, r)                                                           \
  {"RIFFxxxx" c d r "3", DIB_MASK, 100}, {"RIFFxxxx" c d r "4", DIB_MASK, 100},     \
      {"RIFFxxxx" c d r "5", DIB_MASK, 100}, {"RIFFxxxx" c d r "6", DIB_MASK, 100}, \
      {"RIFFxxxx" c d r "7", DIB_MASK, 100}, {"RIFFxxxx" c d r "8", DIB_MASK, 100}, \
      {"RIFFxxxx" c d r "9", DIB_MASK, 100}

static GdkPixbufModulePattern signature[] = {
    DIB_FORM("C", "D", "R"), DIB_FORM("C", "D", "r"), DIB_FORM("C", "d", "R"),
    DIB_FORM("C", "d", "r"), DIB_FORM("c", "D", "R"), DIB_FORM("c", "D", "r"),
    DIB_FORM("c", "d", "R"), DIB_FORM("c", "d", "r"), {NULL, NULL, 0}};

static gchar* mime_types[] = {"application/vnd.corel-draw", NULL};
static gchar* extensions[] = {"cdr", NULL};

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = load_file;
  module->begin_load = begin_load;
  module->load_increment = load_increment;
  module->stop_load = stop_load;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  info->name = "dibfilter";
  info->signature = signature;
  info->domain = "dibfilter";
  info->description = "CorelDRAW drawing preview";
  info->mime_types = mime_types;
  info->extensions = extensions;
  /* libdibread keeps no global state: separate files load on separate
   * threads at the same time. */
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "";
}
