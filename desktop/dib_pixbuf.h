/* The preview picture of a CorelDRAW drawing as a GdkPixbuf, through
 * libdibread: shared by the gdk-pixbuf loader and the thumbnailer.
 *
 * Only the drawings the filter reads are taken: a RIFF file whose form type
 * is "CDR3" to "CDR9" ("cdr" in any case). Everything else, BMP, icons,
 * cursors and metafiles included, is refused before the filter sees it,
 * with GDK_PIXBUF_ERROR_UNKNOWN_TYPE.
 *
 * The picture is the file's first image: RGB, or RGBA when some pixel of it
 * is not opaque. The library's default limits apply; a failure is a GError
 * in GDK_PIXBUF_ERROR whose message is the library's (dibread_message). */
#ifndef DIBFILTER_DESKTOP_DIB_PIXBUF_H
#define DIBFILTER_DESKTOP_DIB_PIXBUF_H

#include <stdio.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

G_BEGIN_DECLS

/* Bytes enough to tell a drawing from its start. */
#define DIB_PIXBUF_HEAD_BYTES 12

/* TRUE when the `size` bytes at `head` begin a drawing the filter reads
 * (`size` must be at least DIB_PIXBUF_HEAD_BYTES for that), and then its
 * file-type identifier in *type (may be NULL). */
gboolean dib_pixbuf_is_drawing(const guint8* head, gsize size, gint32* type);

/* The error for bytes that are no such drawing, naming them `name`. */
void dib_pixbuf_set_not_drawing(GError** error, const char* name);

/* The preview of the drawing in `size` bytes at `data` (not copied, not
 * kept). NULL and *error set when it cannot be had. */
GdkPixbuf* dib_pixbuf_from_memory(const guint8* data, gsize size, GError** error);

/* The preview of the drawing read through `f` from its current position
 * (seekable, as gdk-pixbuf hands its loaders). */
GdkPixbuf* dib_pixbuf_from_stdio(FILE* f, GError** error);

/* The preview of the drawing at `path` (a regular file), named by its path
 * in the messages. */
GdkPixbuf* dib_pixbuf_from_path(const char* path, GError** error);

G_END_DECLS

#endif
